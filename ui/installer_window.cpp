#include "ui/installer_window.h"

#include "base/desktop_id.h"
#include "base/error.h"
#include "base/package_layout.h"
#include "base/text.h"
#include "ui/box_text.h"
#include "ui/dialogs.h"
#include "ui/display_scale.h"
#include "ui/font.h"
#include "ui/icon.h"
#include "ui/installer_window_state.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

namespace gravik {

namespace {

constexpr const char* TITLE = "Open Gravik Installer";
constexpr int WINDOW_WIDTH = 760;
constexpr int WINDOW_HEIGHT = 430;

constexpr SDL_Rect BACKGROUND_RECT{0, 0, WINDOW_WIDTH, WINDOW_HEIGHT};
constexpr SDL_Rect HEADER_RECT{0, 0, WINDOW_WIDTH, 82};
constexpr SDL_Rect ACCENT_RECT{0, 78, WINDOW_WIDTH, 4};
constexpr SDL_Rect PROGRESS_TRACK_RECT{45, 373, 670, 12};
constexpr int TITLE_TOP = 29;
constexpr SDL_Point DISC_LABEL_AT{45, 101};
constexpr SDL_Point FOLDER_LABEL_AT{45, 194};
constexpr SDL_Point HINT_AT{45, 279};
constexpr SDL_Point STATUS_AT{45, 400};
constexpr int STATUS_WIDTH = 670;
constexpr std::int32_t MOVING_BLOCK_WIDTH = 100;
constexpr std::uint32_t MOVING_BLOCK_TRAVEL = 570;
constexpr std::uint32_t MOVING_BLOCK_MS_PER_PIXEL = 8;

constexpr std::uint32_t THROTTLE_MS = 32;
constexpr int EVENT_WAIT_MS = 33;
// Between progress calls the queue is drained at most this often: well inside the
// few seconds after which a desktop marks a window as not responding, and rare
// enough to cost nothing beside a MiB of disc work.
constexpr std::uint32_t DRAIN_INTERVAL_MS = 20;

constexpr Colour BACKGROUND{10, 16, 31};
constexpr Colour HEADER_BAND{24, 42, 75};
constexpr Colour ACCENT{116, 185, 92}; // also the progress fill
constexpr Colour TITLE_TEXT{235, 244, 238};
constexpr Colour LABEL_TEXT{174, 203, 221};
constexpr Colour FIELD_FILL{238, 242, 246};
constexpr Colour FIELD_OUTLINE{96, 121, 151};
constexpr Colour FIELD_TEXT{28, 37, 49};
constexpr Colour BUTTON_FILL{91, 161, 76};
constexpr Colour BUTTON_HOVER_FILL{137, 205, 106};
constexpr Colour BUTTON_DISABLED_FILL{56, 65, 78};
constexpr Colour BUTTON_OUTLINE{183, 225, 163};
constexpr Colour BUTTON_LABEL{8, 24, 12};
constexpr Colour BUTTON_DISABLED_LABEL{139, 148, 158};
constexpr Colour HINT_TEXT{180, 197, 214};
constexpr Colour PROGRESS_TRACK{36, 50, 70};
constexpr Colour FOCUS_RING{235, 244, 238};

// The focus ring: two pixels wide, two pixels away from the button's outline, clear
// of every neighbour.
constexpr int FOCUS_RING_GAP = 2;
constexpr int FOCUS_RING_WIDTH = 2;

// A window box: a panel over the setup screen, its title, up to BOX_MAX_LINES lines
// of the message and a row of buttons at its foot, right-aligned.
constexpr SDL_Rect BOX_RECT{40, 96, 680, 300};
constexpr SDL_Point BOX_TITLE_AT{60, 112};
constexpr SDL_Point BOX_TEXT_AT{60, 142};
constexpr int BOX_LINE_HEIGHT = 11;
constexpr std::size_t BOX_MAX_LINES = 17;
constexpr int BOX_BUTTON_WIDTH = 200;
constexpr int BOX_BUTTON_HEIGHT = 40;
constexpr int BOX_BUTTON_GAP = 20;
constexpr int BOX_BUTTON_TOP = BOX_RECT.y + BOX_RECT.h - 20 - BOX_BUTTON_HEIGHT;

// The chooser: rows of text in the box's panel, the focused one filled.
constexpr SDL_Point CHOOSER_ROWS_AT{60, 140};
constexpr int CHOOSER_ROW_HEIGHT = 20;
constexpr int CHOOSER_ROWS_SHOWN = 9;
constexpr int CHOOSER_TEXT_WIDTH = 640;
// A note of what an image is takes at most this much of the row, after a gap.
constexpr int CHOOSER_NOTE_WIDTH = 380;
constexpr int CHOOSER_NOTE_GAP = 24;
constexpr SDL_Point CHOOSER_HINT_AT{60, 372};

// While a dialog program runs, the window's events are served this often: a
// desktop asks a window whether it is alive and expects the answer within seconds.
constexpr std::chrono::milliseconds DIALOG_SERVICE_INTERVAL{50};

// Video drivers that run without showing anything. SDL falls back to
// "offscreen" when it finds no display, and a setup screen nobody can see would
// wait forever; so they count only when asked for by name.
constexpr const char* INVISIBLE_DRIVERS[] = {"offscreen", "dummy", "evdev"};

bool contains(const SDL_Rect& rect, SDL_Point point)
{
    return point.x >= rect.x && point.y >= rect.y && point.x < rect.x + rect.w && point.y < rect.y + rect.h;
}

void setColour(SDL_Renderer* renderer, Colour colour)
{
    SDL_SetRenderDrawColor(renderer, colour.r, colour.g, colour.b, 255);
}

void fillRect(SDL_Renderer* renderer, const SDL_Rect& rect, Colour colour)
{
    setColour(renderer, colour);
    SDL_RenderFillRect(renderer, &rect);
}

void outlineRect(SDL_Renderer* renderer, const SDL_Rect& rect, Colour colour)
{
    setColour(renderer, colour);
    SDL_RenderDrawRect(renderer, &rect);
}

void drawCentred(SDL_Renderer* renderer, const SDL_Rect& box, std::string_view text, Colour colour, int scale)
{
    const std::int32_t left = box.x + (box.w - textWidth(text.size(), scale)) / 2;
    const std::int32_t top = box.y + (box.h - textHeight(scale)) / 2;
    drawText(renderer, left, top, text, colour, scale);
}

void drawField(SDL_Renderer* renderer, const SDL_Rect& rect, const std::string& text, std::string_view placeholder)
{
    fillRect(renderer, rect, FIELD_FILL);
    outlineRect(renderer, rect, FIELD_OUTLINE);
    const std::string shown = fitText(text.empty() ? placeholder : std::string_view(text), rect.w - 20, 2);
    drawText(renderer, rect.x + 10, rect.y + 14, shown, FIELD_TEXT, 2);
}

void drawButton(SDL_Renderer* renderer, const SDL_Rect& rect, std::string_view label, Colour fill, Colour labelColour)
{
    fillRect(renderer, rect, fill);
    outlineRect(renderer, rect, BUTTON_OUTLINE);
    drawCentred(renderer, rect, label, labelColour, rect.w <= 150 ? 1 : 2);
}

void drawFocusRing(SDL_Renderer* renderer, const SDL_Rect& button)
{
    setColour(renderer, FOCUS_RING);
    for (int i = 0; i < FOCUS_RING_WIDTH; ++i) {
        const int out = FOCUS_RING_GAP + 1 + i;
        const SDL_Rect ring{button.x - out, button.y - out, button.w + 2 * out, button.h + 2 * out};
        SDL_RenderDrawRect(renderer, &ring);
    }
}

SDL_Rect boxButtonRect(const WindowBox& box, std::size_t index)
{
    const int count = static_cast<int>(box.buttons.size());
    const int rowLeft = BOX_RECT.x + BOX_RECT.w - 20 - count * BOX_BUTTON_WIDTH - (count - 1) * BOX_BUTTON_GAP;
    return {rowLeft + static_cast<int>(index) * (BOX_BUTTON_WIDTH + BOX_BUTTON_GAP), BOX_BUTTON_TOP,
            BOX_BUTTON_WIDTH, BOX_BUTTON_HEIGHT};
}

void drawBox(SDL_Renderer* renderer, const WindowBox& box, SDL_Point mouse)
{
    fillRect(renderer, BOX_RECT, HEADER_BAND);
    outlineRect(renderer, BOX_RECT, ACCENT);
    drawText(renderer, BOX_TITLE_AT.x, BOX_TITLE_AT.y, fitText(box.title, BOX_RECT.w - 40, 2), TITLE_TEXT, 2);
    const std::size_t shown = std::min(box.lines.size(), BOX_MAX_LINES);
    for (std::size_t i = 0; i < shown; ++i) {
        const bool cut = i + 1 == BOX_MAX_LINES && box.lines.size() > BOX_MAX_LINES;
        const int y = BOX_TEXT_AT.y + static_cast<int>(i) * BOX_LINE_HEIGHT;
        drawText(renderer, BOX_TEXT_AT.x, y, cut ? std::string("...") : box.lines[i], LABEL_TEXT, 1);
    }
    for (std::size_t i = 0; i < box.buttons.size(); ++i) {
        const SDL_Rect rect = boxButtonRect(box, i);
        drawButton(renderer, rect, box.buttons[i], contains(rect, mouse) ? BUTTON_HOVER_FILL : BUTTON_FILL,
                   BUTTON_LABEL);
        if (static_cast<int>(i) == box.focus)
            drawFocusRing(renderer, rect);
    }
}

SDL_Rect chooserRowRect(int shownIndex)
{
    return {BOX_RECT.x + 10, CHOOSER_ROWS_AT.y - 4 + shownIndex * CHOOSER_ROW_HEIGHT, BOX_RECT.w - 20,
            CHOOSER_ROW_HEIGHT - 2};
}

void drawChooser(SDL_Renderer* renderer, const WindowChooser& chooser)
{
    fillRect(renderer, BOX_RECT, HEADER_BAND);
    outlineRect(renderer, BOX_RECT, ACCENT);
    drawText(renderer, BOX_TITLE_AT.x, BOX_TITLE_AT.y, fitText(chooser.title, BOX_RECT.w - 40, 2), TITLE_TEXT, 2);
    if (chooser.rows.empty())
        drawText(renderer, CHOOSER_ROWS_AT.x, CHOOSER_ROWS_AT.y, "Nothing to choose here", LABEL_TEXT, 2);
    for (int i = 0; i < CHOOSER_ROWS_SHOWN; ++i) {
        const int row = chooser.top + i;
        if (row >= static_cast<int>(chooser.rows.size()))
            break;
        const bool focused = row == chooser.focus;
        if (focused)
            fillRect(renderer, chooserRowRect(i), BUTTON_FILL);
        const ChooserRow& shown = chooser.rows[static_cast<std::size_t>(row)];
        const int y = CHOOSER_ROWS_AT.y + i * CHOOSER_ROW_HEIGHT;
        // What an image is stands at the row's end; the path gives way to it.
        int labelWidth = CHOOSER_TEXT_WIDTH;
        if (!shown.note.empty()) {
            const std::string note = fitText(shown.note, CHOOSER_NOTE_WIDTH, 2);
            const int noteWidth = textWidth(note.size(), 2);
            drawText(renderer, CHOOSER_ROWS_AT.x + CHOOSER_TEXT_WIDTH - noteWidth, y, note,
                     focused ? BUTTON_LABEL : HINT_TEXT, 2);
            labelWidth -= noteWidth + CHOOSER_NOTE_GAP;
        }
        drawText(renderer, CHOOSER_ROWS_AT.x, y, fitText(shown.label, labelWidth, 2),
                 focused ? BUTTON_LABEL : LABEL_TEXT, 2);
    }
    drawText(renderer, CHOOSER_HINT_AT.x, CHOOSER_HINT_AT.y,
             "Return or A: open or choose    Up and down: move    Escape or B: cancel", HINT_TEXT, 1);
}

// Mouse motion and progress calls can come far faster than anyone can see.
// The window cannot be closed while installing: pending requests are dropped. What
// matters is that the queue is served, so the desktop sees a live window. True when
// the window was uncovered or changed and should be drawn again.
bool drainEvents(InstallerWindow& window)
{
    bool redraw = false;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        window.state().controllers.handle(event);
        if (event.type == SDL_WINDOWEVENT)
            redraw = true;
    }
    window.state().lastDrainTicks = window.state().ticks();
    return redraw;
}

// Input that arrived while a box was open was meant for the box.
class DiscardInputWhenDone {
public:
    explicit DiscardInputWhenDone(InstallerWindowState& state) : m_state(state) {}
    ~DiscardInputWhenDone() { m_state.discardStaleInput(); }
    DiscardInputWhenDone(const DiscardInputWhenDone&) = delete;
    DiscardInputWhenDone& operator=(const DiscardInputWhenDone&) = delete;

private:
    InstallerWindowState& m_state;
};

// While a dialog program is open: the window answers the desktop and shows itself
// when uncovered, and the player's input goes nowhere.
void serveBehindDialog(InstallerWindow& window)
{
    if (drainEvents(window))
        drawInstallerWindow(window);
}

const SDL_Rect* setupButtonRect(const InstallerWindowState& state, SetupButton button)
{
    switch (button) {
    case SetupButton::DiscBrowse:
        return &state.discBrowseRect;
    case SetupButton::FolderBrowse:
        return &state.folderBrowseRect;
    case SetupButton::Install:
        return &state.installButtonRect;
    case SetupButton::None:
        break;
    }
    return nullptr;
}

SetupButton setupButtonAt(const InstallerWindowState& state, SDL_Point at)
{
    for (const SetupButton button : {SetupButton::DiscBrowse, SetupButton::FolderBrowse, SetupButton::Install}) {
        if (contains(*setupButtonRect(state, button), at))
            return button;
    }
    return SetupButton::None;
}

// Runs a box inside the window until the player picks a button; returns its index.
int runWindowBox(InstallerWindow& window, WindowBox box)
{
    InstallerWindowState& state = window.state();
    box.focus = box.returnButton;
    state.box = std::move(box);
    drawInstallerWindow(window);
    const auto answer = [&state](int button) {
        state.box.reset();
        return button;
    };
    for (;;) {
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, EVENT_WAIT_MS) == 0)
            continue;
        state.controllers.handle(event);
        WindowBox& shown = *state.box;
        switch (event.type) {
        case SDL_QUIT:
            return answer(shown.escapeButton);
        case SDL_WINDOWEVENT:
        case SDL_MOUSEMOTION:
            drawInstallerWindow(window);
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button != SDL_BUTTON_LEFT)
                break;
            for (std::size_t i = 0; i < shown.buttons.size(); ++i) {
                if (contains(boxButtonRect(shown, i), {event.button.x, event.button.y}))
                    return answer(static_cast<int>(i));
            }
            break;
        default:
            switch (const InputAction action = inputAction(event)) {
            case InputAction::None:
                break;
            case InputAction::Press:
                return answer(shown.focus);
            case InputAction::Close:
                return answer(shown.escapeButton);
            case InputAction::Next:
            case InputAction::Previous:
                shown.focus = movedFocus(shown.focus, static_cast<int>(shown.buttons.size()), action);
                drawInstallerWindow(window);
                break;
            }
            break;
        }
    }
}

