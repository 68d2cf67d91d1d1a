#include "ui/installer_window.h"

#include "base/desktop_id.h"
#include "base/error.h"
#include "base/interrupt.h"
#include "base/package_layout.h"
#include "ui/dialogs.h"
#include "ui/display_scale.h"
#include "ui/icon.h"
#include "ui/installer_window_state.h"
#include "ui/window_events.h"
#include "ui/window_layout.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

namespace gravik {

namespace {

// Between progress calls the queue is drained at most this often: well inside the
// few seconds after which a desktop marks a window as not responding, and rare
// enough to cost nothing beside a MiB of disc work.
constexpr std::uint32_t DRAIN_INTERVAL_MS = 20;

// While a dialog program runs, the window's events are served this often: a
// desktop asks a window whether it is alive and expects the answer within seconds.
constexpr std::chrono::milliseconds DIALOG_SERVICE_INTERVAL{50};

// Video drivers that run without showing anything. SDL falls back to
// "offscreen" when it finds no display, and a setup screen nobody can see would
// wait forever; so they count only when asked for by name.
constexpr const char* INVISIBLE_DRIVERS[] = {"offscreen", "dummy", "evdev"};

SetupButton setupButtonAt(const InstallerWindowState& state, SDL_Point at)
{
    for (const SetupButton button : {SetupButton::DiscBrowse, SetupButton::FolderBrowse, SetupButton::Install}) {
        if (contains(*setupButtonRect(state, button), at))
            return button;
    }
    return SetupButton::None;
}

// The status line of the setup screen: once both are chosen, what the disc is, as
// the launcher identifies it.
std::string setupStatus(const InstallerWindowState& state)
{
    if (state.discImageText.empty() || state.installFolderText.empty() || !state.noteImage)
        return SETUP_STATUS;
    if (const std::optional<std::string> note = state.noteImage(state.discImageText))
        return "Disc: " + *note;
    return "That file is not an image of Mobrik";
}

// A close request noted while the install ran: asked about now, between two steps of
// the work, and answered through the same unwinding as Ctrl+C.
void askAboutCloseRequest(InstallerWindow& window)
{
    InstallerWindowState& state = window.state();
    if (!state.closeRequested)
        return;
    state.closeRequested = false;
    if (interruptRequested())
        return;
    // The work waits for the answer, so that "Stop" still finds something to stop.
    if (state.pauseWork)
        state.pauseWork(true);
    const bool stop = askToStopInstall(window);
    if (state.pauseWork)
        state.pauseWork(false);
    if (!stop)
        return;
    requestInterrupt();
    state.status = "Stopping the installation...";
    state.lastDrawTicks = state.ticks();
    drawInstallerWindow(window);
}

bool namedInHint(const char* driver)
{
    const char* hint = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (!hint)
        return false;
    // SDL reads the hint as a comma-separated list of driver names, in any case.
    std::string_view names(hint);
    while (true) {
        const std::size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        if (name.size() == std::string_view(driver).size() &&
            ::strncasecmp(name.data(), driver, name.size()) == 0)
            return true;
        if (comma == std::string_view::npos)
            return false;
        names.remove_prefix(comma + 1);
    }
}

[[nodiscard]] bool videoDriverShowsWindows(std::string& error)
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver)
        return true;
    for (const char* invisible : INVISIBLE_DRIVERS) {
        if (::strcasecmp(driver, invisible) == 0 && !namedInHint(invisible))
            return fail(error, std::string("No display is available: SDL could only start its \"") + driver +
                                   "\" video driver, which shows nothing");
    }
    return true;
}


// Everything is drawn in the layout's own pixels and SDL multiplies them by a whole
// number, so every square of the font stays sharp; the pointer comes back the
// same way.
void useScale(InstallerWindowState& state, bool wholeNumber)
{
    SDL_Renderer* renderer = state.renderer.get();
    SDL_RenderSetLogicalSize(renderer, WINDOW_WIDTH, WINDOW_HEIGHT);
    SDL_RenderSetIntegerScale(renderer, wholeNumber ? SDL_TRUE : SDL_FALSE);
    state.mousePosition = [renderer] {
        int x = 0;
        int y = 0;
        SDL_GetMouseState(&x, &y);
        float logicalX = 0;
        float logicalY = 0;
        SDL_RenderWindowToLogical(renderer, x, y, &logicalX, &logicalY);
        return SDL_Point{static_cast<int>(logicalX), static_cast<int>(logicalY)};
    };
}

