#pragma once

#include "base/progress_meter.h"
#include "ui/window_chooser.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gravik {

// Returns the path chosen in a dialog, or the empty text.
using BrowseCallback = std::function<std::string()>;

struct InstallerWindowState;

// The installer window; owns its SDL window, renderer and the video subsystem.
class InstallerWindow {
public:
    InstallerWindow();
    ~InstallerWindow();
    InstallerWindow(const InstallerWindow&) = delete;
    InstallerWindow& operator=(const InstallerWindow&) = delete;

    InstallerWindowState& state() { return *m_state; }

private:
    std::unique_ptr<InstallerWindowState> m_state;
};

// main's single owning pointer; empty until the graphical front end opens a window.
using InstallerWindowOwner = std::unique_ptr<InstallerWindow>;

// The package folder, when known, is where the window finds the package's own
// title-bar plugin and one of the places it looks for disc images.
void setPackageFolder(InstallerWindow& window, const std::filesystem::path& folder);
// Which files the in-window chooser lists as disc images, and the note beside each;
// without it the chooser lists none.
void setImageNoter(InstallerWindow& window, ImageNoter noteImage);
[[nodiscard]] bool openInstallerWindow(InstallerWindow& window, std::string& error);
void drawInstallerWindow(InstallerWindow& window);
// Waits on the setup screen; true with both paths once the player chose Install,
// false when the window was closed.
bool runSetupScreen(InstallerWindow& window, const BrowseCallback& browseDiscImage,
                    const BrowseCallback& browseInstallFolder, std::string& discImage, std::string& installFolder);
// The install folder the setup screen shows; empty when none was chosen yet.
const std::string& shownInstallFolder(InstallerWindow& window);
void showProgress(InstallerWindow& window, std::uint32_t percent, const std::string& detail, const std::string& status);
// The progress of work measured in bytes: its step's text and percentage as above,
// and the time left (or the waiting text) below the bar.
void showProgressReading(InstallerWindow& window, const ProgressReading& reading, const std::string& detail);

// Work done on another thread while the progress calls serve the window: `pause`
// holds it (true) while the player is asked whether to stop, and lets it go on
// (false). Empty when the work runs in the progress calls' own thread.
void setWorkPause(InstallerWindow& window, std::function<void(bool paused)> pause);

// Drains the event queue during long work when it was last drained some time ago,
// and redraws what is shown; the progress shown does not change.
void keepInstallerWindowResponsive(InstallerWindow& window);

// Whether choosers are drawn in the window instead of asked of dialog programs: in
// a handheld's game mode.
bool choosesInWindow(InstallerWindow& window);
// A chooser drawn inside the window; the path chosen, or empty when the player
// backed out.
std::string chooseInWindow(InstallerWindow& window, ChooserKind kind, const std::filesystem::path& proposedFolder);

// The language question of a disc with several, asked in the window: the index of
// the language chosen, or -1 when the player backed out.
std::int32_t chooseLanguageInWindow(InstallerWindow& window, const std::vector<std::string>& names);

// While the terminal asks a question, the window says so in its status line and is
// served. askedInTerminal shows `status` once; playerTurnedToWindow serves the
// window's events and is true once a key or controller input arrived while the
// window had the focus: the player is looking at the window, not the terminal.
void askedInTerminal(InstallerWindow& window, const std::string& status);
bool playerTurnedToWindow(InstallerWindow& window);

// The error box; true when the player asked to go back to setup.
bool showInstallError(InstallerWindow& window, const std::string& message);
// The error box of a check that could be skipped: a third button "Install anyway",
// with `warning` as the box's last line.
enum class InstallErrorAnswer { Close, BackToSetup, InstallAnyway };
InstallErrorAnswer showInstallErrorOffering(InstallerWindow& window, const std::string& message,
                                            const std::string& warning);
// Writes a support report into the folder given; fills `written` with its path, or
// `error`. The launcher's, handed in: the window reads no disc and no installation.
using ReportWriter =
    std::function<bool(const std::filesystem::path& folder, std::filesystem::path& written, std::string& error)>;
// From now on the error box offers "Save a report", which writes one with it into the
// player's download folder (or home); none, the default, offers nothing.
void setReportWriter(InstallerWindow& window, ReportWriter writeReport);

// The completion box; where SDL cannot show it, a dialog program's, else console lines.
// `inMenu`: a menu entry was written, and the box says so.
void showInstallComplete(InstallerWindow& window, const std::string& installFolder, bool gameStartsNext,
                         bool inMenu = false);

// A question after the install, in the box the error box takes (drawn in the window
// for a controller or in game mode); true only for the yes button. Escape and the
// close button answer no.
bool askInWindow(InstallerWindow& window, const std::string& title, const std::string& question,
                 const std::string& noLabel, const std::string& yesLabel);
// A message with one button, shown the same way; the console when nothing else can.
void tellInWindow(InstallerWindow& window, const std::string& title, const std::string& message);

} // namespace gravik