std::vector<std::string> boxLines(const std::string& message)
{
    std::vector<std::string> lines;
    const std::string text = boxText(message);
    std::size_t start = 0;
    for (std::size_t feed; (feed = text.find('\n', start)) != std::string::npos; start = feed + 1)
        lines.push_back(text.substr(start, feed - start));
    lines.push_back(text.substr(start));
    return lines;
}

bool throttledRedraw(InstallerWindow& window)
{
    InstallerWindowState& state = window.state();
    const std::uint32_t now = state.ticks();
    if (state.lastDrawTicks != 0 && now - state.lastDrawTicks <= THROTTLE_MS)
        return false;
    state.lastDrawTicks = now;
    drawInstallerWindow(window);
    return true;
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

std::int32_t chooseLanguageInWindow(InstallerWindow& window, const std::vector<std::string>& names);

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
        state.gameMode,
        [&window](const std::vector<std::string>& names) { return chooseLanguageInWindow(window, names); },
        [&window] { return std::filesystem::path(chooseInWindow(window, ChooserKind::DolphinTool, {})); },
    });
    drawInstallerWindow(window);
    return true;
}

void drawInstallerWindow(InstallerWindow& window)
{
    const InstallerWindowState& state = window.state();
    SDL_Renderer* renderer = state.renderer.get();
    if (!renderer)
        return;

    fillRect(renderer, BACKGROUND_RECT, BACKGROUND);
    fillRect(renderer, HEADER_RECT, HEADER_BAND);
    fillRect(renderer, ACCENT_RECT, ACCENT);
    const std::string_view title(TITLE);
    drawText(renderer, (WINDOW_WIDTH - textWidth(title.size(), 3)) / 2, TITLE_TOP, title, TITLE_TEXT, 3);

    drawText(renderer, DISC_LABEL_AT.x, DISC_LABEL_AT.y, "Disc image", LABEL_TEXT, 2);
    drawText(renderer, FOLDER_LABEL_AT.x, FOLDER_LABEL_AT.y, "Install to", LABEL_TEXT, 2);
    drawField(renderer, state.discFieldRect, state.discImageText, "No disc image chosen");
    drawField(renderer, state.folderFieldRect, state.installFolderText, "No folder chosen");

    const SDL_Point mouse = state.mousePosition();
    for (const SDL_Rect* browse : {&state.discBrowseRect, &state.folderBrowseRect})
        drawButton(renderer, *browse, "Browse", contains(*browse, mouse) ? BUTTON_HOVER_FILL : BUTTON_FILL,
                   BUTTON_LABEL);

    const bool installDisabled = state.busy || state.discImageText.empty() || state.installFolderText.empty();
    const char* installLabel = state.busy ? "Installing" : "Install";
    if (installDisabled)
        drawButton(renderer, state.installButtonRect, installLabel, BUTTON_DISABLED_FILL, BUTTON_DISABLED_LABEL);
    else
        drawButton(renderer, state.installButtonRect, installLabel,
                   contains(state.installButtonRect, mouse) ? BUTTON_HOVER_FILL : BUTTON_FILL, BUTTON_LABEL);

    drawText(renderer, HINT_AT.x, HINT_AT.y, "In game: F1 opens graphics, controls and gameplay settings", HINT_TEXT,
             1);

    if (state.busy) {
        fillRect(renderer, PROGRESS_TRACK_RECT, PROGRESS_TRACK);
        SDL_Rect bar = PROGRESS_TRACK_RECT;
        if (state.percent <= 100) {
            bar.w = static_cast<int>(state.percent * static_cast<std::uint32_t>(PROGRESS_TRACK_RECT.w) / 100);
        } else {
            const std::uint32_t offset = (state.ticks() / MOVING_BLOCK_MS_PER_PIXEL) % MOVING_BLOCK_TRAVEL;
            bar.x += static_cast<int>(offset);
            bar.w = MOVING_BLOCK_WIDTH;
        }
        if (bar.w > 0)
            fillRect(renderer, bar, ACCENT);
    }

    drawText(renderer, STATUS_AT.x, STATUS_AT.y, fitText(state.status, STATUS_WIDTH, 1), HINT_TEXT, 1);
    if (state.chooser)
        drawChooser(renderer, *state.chooser);
    else if (state.box)
        drawBox(renderer, *state.box, mouse);
    else if (state.focusShown && !state.busy)
        drawFocusRing(renderer, *setupButtonRect(state, state.focus));
    SDL_RenderPresent(renderer);
}

