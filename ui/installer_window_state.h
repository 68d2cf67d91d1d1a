#pragma once

// The installer window's state record. Only the window's own code and its tests
// look inside; everyone else holds an InstallerWindow.

#include "ui/dialogs.h"
#include "ui/installer_window.h"
#include "ui/window_chooser.h"
#include "ui/window_input.h"

#include <SDL2/SDL.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gravik {

struct SdlWindowDeleter {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
struct SdlRendererDeleter {
    void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
};
using SdlWindowPtr = std::unique_ptr<SDL_Window, SdlWindowDeleter>;
using SdlRendererPtr = std::unique_ptr<SDL_Renderer, SdlRendererDeleter>;

// Pairs a successful SDL_InitSubSystem(SDL_INIT_VIDEO) with one SDL_QuitSubSystem,
// so that SDL's reference count stays balanced whatever else failed. The game
// controllers start and stop with the video; a window without them still serves
// the mouse and the keyboard, so their failure is not the window's.
class VideoSubsystem {
public:
    VideoSubsystem() = default;
    ~VideoSubsystem() { stop(); }
    VideoSubsystem(const VideoSubsystem&) = delete;
    VideoSubsystem& operator=(const VideoSubsystem&) = delete;

    // The package's own title-bar plugin is used when it has one.
    [[nodiscard]] bool start(const std::filesystem::path& packageFolder, std::string& error);
    void stop();
    bool started() const { return m_started; }

private:
    bool m_started = false;
    bool m_controllersStarted = false;
};

inline constexpr const char* SETUP_STATUS = "Choose your disc image and where to install";

// The setup screen's buttons in their focus order.
enum class SetupButton { DiscBrowse, FolderBrowse, Install, None };
inline constexpr int SETUP_BUTTON_COUNT = 3;

// A box drawn inside the window, for players with a controller, which SDL's and
// the dialog programs' boxes do not read.
struct WindowBox {
    std::string title;
    std::vector<std::string> lines;
    std::vector<std::string> buttons; // left to right, which is also their focus order
    int returnButton = 0;             // focused first
    int escapeButton = 0;             // Escape, the east button and the window's close button
    int focus = 0;
};

// The chooser drawn inside the window while it is open.
struct WindowChooser {
    ChooserKind kind = ChooserKind::DiscImage;
    std::string title;
    std::vector<ChooserRow> rows;
    int focus = 0;
    int top = 0; // the first row shown
};

struct InstallerWindowState {
    SdlWindowPtr window;
    SdlRendererPtr renderer;
    std::string discImageText;
    std::string installFolderText;
    std::string status = SETUP_STATUS;
    std::uint32_t percent = 0; // above 100: no percentage known
    // Below the bar during long work: the time left, or what the work waits for.
    std::string timeLeft;
    bool busy = false;
    std::string busyLabel = "Installing"; // the greyed button's label while busy
    bool complete = false; // the completion box was shown: the install is done
    SDL_Rect discFieldRect{45, 125, 520, 44};
    SDL_Rect discBrowseRect{580, 125, 135, 44};
    SDL_Rect folderFieldRect{45, 218, 520, 44};
    SDL_Rect folderBrowseRect{580, 218, 135, 44};
    SDL_Rect installButtonRect{265, 300, 230, 54};
    std::uint32_t lastDrawTicks = 0; // 0: no throttled redraw yet
    std::uint32_t lastDrainTicks = 0; // when the event queue was last drained during an install

    // The package the launcher runs from: its own title-bar plugin, and a place
    // where disc images are looked for.
    std::filesystem::path packageFolder;
    // What the launcher makes of a file the chooser lists; the window reads no disc.
    ImageNoter noteImage;
    // The launcher's support report, offered by the error box when set.
    ReportWriter writeReport;

    SetupButton focus = SetupButton::DiscBrowse;
    bool focusShown = false; // set by the first key or controller input, so the mouse alone sees no ring
    // The player's last click, key or button came from a controller: a chooser opened
    // now is drawn in the window, which is all a controller can drive.
    bool lastInputFromController = false;
    // The window's close button was pressed during the install; asked about at the
    // next progress call, where a box may be shown.
    bool closeRequested = false;
    // Holds work running on another thread while the player is asked (setWorkPause).
    std::function<void(bool paused)> pauseWork;
    std::optional<WindowBox> box;
    std::optional<WindowChooser> chooser;
    // A handheld's game mode: the window fills the screen and draws every box and
    // chooser itself.
    bool gameMode = false;

    // Where the window reads the time and the pointer; tests put in their own.
    std::function<std::uint32_t()> ticks = [] { return SDL_GetTicks(); };
    std::function<SDL_Point()> mousePosition = [] {
        SDL_Point point{};
        SDL_GetMouseState(&point.x, &point.y);
        return point;
    };
    // Called when a dialog or box has closed; tests queue what the player does next
    // after it.
    std::function<void()> discardStaleInput = discardPlayerInput;

    // Declared in the order of their ending, last first: the dialogs stop serving
    // the window, the controllers close, then the subsystems stop.
    VideoSubsystem video;
    Controllers controllers;
    std::optional<DialogWaitScope> dialogWait;
    std::optional<DialogStandInScope> dialogStandIn;
};

// The text of the completion box. In game mode there is no keyboard to press F1 on.
std::string completionMessage(const std::string& installFolder, bool gameStartsNext, bool inMenu = false,
                              bool gameMode = false);

// Notes whether the player's input comes from a controller or from keys and the mouse.
void noteInputDevice(InstallerWindowState& state, const SDL_Event& event);

// The close button pressed during the install: true when the player confirmed
// "Stop the installation? Nothing will be left behind."
bool askToStopInstall(InstallerWindow& window);

} // namespace gravik
