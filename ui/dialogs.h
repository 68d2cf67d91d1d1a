#pragma once

#include "base/process.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gravik {

// Whether a program of that name on PATH can be run (also used for terminal emulators).
bool findOnPath(const std::string& program);
// Whether zenity or kdialog is there to ask the player.
bool dialogProgramAvailable();
// The child's standard output without trailing line ends; empty unless it exited with 0.
std::string runAndCapture(const std::string& program, const std::vector<std::string>& arguments);

// While a dialog program runs, the thread that started it calls the service set
// here (none by default): the installer window serves its events there, so that it
// stays alive behind the dialog. Set for the scope's life, then the earlier one again.
class DialogWaitScope {
public:
    explicit DialogWaitScope(WaitService service);
    ~DialogWaitScope();
    DialogWaitScope(const DialogWaitScope&) = delete;
    DialogWaitScope& operator=(const DialogWaitScope&) = delete;

private:
    WaitService m_earlier;
};

// Where a dialog program cannot ask (none found, none starting, or a handheld's
// game mode), the installer window asks the language question itself; it stands in
// for the scope's life.
struct DialogStandIn {
    // Asked at each question: true to ask in the window even when a dialog program is there.
    std::function<bool()> always;
    std::function<std::int32_t(const std::vector<std::string>& names)> chooseLanguage;
};
class DialogStandInScope {
public:
    explicit DialogStandInScope(DialogStandIn standIn);
    ~DialogStandInScope();
    DialogStandInScope(const DialogStandInScope&) = delete;
    DialogStandInScope& operator=(const DialogStandInScope&) = delete;

private:
    DialogStandIn m_earlier;
};

std::filesystem::path chooseDiscImage();
// Opens in the home folder, or in `startIn` when that is not empty.
std::filesystem::path chooseInstallFolder();
std::filesystem::path chooseInstallFolder(const std::filesystem::path& startIn);
// The same two choosers, but none when no dialog could be shown at all (no program
// found, or the one found did not start), so that the caller can ask another way.
std::optional<std::filesystem::path> askDiscImage();
std::optional<std::filesystem::path> askInstallFolder(const std::filesystem::path& startIn);

// Asks a dialog program for dolphin-tool.
std::filesystem::path chooseDolphinTool();
// The same, but where none can ask, `instead` asks; with `insteadFirst` it asks
// even when a dialog program is there.
std::filesystem::path chooseDolphinTool(const std::function<std::filesystem::path()>& instead, bool insteadFirst);
// Index into names, or -1 when nothing was chosen.
std::int32_t chooseLanguage(const std::vector<std::string>& names);

// The installer's error box and completion box, for when SDL cannot show its own.
// The message is shown as boxText gives it.
// With a warning, zenity's box also offers "Install anyway" and ends with the warning;
// kdialog's boxes cannot tell a third button from a closed box, so it offers none.
// With `offerReport`, zenity's box also offers "Save a report", and kdialog's names
// the --support-report option instead.
enum class ErrorBoxAnswer { BackToSetup, Close, InstallAnyway, NotShown, SaveReport };
ErrorBoxAnswer askInstallErrorInDialog(const std::string& message, const std::string& anywayWarning = {},
                                       bool offerReport = false);
// True when the box was shown and dismissed with its button.
bool showInformationInDialog(const std::string& title, const std::string& message);
// A task's result, as an error box when it failed. True when the box was shown
// (however it was closed); false when no dialog program could show it.
bool showResultInDialog(const std::string& title, const std::string& message, bool failed);
// A question whose safe answer is the default; true only for the yes button.
bool askYesNoInDialog(const std::string& title, const std::string& question, const std::string& yesLabel);

} // namespace gravik