bool runSetupScreen(InstallerWindow& window, const BrowseCallback& browseDiscImage,
                    const BrowseCallback& browseInstallFolder, std::string& discImage, std::string& installFolder)
{
    InstallerWindowState& state = window.state();
    state.busy = false;
    state.percent = 0;
    state.status = SETUP_STATUS;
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
        // A dialog may have covered the window for a long time: show the result now.
        state.lastDrawTicks = state.ticks();
        drawInstallerWindow(window);
        return false;
    };

    bool redrawPending = false;
    for (;;) {
        SDL_Event event;
        // A failed wait is handled like one that timed out.
        if (SDL_WaitEventTimeout(&event, EVENT_WAIT_MS) == 0) {
            if (redrawPending && throttledRedraw(window))
                redrawPending = false;
            continue;
        }
        state.controllers.handle(event);
        switch (event.type) {
        case SDL_QUIT:
            return false;
        case SDL_MOUSEMOTION:
            redrawPending = !throttledRedraw(window);
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button != SDL_BUTTON_LEFT)
                break;
            if (press(setupButtonAt(state, {event.button.x, event.button.y}), false))
                return true;
            break;
        default: {
            const InputAction action = inputAction(event);
            if (action == InputAction::None)
                break;
            if (action == InputAction::Close)
                return false;
            // The first key shows where the focus is; only later ones move it.
            const bool wasShown = state.focusShown;
            state.focusShown = true;
            if (action == InputAction::Press) {
                if (press(state.focus, true))
                    return true;
                break;
            }
            if (wasShown)
                state.focus = static_cast<SetupButton>(
                    movedFocus(static_cast<int>(state.focus), SETUP_BUTTON_COUNT, action));
            drawInstallerWindow(window);
            break;
        }
        }
    }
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
        const auto room = static_cast<std::int32_t>(STATUS_WIDTH - 6 * (static_cast<std::int64_t>(line.size()) + 2));
        line += ": " + fitText(detail, room, 1);
    }
    state.status = std::move(line);

    (void)drainEvents(window);
    throttledRedraw(window);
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
}