constexpr const char* DECOR_PLUGIN_VARIABLE = "LIBDECOR_PLUGIN_DIR";

// lib/libdecor/plugins-1 of the package, when it has one.
std::filesystem::path bundledDecorPlugins(const std::filesystem::path& packageFolder)
{
    if (packageFolder.empty())
        return {};
    const std::filesystem::path plugins = packageFolder / LIB_FOLDER / "libdecor" / "plugins-1";
    std::error_code ec;
    return std::filesystem::is_directory(plugins, ec) ? plugins : std::filesystem::path();
}

} // namespace

bool VideoSubsystem::start(const std::filesystem::path& packageFolder, std::string& error)
{
    if (m_started)
        return true;
    // SDL 2 reads the window class (X11 WM_CLASS, Wayland app id) from these
    // variables while the video subsystem starts, and otherwise takes the program's
    // file name, which is the loader's in a package. Matching the menu entry's name
    // lets a taskbar show its icon. A class the player set stays, and the game and
    // the dialog programs do not inherit ours.
    std::vector<const char*> setHere;
    for (const char* name : {"SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS"}) {
        if (!std::getenv(name) && ::setenv(name, DESKTOP_ID, 0) == 0)
            setHere.push_back(name);
    }
    // The package's libdecor looks for its title-bar plugin where the system that
    // built the package keeps it; the package brings one of its own beside it.
    const std::filesystem::path plugins = bundledDecorPlugins(packageFolder);
    if (!plugins.empty() && !std::getenv(DECOR_PLUGIN_VARIABLE) &&
        ::setenv(DECOR_PLUGIN_VARIABLE, plugins.c_str(), 0) == 0)
        setHere.push_back(DECOR_PLUGIN_VARIABLE);
    const int started = SDL_InitSubSystem(SDL_INIT_VIDEO);
    // Only for the window: the game and the dialog programs find their own.
    for (const char* name : setHere)
        ::unsetenv(name);
    if (started != 0)
        return fail(error, SDL_GetError());
    m_started = true;
    m_controllersStarted = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    return true;
}

void VideoSubsystem::stop()
{
    if (!m_started)
        return;
    if (m_controllersStarted)
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    m_controllersStarted = false;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    m_started = false;
}

InstallerWindow::InstallerWindow() : m_state(std::make_unique<InstallerWindowState>()) {}

InstallerWindow::~InstallerWindow()
{
    // The renderer draws into the window, and both belong to the video subsystem,
    // as the controllers belong to theirs.
    m_state->dialogStandIn.reset();
    m_state->dialogWait.reset();
    m_state->controllers.closeAll();
    m_state->renderer.reset();
    m_state->window.reset();
    m_state->video.stop();
}

void setPackageFolder(InstallerWindow& window, const std::filesystem::path& folder)
{
    window.state().packageFolder = folder;
}

void setImageNoter(InstallerWindow& window, ImageNoter noteImage)
{
    window.state().noteImage = std::move(noteImage);
}