bool choosesInWindow(InstallerWindow& window)
{
    return window.state().gameMode;
}

namespace {

// Runs the chooser until the player picks a row that answers (an image, a folder
// to install in, an item of a list); none when they back out.
std::optional<ChooserRow> runChooser(InstallerWindow& window, WindowChooser chooser)
{
    InstallerWindowState& state = window.state();
    state.chooser = std::move(chooser);
    drawInstallerWindow(window);

    const auto done = [&state](std::optional<ChooserRow> picked) {
        state.chooser.reset();
        state.discardStaleInput();
        return picked;
    };
    // Opens a folder's listing or answers with the row.
    const auto activate = [&state](int row) -> std::optional<ChooserRow> {
        WindowChooser& shown = *state.chooser;
        if (row < 0 || row >= static_cast<int>(shown.rows.size()))
            return std::nullopt;
        const ChooserRow picked = shown.rows[static_cast<std::size_t>(row)];
        if (picked.kind != ChooserRow::Kind::Folder && picked.kind != ChooserRow::Kind::Up)
            return picked;
        shown.rows = folderRows(shown.kind, picked.path);
        shown.focus = 0;
        shown.top = 0;
        return std::nullopt;
    };
    for (;;) {
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, EVENT_WAIT_MS) == 0)
            continue;
        state.controllers.handle(event);
        WindowChooser& shown = *state.chooser;
        const int count = static_cast<int>(shown.rows.size());
        std::optional<ChooserRow> chosen;
        switch (event.type) {
        case SDL_QUIT:
            return done(std::nullopt);
        case SDL_WINDOWEVENT:
            break;
        case SDL_MOUSEBUTTONUP: {
            if (event.button.button != SDL_BUTTON_LEFT)
                continue;
            const SDL_Point at{event.button.x, event.button.y};
            for (int i = 0; i < CHOOSER_ROWS_SHOWN; ++i) {
                if (contains(chooserRowRect(i), at) && shown.top + i < count) {
                    shown.focus = shown.top + i;
                    chosen = activate(shown.focus);
                    break;
                }
            }
            break;
        }
        case SDL_MOUSEWHEEL:
            shown.top = std::clamp(shown.top - event.wheel.y, 0, std::max(0, count - CHOOSER_ROWS_SHOWN));
            shown.focus = std::clamp(shown.focus, shown.top, std::max(shown.top, shown.top + CHOOSER_ROWS_SHOWN - 1));
            break;
        default:
            switch (const InputAction action = inputAction(event)) {
            case InputAction::None:
                continue;
            case InputAction::Close:
                return done(std::nullopt);
            case InputAction::Press:
                chosen = activate(shown.focus);
                break;
            case InputAction::Next:
            case InputAction::Previous:
                shown.focus = movedFocus(shown.focus, count, action);
                break;
            }
            break;
        }
        if (chosen)
            return done(chosen);
        // Keep the focused row in sight.
        WindowChooser& now = *state.chooser;
        if (now.focus < now.top)
            now.top = now.focus;
        else if (now.focus >= now.top + CHOOSER_ROWS_SHOWN)
            now.top = now.focus - CHOOSER_ROWS_SHOWN + 1;
        drawInstallerWindow(window);
    }
}

// The language question of a disc with several, asked in the window.
std::int32_t chooseLanguageInWindow(InstallerWindow& window, const std::vector<std::string>& names)
{
    WindowChooser chooser;
    chooser.kind = ChooserKind::List;
    chooser.title = "Which language do you want to play in?";
    for (std::size_t i = 0; i < names.size(); ++i)
        chooser.rows.push_back({ChooserRow::Kind::Item, std::to_string(i), names[i], {}});
    const std::optional<ChooserRow> picked = runChooser(window, std::move(chooser));
    if (!picked)
        return -1;
    return static_cast<std::int32_t>(std::stol(picked->path.string()));
}

} // namespace

std::string chooseInWindow(InstallerWindow& window, ChooserKind kind, const std::filesystem::path& proposedFolder)
{
    WindowChooser chooser;
    chooser.kind = kind;
    const std::filesystem::path& package = window.state().packageFolder;
    switch (kind) {
    case ChooserKind::DiscImage:
        chooser.title = "Choose your disc image";
        break;
    case ChooserKind::DolphinTool:
        chooser.title = "Choose dolphin-tool from your Dolphin installation";
        break;
    case ChooserKind::Folder:
    case ChooserKind::List:
        chooser.title = "Choose the install folder";
        break;
    }
    const std::vector<std::filesystem::path> places =
        kind == ChooserKind::DolphinTool ? usualToolPlaces(package) : usualImagePlaces(package);
    chooser.rows = startRows(kind, places, proposedFolder);
    const std::optional<ChooserRow> picked = runChooser(window, std::move(chooser));
    return picked ? picked->path.string() : std::string();
}