bool openInstallerWindow(InstallerWindow& window, std::string& error)
{
    InstallerWindowState& state = window.state();
    if (!state.video.start(state.packageFolder, error) || !videoDriverShowsWindows(error))
        return false;
    // On Wayland the compositor scales, and SDL reports it through the renderer's
    // size once asked for high-DPI; elsewhere the window is made that much larger.
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool wayland = driver && ::strcasecmp(driver, "wayland") == 0;
    const bool x11 = driver && ::strcasecmp(driver, "x11") == 0;
    int scale = wayland ? 1 : desktopScale(std::getenv("GDK_SCALE"), x11 ? xftDpi() : std::nullopt);
    // A window larger than the screen would hide its own buttons.
    SDL_Rect usable{};
    if (scale > 1 && SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        while (scale > 1 && (WINDOW_WIDTH * scale > usable.w || WINDOW_HEIGHT * scale > usable.h))
            --scale;
    }
    state.gameMode = gamescopeSession();
    // Shown only once its renderer is made: an OpenGL renderer makes SDL replace the
    // window with one of its own, and a window shown before would appear, vanish and
    // appear again.
    Uint32 flags = SDL_WINDOW_HIDDEN | (wayland ? SDL_WINDOW_ALLOW_HIGHDPI : 0);
    // Game mode shows one window at a time, full screen: the layout is centred and
    // scaled to fit, by the fraction the screen takes.
    int width = WINDOW_WIDTH * scale;
    int height = WINDOW_HEIGHT * scale;
    SDL_Rect screen{};
    if (state.gameMode) {
        // Made as large as the screen too, for a session that does not enlarge it.
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        if (SDL_GetDisplayBounds(0, &screen) == 0 && screen.w > 0 && screen.h > 0) {
            width = screen.w;
            height = screen.h;
        }
    }
    state.window.reset(SDL_CreateWindow(TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags));
    if (!state.window)
        return fail(error, SDL_GetError());
    setWindowIcon(state.window.get());
    state.renderer.reset(SDL_CreateRenderer(state.window.get(), -1, SDL_RENDERER_ACCELERATED));
    if (!state.renderer)
        state.renderer.reset(SDL_CreateRenderer(state.window.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!state.renderer)
        return fail(error, SDL_GetError());
    SDL_ShowWindow(state.window.get());
    int outputWidth = 0;
    int outputHeight = 0;
    if (wayland && SDL_GetRendererOutputSize(state.renderer.get(), &outputWidth, &outputHeight) == 0)
        scale = std::max(1, outputWidth / WINDOW_WIDTH);
    if (scale > 1 || state.gameMode)
        useScale(state, !state.gameMode);
    state.dialogWait.emplace(WaitService{DIALOG_SERVICE_INTERVAL, [&window] { serveBehindDialog(window); }});
    state.dialogStandIn.emplace(DialogStandIn{
        [&window] { return choosesInWindow(window); },
        [&window](const std::vector<std::string>& names) { return chooseLanguageInWindow(window, names); },
    });
    drawInstallerWindow(window);
    return true;
}

bool runSetupScreen(InstallerWindow& window, const BrowseCallback& browseDiscImage,
                    const BrowseCallback& browseInstallFolder, std::string& discImage, std::string& installFolder)
{
    InstallerWindowState& state = window.state();
    state.busy = false;
    state.complete = false;
    state.timeLeft.clear();
    state.closeRequested = false;
    state.percent = 0;
    state.status = setupStatus(state);
    drawInstallerWindow(window);

    // Presses a button, by click or by key; true when the install may start.
    const auto press = [&](SetupButton button, bool byKey) {
        if (button == SetupButton::DiscBrowse || button == SetupButton::FolderBrowse) {
            const bool disc = button == SetupButton::DiscBrowse;
            const BrowseCallback& browse = disc ? browseDiscImage : browseInstallFolder;
            std::string chosen = browse ? browse() : std::string();
            // Whatever the player did while the dialog was open was meant for it.
            state.discardStaleInput();
            if (!chosen.empty()) {
                (disc ? state.discImageText : state.installFolderText) = std::move(chosen);
                // A player on keys goes on to the next step without moving there.
                if (byKey)
                    state.focus = disc ? SetupButton::FolderBrowse : SetupButton::Install;
            }
        } else if (button == SetupButton::Install) {
            if (!state.discImageText.empty() && !state.installFolderText.empty()) {
                state.busy = true;
                state.status = "Preparing...";
                discImage = state.discImageText;
                installFolder = state.installFolderText;
                drawInstallerWindow(window);
                return true;
            }
            state.status = "Choose a disc image and a folder first";
        }
        // Once both are chosen, the status line tells what the disc is.
        if (button != SetupButton::Install && !state.discImageText.empty() && !state.installFolderText.empty())
            state.status = setupStatus(state);
        // A dialog may have covered the window for a long time: show the result now.
        state.lastDrawTicks = state.ticks();
        drawInstallerWindow(window);
        return false;
    };

    bool redrawPending = false;
    bool install = false;
    runModal(
        window,
        [&](const SDL_Event& event) {
            switch (event.type) {
            case SDL_QUIT:
                return true;
            case SDL_MOUSEMOTION:
                redrawPending = !throttledRedraw(window);
                break;
            case SDL_MOUSEBUTTONUP:
                if (event.button.button != SDL_BUTTON_LEFT)
                    break;
                install = press(setupButtonAt(state, {event.button.x, event.button.y}), false);
                return install;
            default: {
                const InputAction action = inputAction(event);
                if (action == InputAction::None)
                    break;
                if (action == InputAction::Close)
                    return true;
                // The first key shows where the focus is; only later ones move it.
                const bool wasShown = state.focusShown;
                state.focusShown = true;
                if (action == InputAction::Press) {
                    install = press(state.focus, true);
                    return install;
                }
                if (wasShown)
                    state.focus = static_cast<SetupButton>(
                        movedFocus(static_cast<int>(state.focus), SETUP_BUTTON_COUNT, action));
                drawInstallerWindow(window);
                break;
            }
            }
            return false;
        },
        [&] {
            if (redrawPending && throttledRedraw(window))
                redrawPending = false;
        });
    return install;
}

const std::string& shownInstallFolder(InstallerWindow& window)
{
    return window.state().installFolderText;
}

void showProgress(InstallerWindow& window, std::uint32_t percent, const std::string& detail, const std::string& status)
{
    InstallerWindowState& state = window.state();
    state.busy = true;
    state.percent = percent;
    std::string line = status;
    if (percent > 100)
        line += "...";
    else
        line += " (" + std::to_string(percent) + "%)";
    if (!detail.empty()) {
        const auto cells = static_cast<std::int64_t>(textCellCount(line));
        const auto room = static_cast<std::int32_t>(STATUS_WIDTH - 6 * (cells + 2));
        line += ": " + fitText(detail, room, 1);
    }
    state.status = std::move(line);

    (void)drainEvents(window);
    askAboutCloseRequest(window);
    throttledRedraw(window);
}

void showProgressReading(InstallerWindow& window, const ProgressReading& reading, const std::string& detail)
{
    window.state().timeLeft = reading.timeLeft;
    showProgress(window, reading.percent, detail, reading.text);
}

void setWorkPause(InstallerWindow& window, std::function<void(bool paused)> pause)
{
    window.state().pauseWork = std::move(pause);
}

void keepInstallerWindowResponsive(InstallerWindow& window)
{
    InstallerWindowState& state = window.state();
    if (state.lastDrainTicks != 0 && state.ticks() - state.lastDrainTicks < DRAIN_INTERVAL_MS)
        return;
    // Nothing shown changes between progress calls; only a window that was
    // uncovered needs drawing, and drawing costs far more than draining.
    if (drainEvents(window))
        drawInstallerWindow(window);
    askAboutCloseRequest(window);
}

bool choosesInWindow(InstallerWindow& window)
{
    const InstallerWindowState& state = window.state();
    return state.gameMode || state.lastInputFromController;
}

void askedInTerminal(InstallerWindow& window, const std::string& status)
{
    InstallerWindowState& state = window.state();
    state.status = status;
    state.percent = 101;
    state.lastDrawTicks = state.ticks();
    drawInstallerWindow(window);
    // Only what the player does from now on counts as turning to the window.
    state.discardStaleInput();
}

bool playerTurnedToWindow(InstallerWindow& window)
{
    InstallerWindowState& state = window.state();
    bool input = false;
    bool redraw = false;
    SDL_Event event;
    // A close request is dropped here: the game data is in place, and the question
    // has to be answered somewhere.
    while (SDL_PollEvent(&event) != 0) {
        state.controllers.handle(event);
        noteInputDevice(state, event);
        if (event.type == SDL_WINDOWEVENT)
            redraw = true;
        // The key that turns the question over only does that; a held one repeats.
        if ((event.type == SDL_KEYDOWN && event.key.repeat == 0) || event.type == SDL_CONTROLLERBUTTONDOWN)
            input = true;
    }
    // SDL passes keys and buttons only to a focused window, but a key may have come
    // just before the focus went elsewhere.
    const bool focused = state.window && (SDL_GetWindowFlags(state.window.get()) & SDL_WINDOW_INPUT_FOCUS) != 0;
    const bool turned = input && focused;
    state.lastDrainTicks = state.ticks();
    // The bar's moving block shows that the window is alive while it waits.
    if (!throttledRedraw(window) && redraw)
        drawInstallerWindow(window);
    return turned;
}

} // namespace gravik