bool showInstallError(InstallerWindow& window, const std::string& message)
{
    InstallerWindowState& state = window.state();
    state.busy = false;
    state.status = "Installation did not finish";
    drawInstallerWindow(window);
    // Input made during the install was meant for no box, and input made while the
    // box was open was meant for the box.
    state.discardStaleInput();
    const DiscardInputWhenDone discard(state);

    // Neither SDL's box nor a dialog program reads a controller, and in game mode
    // their windows may not show at all.
    if (state.controllers.any() || state.gameMode) {
        WindowBox box{TITLE, boxLines(message), {"Close", "Back to setup"}, 1, 0};
        return runWindowBox(window, std::move(box)) == 1;
    }

    const std::string text = boxText(message);
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Close"},
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Back to setup"},
    };
    const SDL_MessageBoxData box{
        SDL_MESSAGEBOX_ERROR, state.window.get(), TITLE, text.c_str(), SDL_arraysize(buttons), buttons, nullptr,
    };
    int chosen = -1;
    if (SDL_ShowMessageBox(&box, &chosen) == 0)
        return chosen == 1;

    // SDL's X11 box needs X core fonts, which many systems no longer install: the
    // dialog program asks instead, and the console is the last resort.
    switch (askInstallErrorInDialog(message)) {
    case ErrorBoxAnswer::BackToSetup:
        return true;
    case ErrorBoxAnswer::Close:
        return false;
    case ErrorBoxAnswer::NotShown:
        break;
    }
    std::cerr << "Installation error: " << message << "\n";
    return false;
}

std::string completionMessage(const std::string& installFolder, bool gameStartsNext)
{
    std::string message = "Open Gravik is installed in:\n" + installFolder +
                          "\n\nF1 opens graphics, controls and gameplay settings.\n"
                          "Run gravik-launcher from this folder to play again.";
    if (gameStartsNext)
        message += "\n\nThe game will start now.";
    return message;
}

void showInstallComplete(InstallerWindow& window, const std::string& installFolder, bool gameStartsNext)
{
    InstallerWindowState& state = window.state();
    state.percent = 100;
    state.status = "Installation complete";
    drawInstallerWindow(window);
    const std::string message = completionMessage(installFolder, gameStartsNext);
    state.discardStaleInput();
    const DiscardInputWhenDone discard(state);
    if (state.controllers.any() || state.gameMode) {
        runWindowBox(window, WindowBox{"Installation complete", boxLines(message), {"OK"}, 0, 0});
        return;
    }
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Installation complete", boxText(message).c_str(),
                                 state.window.get()) == 0)
        return;
    // Nothing to decide on, but the player should still learn where the game went.
    if (showInformationInDialog("Installation complete", message))
        return;
    std::cout << "Installed in: " << quotedPath(installFolder) << "\n";
    if (gameStartsNext)
        std::cout << "The game will start now.\n";
}

} // namespace gravik
