// The installer window drawn by SDL's software renderer into a memory surface,
// with the clock and the pointer under the test's control; events are pushed
// onto SDL's queue. No display is needed.

#include "ui/installer_window.h"
#include "ui/installer_window_state.h"
#include "ui/window_events.h"
#include "ui/window_input.h"
#include "base/interrupt.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace gravik {
namespace {

// Lets unique_ptr release the surface through SDL_FreeSurface instead of delete.
struct SurfaceDeleter {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};

// Expected colours as 0xRRGGBB, the form rgb() returns; the probes compare them exactly, so any
// change to the window's palette must be made here as well.
constexpr std::uint32_t BACKGROUND = 0x0a101f;
constexpr std::uint32_t HEADER_BAND = 0x182a4b;
constexpr std::uint32_t ACCENT = 0x74b95c;
constexpr std::uint32_t TITLE_TEXT = 0xebf4ee;
constexpr std::uint32_t LABEL_TEXT = 0xaecbdd;
constexpr std::uint32_t FIELD_FILL = 0xeef2f6;
constexpr std::uint32_t FIELD_OUTLINE = 0x607997;
constexpr std::uint32_t FIELD_TEXT = 0x1c2531;
constexpr std::uint32_t BUTTON_FILL = 0x5ba14c;
constexpr std::uint32_t BUTTON_HOVER_FILL = 0x89cd6a;
constexpr std::uint32_t BUTTON_DISABLED_FILL = 0x38414e;
constexpr std::uint32_t BUTTON_OUTLINE = 0xb7e1a3;
constexpr std::uint32_t BUTTON_LABEL = 0x08180c;
constexpr std::uint32_t BUTTON_DISABLED_LABEL = 0x8b949e;
constexpr std::uint32_t HINT_TEXT = 0xb4c5d6;
constexpr std::uint32_t PROGRESS_TRACK = 0x243246;
constexpr std::uint32_t FOCUS_RING = 0xebf4ee;

// One expected pixel; `what` names it in the failure message.
struct Probe {
    int x;
    int y;
    std::uint32_t rgb;
    const char* what;
};

class SoftwareWindowTest : public ::testing::Test {
protected:
    // m_surface already exists here because it is declared before m_window. The window then draws
    // into memory, and its clock and pointer read m_ticks and m_mouse, so a test moves time or the
    // mouse by plain assignment. The events subsystem is what lets SDL_PushEvent and SDL_PollEvent
    // work without a display.
    void SetUp() override
    {
        ASSERT_TRUE(m_surface) << SDL_GetError();
        state().renderer.reset(SDL_CreateSoftwareRenderer(m_surface.get()));
        ASSERT_TRUE(state().renderer) << SDL_GetError();
        state().ticks = [this] { return m_ticks; };
        state().mousePosition = [this] { return m_mouse; };
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_EVENTS); }

    InstallerWindowState& state() { return m_window.state(); }

    // RGBA32 keeps the bytes R, G, B, A in memory order on every platform, so bytes 0 to 2 pack
    // into 0xRRGGBB; pitch is the row length in bytes. Nothing is bounds-checked: x must be 0 to
    // 759 and y 0 to 429.
    std::uint32_t rgb(int x, int y) const
    {
        const auto* pixel =
            static_cast<const std::uint8_t*>(m_surface->pixels) + y * m_surface->pitch + x * 4;
        return static_cast<std::uint32_t>(pixel[0]) << 16 | static_cast<std::uint32_t>(pixel[1]) << 8 | pixel[2];
    }

    void expectPixels(const std::vector<Probe>& probes) const
    {
        for (const Probe& probe : probes) {
            EXPECT_EQ(rgb(probe.x, probe.y), probe.rgb)
                << probe.what << " at " << probe.x << ", " << probe.y << std::hex;
        }
    }

    // Only a button release is pushed; in these tests that alone is enough for the window to act
    // on a click. A right button is what the setup test uses to show that other buttons are
    // ignored.
    static void pushClick(int x, int y, std::uint8_t button = SDL_BUTTON_LEFT)
    {
        SDL_Event event{};
        event.type = SDL_MOUSEBUTTONUP;
        event.button.button = button;
        event.button.x = x;
        event.button.y = y;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
    static void pushQuit()
    {
        SDL_Event event{};
        event.type = SDL_QUIT;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
    static void pushKey(SDL_Keycode key, Uint16 modifiers = KMOD_NONE)
    {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = key;
        event.key.keysym.mod = modifiers;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
    // No controller has to be attached for these presses to reach the window; only the in-window
    // boxes test attaches a virtual one.
    static void pushPad(SDL_GameControllerButton button)
    {
        SDL_Event event{};
        event.type = SDL_CONTROLLERBUTTONDOWN;
        event.cbutton.button = static_cast<Uint8>(button);
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    // What the player does once the next dialog or box has closed: the window
    // discards what came before, then these run.
    void afterNextDialog(std::function<void()> steps)
    {
        m_afterDialog.push_back(std::move(steps));
        // The hook is reinstalled on every call but always does the same thing. It drains the
        // queue first, so clicks and keys pushed while a dialog was open are lost, as a player's
        // would be. It then runs the oldest queued steps, whose events come after the drain and so
        // reach the window. Once the queue is empty it only drains.
        state().discardStaleInput = [this] {
            discardPlayerInput();
            if (m_afterDialog.empty())
                return;
            // The entry is taken off before it runs, so a dialog that these steps lead to gets the
            // following entry.
            const std::function<void()> next = std::move(m_afterDialog.front());
            m_afterDialog.erase(m_afterDialog.begin());
            next();
        };
    }

    // Whether a focus ring surrounds the button's rectangle.
    bool ringAround(const SDL_Rect& button) const
    {
        // Samples 3 pixels outside the left and right edges at mid-height; both sides must show
        // the ring colour, so a ring around a neighbouring button does not count.
        return rgb(button.x - 3, button.y + button.h / 2) == FOCUS_RING &&
               rgb(button.x + button.w + 3, button.y + button.h / 2) == FOCUS_RING;
    }

    // Declared first, so the window (and its renderer) goes before the surface.
    std::unique_ptr<SDL_Surface, SurfaceDeleter> m_surface{
        SDL_CreateRGBSurfaceWithFormat(0, 760, 430, 32, SDL_PIXELFORMAT_RGBA32)};
    // Owns the InstallerWindowState that the free functions under test read and change through
    // state().
    InstallerWindow m_window;
    // A non-zero start, so an explicit lastDrawTicks of 0 lies well in the past.
    std::uint32_t m_ticks = 1000;
    SDL_Point m_mouse{0, 0};
    // Steps queued by afterNextDialog, oldest first.
    std::vector<std::function<void()>> m_afterDialog;
};

// Click points inside each button, the same ones the Xvfb tests use in installer_clicks.h.
constexpr SDL_Point DISC_BROWSE{640, 140};
constexpr SDL_Point FOLDER_BROWSE{640, 240};
constexpr SDL_Point INSTALL{380, 330};

TEST_F(SoftwareWindowTest, DrawsTheLayoutInItsColours)
{
    // Default state: both paths empty, so Install is drawn disabled, and the window is not busy,
    // so there is no progress track.
    drawInstallerWindow(m_window);
    // Title: 21 characters at scale 3 start at (760 - 378) / 2 = 191; "O" has
    // its first top-row pixel in column 1. Button labels are centred: "Browse"
    // at 629, 143 (scale 1), "Install" at 338, 320 (scale 2).
    expectPixels({
        {5, 5, HEADER_BAND, "header band"},
        {759, 77, HEADER_BAND, "header band, last row"},
        {5, 78, ACCENT, "accent line"},
        {759, 81, ACCENT, "accent line, last row"},
        {5, 82, BACKGROUND, "background"},
        {191, 29, HEADER_BAND, "title, first column of O"},
        {191 + 3, 29, TITLE_TEXT, "title, O"},
        {45, 101, LABEL_TEXT, "label Disc image"},
        {45, 194, LABEL_TEXT, "label Install to"},
        {45, 125, FIELD_OUTLINE, "disc field outline, top left"},
        {564, 168, FIELD_OUTLINE, "disc field outline, bottom right"},
        {560, 160, FIELD_FILL, "disc field fill"},
        {55, 139, FIELD_TEXT, "disc field text N"},
        {300, 240, FIELD_FILL, "folder field fill"},
        {55, 232, FIELD_TEXT, "folder field text N"},
        {580, 125, BUTTON_OUTLINE, "disc Browse outline"},
        {585, 130, BUTTON_FILL, "disc Browse fill"},
        {629, 143, BUTTON_LABEL, "disc Browse label B"},
        {629, 236, BUTTON_LABEL, "folder Browse label B"},
        {270, 305, BUTTON_DISABLED_FILL, "Install without paths"},
        {338, 320, BUTTON_DISABLED_LABEL, "Install label I"},
        {45, 279, HINT_TEXT, "hint I"},
        {46, 400, HINT_TEXT, "status C"},
        {45, 400, BACKGROUND, "status, empty column of C"},
        {100, 378, BACKGROUND, "no progress track"},
    });
}

TEST_F(SoftwareWindowTest, ButtonsFollowTheMouseAndTheInstallState)
{
    // With both paths set, Install is enabled and can take the hover fill.
    state().discImageText = "/discs/mobrik.iso";
    state().installFolderText = "/games/mobrik";

    m_mouse = DISC_BROWSE;
    drawInstallerWindow(m_window);
    expectPixels({
        {585, 130, BUTTON_HOVER_FILL, "disc Browse under the mouse"},
        {585, 223, BUTTON_FILL, "folder Browse"},
        {270, 305, BUTTON_FILL, "Install enabled"},
        {338, 320, BUTTON_LABEL, "Install label"},
    });

    m_mouse = INSTALL;
    drawInstallerWindow(m_window);
    expectPixels({
        {585, 130, BUTTON_FILL, "disc Browse"},
        {270, 305, BUTTON_HOVER_FILL, "Install under the mouse"},
    });

    // Left and top edges count as inside, right and bottom ones not.
    m_mouse = {580 + 135, 125};
    // The disc Browse button starts at column 580 and is 135 wide, so 715 is the first column
    // outside it.
    drawInstallerWindow(m_window);
    expectPixels({{585, 130, BUTTON_FILL, "just right of disc Browse"}});
    m_mouse = {580, 218};
    drawInstallerWindow(m_window);
    expectPixels({{585, 223, BUTTON_HOVER_FILL, "top-left pixel of folder Browse"}});

    // Busy: greyed even under the mouse, labelled "Installing" (120 pixels wide at
    // scale 2, so it starts at 265 + 55).
    state().busy = true;
    // busy wins over the pointer: the button stays disabled under the mouse.
    m_mouse = INSTALL;
    drawInstallerWindow(m_window);
    expectPixels({
        {270, 305, BUTTON_DISABLED_FILL, "Install while busy"},
        {320, 320, BUTTON_DISABLED_LABEL, "Installing label I"},
    });

    state().busy = false;
    // Clearing either path is enough to disable Install again.
    state().installFolderText.clear();
    drawInstallerWindow(m_window);
    expectPixels({{270, 305, BUTTON_DISABLED_FILL, "Install with a path missing"}});
}

TEST_F(SoftwareWindowTest, ProgressBarIsProportionalOrAMovingBlock)
{
    // The progress track is drawn only while busy.
    state().busy = true;
    const struct {
        std::uint32_t percent;
        int filledUpTo; // last filled column, or 44 for none
    } bars[] = {{0, 44}, {7, 45 + 46 - 1}, {100, 45 + 670 - 1}};
    // The bar starts at column 45 and is 670 wide, and percent × 670 / 100 columns are filled,
    // rounded down. For 7% that is 46.9, so 46 columns, 45 to 90. 100% fills 670, up to 714, and
    // 0% fills none.
    for (const auto& bar : bars) {
        SCOPED_TRACE(bar.percent);
        state().percent = bar.percent;
        drawInstallerWindow(m_window);
        if (bar.filledUpTo >= 45)
            expectPixels({{45, 373, ACCENT, "bar start"}, {bar.filledUpTo, 384, ACCENT, "bar end"}});
        // A full bar reaches 714, the track's last column, so no track is left after it to check.
        if (bar.filledUpTo < 714)
            expectPixels({{bar.filledUpTo + 1, 378, PROGRESS_TRACK, "track after the bar"}});
        // The track occupies rows 373 to 384 only.
        expectPixels({{45, 372, BACKGROUND, "above the track"}, {45, 385, BACKGROUND, "below the track"}});
    }

    // No percentage known: at tick 8000 the block starts at 45 + 1000 mod 570.
    state().percent = 101;
    // 101 is the value the window takes as an unknown percentage. The block moves one pixel per 8
    // ticks and is 100 columns wide: 8000 / 8 = 1000, and 1000 mod 570 = 430, so it covers columns
    // 475 to 574.
    m_ticks = 8000;
    drawInstallerWindow(m_window);
    expectPixels({
        {474, 378, PROGRESS_TRACK, "before the block"},
        {475, 378, ACCENT, "block start"},
        {574, 378, ACCENT, "block end"},
        {575, 378, PROGRESS_TRACK, "after the block"},
    });
    // 4567 / 8 = 570 in integer division, and 570 mod 570 = 0, so the block is back at column 45
    // and ends before 145.
    m_ticks = 4560 + 7; // 570 pixels in: back at the left
    drawInstallerWindow(m_window);
    expectPixels({{45, 378, ACCENT, "block back at the left"}, {145, 378, PROGRESS_TRACK, "after it"}});
}

TEST_F(SoftwareWindowTest, LongPathsShowTheirEnd)
{
    const std::string path = "/home/player/some/rather/long/folder/of/discs/mobrik-usa.iso";
    // The 60 characters are more than the field shows, which is what makes it cut to "..." and the
    // end.
    ASSERT_EQ(path.size(), 60u);
    state().discImageText = path;
    drawInstallerWindow(m_window);
    // "..." and the last 38 characters fill 41 cells: the first dot's lower
    // square is lit, and nothing is drawn past the 41st cell.
    expectPixels({
        {55 + 2, 139 + 10, FIELD_TEXT, "first dot"},
        {55 + 40 * 12 + 8, 139 + 6, FIELD_TEXT, "last character, o"},
        {55 + 41 * 12, 139 + 6, FIELD_FILL, "past the last cell"},
    });
}

// The line is the status with " (n%)" added, or "..." when the percentage is unknown (101), then
// ": detail" if there is a detail. A long detail keeps its end behind "...": the 100-character one
// becomes "..." and its last 90 characters.
TEST_F(SoftwareWindowTest, ProgressStatusLines)
{
    const struct {
        std::uint32_t percent;
        std::string detail;
        std::string status;
        std::string line;
    } cases[] = {
        {101, "Preparing a temporary ISO", "Converting disc", "Converting disc...: Preparing a temporary ISO"},
        {7, "", "Checking disc", "Checking disc (7%)"},
        {100, "Installing the launcher and game", "Finishing", "Finishing (100%): Installing the launcher and game"},
        {50, std::string(80, 'a') + std::string(20, 'z'), "Extracting",
         "Extracting (50%): ..." + std::string(70, 'a') + std::string(20, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // showProgress also records the percentage and marks the window busy.
        showProgress(m_window, c.percent, c.detail, c.status);
        EXPECT_EQ(state().status, c.line);
        EXPECT_EQ(state().percent, c.percent);
        EXPECT_TRUE(state().busy);
    }
}

TEST_F(SoftwareWindowTest, ProgressRedrawsAreThrottledAndEventsDropped)
{
    // With the last draw at tick 0, the call at 5000 is far enough away to draw.
    state().lastDrawTicks = 0;
    m_ticks = 5000;
    // A Return pressed before the progress call is drained rather than acted on.
    pushKey(SDLK_RETURN);
    showProgress(m_window, 7, "", "Checking disc");
    EXPECT_EQ(state().lastDrawTicks, 5000u);
    SDL_Event event;
    EXPECT_EQ(SDL_PollEvent(&event), 0) << "input during the install is drained";

    m_ticks = 5010;
    // Only 10 ms after the last draw: the status is updated, but nothing is redrawn.
    showProgress(m_window, 50, "", "Checking disc");
    EXPECT_EQ(state().status, "Checking disc (50%)");
    EXPECT_EQ(state().lastDrawTicks, 5000u);
    // Column 91 still shows track because the surface holds the 7% bar, which ends at column 90.
    expectPixels({{45 + 46, 378, PROGRESS_TRACK, "the 50% bar is not drawn yet"}});

    m_ticks = 5032; // 32 ms is not enough
    showProgress(m_window, 60, "", "Checking disc");
    EXPECT_EQ(state().lastDrawTicks, 5000u);

    // 33 ms after the last draw is the first moment a redraw happens.
    m_ticks = 5033;
    showProgress(m_window, 70, "", "Checking disc");
    EXPECT_EQ(state().lastDrawTicks, 5033u);
    // 70% of 670 is 469 columns, so columns 45 to 513 are filled.
    expectPixels({{45 + 468, 378, ACCENT, "70% bar"}, {45 + 469, 378, PROGRESS_TRACK, "after it"}});
}

TEST_F(SoftwareWindowTest, SetupScreenAsksForBothPathsBeforeInstalling)
{
    int discCalls = 0;
    int folderCalls = 0;
    // The empty second answer stands for a cancelled chooser.
    std::vector<std::string> discAnswers = {"/discs/first.iso", ""};
    const BrowseCallback browseDisc = [&] { return discAnswers[static_cast<std::size_t>(discCalls++)]; };
    const BrowseCallback browseFolder = [&] {
        ++folderCalls;
        return std::string("/games/mobrik");
    };
    std::string disc = "untouched";
    std::string folder = "untouched";

    // Install with no paths only sets the status, and disc Browse calls browseDisc. The Quit
    // queued for after that dialog ends the screen, which returns false and leaves both
    // out-parameters as they were.
    pushClick(FOLDER_BROWSE.x, FOLDER_BROWSE.y, SDL_BUTTON_RIGHT); // ignored
    pushClick(INSTALL.x, INSTALL.y);
    pushClick(DISC_BROWSE.x, DISC_BROWSE.y);
    afterNextDialog([] { pushQuit(); });
    EXPECT_FALSE(runSetupScreen(m_window, browseDisc, browseFolder, disc, folder));
    EXPECT_EQ(discCalls, 1);
    EXPECT_EQ(folderCalls, 0);
    EXPECT_EQ(state().discImageText, "/discs/first.iso");
    EXPECT_EQ(state().status, "Choose a disc image and a folder first");
    EXPECT_EQ(disc, "untouched");
    EXPECT_EQ(folder, "untouched");

    // A cancelled dialog keeps the earlier choice; the status starts afresh.
    m_ticks = 7000;
    // browseDisc now returns "", so the disc path from the first run stays. The folder Browse and
    // the Install click go in one per dialog, because each dialog's end drains what was queued
    // before it.
    pushClick(DISC_BROWSE.x, DISC_BROWSE.y);
    afterNextDialog([] { pushClick(FOLDER_BROWSE.x, FOLDER_BROWSE.y); });
    afterNextDialog([] {
        pushClick(10, 10); // outside every button: only a redraw
        pushClick(INSTALL.x, INSTALL.y);
    });
    EXPECT_TRUE(runSetupScreen(m_window, browseDisc, browseFolder, disc, folder));
    EXPECT_EQ(discCalls, 2);
    EXPECT_EQ(folderCalls, 1);
    EXPECT_EQ(disc, "/discs/first.iso");
    EXPECT_EQ(folder, "/games/mobrik");
    EXPECT_TRUE(state().busy);
    EXPECT_EQ(state().status, "Preparing...");
    // Starting the install draws at once and stamps lastDrawTicks with the current tick.
    EXPECT_EQ(state().lastDrawTicks, 7000u);
    expectPixels({{270, 305, BUTTON_DISABLED_FILL, "Installing"}, {45, 378, PROGRESS_TRACK, "empty bar"}});
}

TEST_F(SoftwareWindowTest, InputMadeWhileADialogIsOpenDoesNothing)
{
    // Both paths are set, so a click on Install that got through would start the install.
    state().installFolderText = "/games/mobrik";
    int discCalls = 0;
    int folderCalls = 0;
    // Everything pushed here, the Quit included, arrives while the chooser is open and is drained
    // once it closes. That leaves the queued Escape as the only input that counts, and with it the
    // screen returns false.
    const BrowseCallback browseDisc = [&] {
        ++discCalls;
        // The player clicks and presses keys while the chooser is open.
        pushClick(INSTALL.x, INSTALL.y);
        pushClick(FOLDER_BROWSE.x, FOLDER_BROWSE.y);
        pushClick(DISC_BROWSE.x, DISC_BROWSE.y);
        pushKey(SDLK_RETURN);
        pushPad(SDL_CONTROLLER_BUTTON_A);
        pushQuit();
        return std::string("/discs/mobrik.iso");
    };
    const BrowseCallback browseFolder = [&] { return std::to_string(++folderCalls); };
    pushClick(DISC_BROWSE.x, DISC_BROWSE.y);
    // The second click is already queued before the first one opens the chooser; the drain after
    // the chooser removes it, so browseDisc runs once.
    pushClick(DISC_BROWSE.x, DISC_BROWSE.y); // the second click of a double click
    afterNextDialog([] { pushKey(SDLK_ESCAPE); });
    std::string disc;
    std::string folder;
    EXPECT_FALSE(runSetupScreen(m_window, browseDisc, browseFolder, disc, folder)) << "closed by the Escape after it";
    EXPECT_EQ(discCalls, 1);
    EXPECT_EQ(folderCalls, 0);
    EXPECT_EQ(state().discImageText, "/discs/mobrik.iso");
    EXPECT_FALSE(state().busy);
}

TEST_F(SoftwareWindowTest, KeysAndAControllerMoveTheFocusAndPress)
{
    // The button rectangles come from the window's own state, so ringAround follows its layout.
    const SDL_Rect discBrowse = state().discBrowseRect;
    const SDL_Rect folderBrowse = state().folderBrowseRect;
    const SDL_Rect install = state().installButtonRect;
    bool ringWhenDiscChosen = false;
    bool ringWhenFolderChosen = false;
    // ringAround reads the surface as last drawn, so this records where the ring stood when the
    // disc Browse was pressed.
    const BrowseCallback browseDisc = [&] {
        ringWhenDiscChosen = ringAround(discBrowse) && !ringAround(folderBrowse) && !ringAround(install);
        return std::string("/discs/mobrik.iso");
    };
    const BrowseCallback browseFolder = [&] {
        ringWhenFolderChosen = ringAround(folderBrowse) && !ringAround(discBrowse);
        return std::string("/games/mobrik");
    };

    drawInstallerWindow(m_window);
    EXPECT_FALSE(ringAround(discBrowse)) << "no ring before the first key";
    // The first key shows the ring where the focus is; Return presses there, and a
    // choice moves the focus on to the next step.
    pushKey(SDLK_TAB);
    // Tab only makes the ring appear at the disc Browse, where the focus starts, and Return
    // presses it.
    pushKey(SDLK_RETURN);
    // After the disc is chosen the focus has moved on to the folder Browse, which the south button
    // presses.
    afterNextDialog([] { pushPad(SDL_CONTROLLER_BUTTON_A); });
    afterNextDialog([] {
        pushKey(SDLK_TAB, KMOD_LSHIFT);            // back to folder Browse
        pushPad(SDL_CONTROLLER_BUTTON_DPAD_UP);    // disc Browse
        // Up from the first button wraps around to the last.
        pushKey(SDLK_UP);                          // around to Install
        pushPad(SDL_CONTROLLER_BUTTON_DPAD_DOWN);  // disc Browse
        pushKey(SDLK_RIGHT);                       // folder Browse
        pushPad(SDL_CONTROLLER_BUTTON_DPAD_RIGHT); // Install
        pushKey(SDLK_F1);                          // nothing
        pushPad(SDL_CONTROLLER_BUTTON_X);          // nothing
        // Space presses Install, where the focus stands after the moves above.
        pushKey(SDLK_SPACE);
    });
    std::string disc;
    std::string folder;
    EXPECT_TRUE(runSetupScreen(m_window, browseDisc, browseFolder, disc, folder));
    EXPECT_TRUE(ringWhenDiscChosen);
    EXPECT_TRUE(ringWhenFolderChosen);
    EXPECT_EQ(disc, "/discs/mobrik.iso");
    EXPECT_EQ(folder, "/games/mobrik");
    EXPECT_FALSE(ringAround(install)) << "no ring while installing";

    // Escape and the east button close the window as its close button does.
    for (const bool pad : {false, true}) {
        SCOPED_TRACE(pad ? "east button" : "Escape");
        if (pad)
            pushPad(SDL_CONTROLLER_BUTTON_B);
        else
            pushKey(SDLK_ESCAPE);
        EXPECT_FALSE(runSetupScreen(m_window, browseDisc, browseFolder, disc, folder));
    }
}

TEST_F(SoftwareWindowTest, WithAControllerTheBoxesAreDrawnInTheWindow)
{
    // A virtual controller (6 axes, every button, no hats) lets the window see a controller, so it
    // draws the error box itself.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(device, 0) << SDL_GetError();
    SDL_Event event;
    // The device-added event has to be pumped and handed to controllers.handle before any()
    // reports the controller.
    SDL_PumpEvents();
    while (SDL_PollEvent(&event) != 0)
        state().controllers.handle(event);
    ASSERT_TRUE(state().controllers.any());

    const struct {
        const char* what;
        std::function<void()> answer;
        bool backToSetup;
    } answers[] = {
        {"south button: the default, Back to setup", [] { pushPad(SDL_CONTROLLER_BUTTON_A); }, true},
        {"east button: Close", [] { pushPad(SDL_CONTROLLER_BUTTON_B); }, false},
        {"focus moved to Close, then pressed",
         [] {
             pushPad(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
             pushKey(SDLK_RETURN);
         },
         false},
        {"the window's close button: Close", [] { pushQuit(); }, false},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.what);
        afterNextDialog(a.answer);
        // True means Back to setup, false means Close; in either case the box is gone afterwards.
        EXPECT_EQ(showInstallError(m_window, "Could not read the disc image."), a.backToSetup);
        EXPECT_FALSE(state().box.has_value());
    }
    // The last box drawn: panel, message, and the ring on the button pressed.
    const SDL_Rect close{280, 336, 200, 40};
    const SDL_Rect back{500, 336, 200, 40};
    expectPixels({{42, 100, HEADER_BAND, "panel"}, {40, 96, ACCENT, "panel outline"}});
    EXPECT_TRUE(ringAround(back));
    EXPECT_FALSE(ringAround(close));

    afterNextDialog([] { pushPad(SDL_CONTROLLER_BUTTON_A); });
    showInstallComplete(m_window, "/games/mobrik", true);
    EXPECT_TRUE(ringAround(back)) << "OK stands where Back to setup stood";

    // The controller is closed before the virtual device is detached and the subsystem shut down.
    state().controllers.closeAll();
    EXPECT_EQ(SDL_JoystickDetachVirtual(device), 0);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

TEST_F(SoftwareWindowTest, ReturningToSetupShowsTheEarlierChoices)
{
    // Both paths are set and the window is made busy at 40%; returning to setup has to undo the
    // progress but keep the paths.
    state().discImageText = "/discs/first.iso";
    state().installFolderText = "/games/mobrik";
    showProgress(m_window, 40, "", "Checking disc");
    pushQuit();
    std::string disc;
    std::string folder;
    // The callbacks can be empty because only the Quit is queued, and it ends the screen before
    // any Browse.
    EXPECT_FALSE(runSetupScreen(m_window, {}, {}, disc, folder));
    EXPECT_FALSE(state().busy);
    EXPECT_EQ(state().percent, 0u);
    EXPECT_EQ(state().status, "Choose your disc image and where to install");
    expectPixels({
        {270, 305, BUTTON_FILL, "Install enabled"},
        {100, 378, BACKGROUND, "no progress bar"},
        {55 + 8, 139, FIELD_TEXT, "disc path shown, /"},
    });
}

TEST_F(SoftwareWindowTest, ClosingDuringTheInstallAsksWhetherToStop)
{
    state().gameMode = true; // the question is drawn in the window
    { const InterruptScope fresh; }
    const struct {
        const char* what;
        std::function<void()> answer;
        bool stops;
    } answers[] = {
        {"Return: the default, Keep installing", [] { pushKey(SDLK_RETURN); }, false},
        {"Escape", [] { pushKey(SDLK_ESCAPE); }, false},
        {"the close button again", [] { pushQuit(); }, false},
        {"Stop, chosen",
         [] {
             pushKey(SDLK_RIGHT);
             pushKey(SDLK_RETURN);
         },
         true},
    };
    // Each pushed Quit arrives during showProgress and opens the question, and the queued answer
    // is what the box reads. Only Stop requests the interrupt and changes the status. It comes
    // last, so the earlier cases see no interrupt left over.
    for (const auto& a : answers) {
        SCOPED_TRACE(a.what);
        pushQuit();
        afterNextDialog(a.answer);
        showProgress(m_window, 30, "", "Checking disc");
        EXPECT_EQ(interruptRequested(), a.stops);
        EXPECT_EQ(state().status, a.stops ? "Stopping the installation..." : "Checking disc (30%)");
        EXPECT_FALSE(state().box.has_value());
    }
    { const InterruptScope fresh; }

    // Behind a dialog program no box can stand, and after the install there is
    // nothing to stop: the close is dropped, and nothing is asked.
    pushQuit();
    // A close that arrives while a dialog program is open is dropped without a question.
    serveBehindDialog(m_window);
    showProgress(m_window, 40, "", "Checking disc");
    // Once complete, a close neither asks nor requests a stop, and it does not set closeRequested
    // either.
    state().complete = true;
    pushQuit();
    keepInstallerWindowResponsive(m_window);
    EXPECT_FALSE(interruptRequested());
    EXPECT_FALSE(state().closeRequested);
}

TEST_F(SoftwareWindowTest, ACheckThatCanBeSkippedOffersInstallAnyway)
{
    state().gameMode = true;
    // A non-empty warning is what adds the Install anyway button to the right of Back to setup.
    const std::string warning = "Install anyway skips this check: a damaged copy may make the game fail.";
    const struct {
        const char* what;
        std::string warning;
        std::function<void()> answer;
        InstallErrorAnswer expected;
    } answers[] = {
        {"Return: the default, Back to setup", warning, [] { pushKey(SDLK_RETURN); },
         InstallErrorAnswer::BackToSetup},
        {"Escape: Close", warning, [] { pushKey(SDLK_ESCAPE); }, InstallErrorAnswer::Close},
        {"the close button: Close", warning, [] { pushQuit(); }, InstallErrorAnswer::Close},
        {"the focus moved right, pressed", warning,
         [] {
             pushKey(SDLK_RIGHT);
             pushKey(SDLK_RETURN);
         },
         InstallErrorAnswer::InstallAnyway},
        {"without a warning, right goes around to Close", "",
         [] {
             pushKey(SDLK_RIGHT);
             pushKey(SDLK_RETURN);
         },
         InstallErrorAnswer::Close},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.what);
        afterNextDialog(a.answer);
        // Without a warning there are only two buttons, so Right from Back to setup wraps around
        // to Close.
        EXPECT_EQ(showInstallErrorOffering(m_window, "This image does not match.", a.warning), a.expected);
    }
}

TEST_F(SoftwareWindowTest, SaveAReportWritesIntoTheDownloadFolderAndTheBoxComesBack)
{
    state().gameMode = true;
    char pattern[] = "/tmp/gravik-report-box-XXXXXX";
    // mkdtemp creates a folder of its own for this test; it is removed at the end, but only if no
    // ASSERT stops the test first.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    const std::filesystem::path home = root / "home";
    const std::filesystem::path downloads = home / "T\xc3\xa9l\xc3\xa9" "chargements";
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(root / "config");
    // The download folder is named relative to $HOME in user-dirs.dirs, and XDG_CONFIG_HOME below
    // points at this config folder, so the report folder is found from that file.
    std::ofstream(root / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/T\xc3\xa9l\xc3\xa9" "chargements\"\n";
    const test::EnvironmentOverride environment("HOME", home.string());
    const test::EnvironmentOverride config("XDG_CONFIG_HOME", (root / "config").string());

    std::vector<std::filesystem::path> folders;
    bool fails = false;
    // The writer records each folder it is given. It either fails with an error message or claims
    // a file in that folder, without writing anything.
    setReportWriter(m_window, [&](const std::filesystem::path& folder, std::filesystem::path& written,
                                  std::string& error) {
        folders.push_back(folder);
        if (fails) {
            error = "No space left on device";
            return false;
        }
        written = folder / "gravik-support.tar.gz";
        return true;
    });
    const struct {
        const char* what;
        bool withDownloads;
        bool fails;
        std::string warning;
        int moves; // to the right, from Back to setup to Save a report
        std::function<void()> afterSaving;
        std::filesystem::path folder;
        std::vector<std::string> shown;
        InstallErrorAnswer answer;
    } cases[] = {
        {"into the download folder, then Back to setup", true, false, "", 1, [] { pushKey(SDLK_RETURN); }, downloads,
         {"The report is saved as:", (downloads / "gravik-support.tar.gz").string(), "",
          "Send it with your request for help."},
         InstallErrorAnswer::BackToSetup},
        {"beside Install anyway, then Close", true, false, "Install anyway skips this check.", 2,
         [] { pushKey(SDLK_ESCAPE); }, downloads,
         {"The report is saved as:", (downloads / "gravik-support.tar.gz").string(), "",
          "Send it with your request for help."},
         InstallErrorAnswer::Close},
        {"a report that cannot be written", true, true, "", 1, [] { pushKey(SDLK_RETURN); }, downloads,
         {"The report could not be saved: No space left on device"}, InstallErrorAnswer::BackToSetup},
        // The last: it takes the download folder away.
        {"into home without a download folder", false, false, "", 1, [] { pushKey(SDLK_ESCAPE); }, home,
         {"The report is saved as:", (home / "gravik-support.tar.gz").string(), "",
          "Send it with your request for help."},
         InstallErrorAnswer::Close},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the file cannot be undone in this loop, which is why the case without a
        // download folder has to run last; the report then goes to home.
        if (!c.withDownloads)
            std::filesystem::remove(root / "config" / "user-dirs.dirs");
        fails = c.fails;
        folders.clear();
        std::vector<std::string> shown;
        std::string title;
        // From Back to setup, Right moves to Save a report. With a warning, Install anyway sits in
        // between, so two moves are needed.
        afterNextDialog([&c] {
            for (int i = 0; i < c.moves; ++i)
                pushKey(SDLK_RIGHT);
            pushKey(SDLK_RETURN);
        });
        afterNextDialog([&] {
            // The box that says where, read when it is drawn; its OK leads back to the
            // error box.
            state().mousePosition = [&] {
                if (state().box && state().box->buttons.size() == 1) {
                    title = state().box->title;
                    shown = state().box->lines;
                }
                return m_mouse;
            };
            pushKey(SDLK_RETURN);
            // After the "saved" box's OK the error box is back, and this key answers it.
            c.afterSaving();
        });
        EXPECT_EQ(showInstallErrorOffering(m_window, "Extraction failed: the drive went away.", c.warning), c.answer);
        // The writer is called exactly once per case, with the folder the report should go to.
        EXPECT_EQ(folders, std::vector<std::filesystem::path>{c.folder});
        EXPECT_EQ(title, "Support report");
        EXPECT_EQ(shown, c.shown);
    }
    std::filesystem::remove_all(root);
}

TEST_F(SoftwareWindowTest, OnceBothAreChosenTheStatusSaysWhatTheDiscIs)
{
    // The noter names a recognised image and returns nullopt for anything else.
    setImageNoter(m_window, [](const std::filesystem::path& file) -> std::optional<std::string> {
        if (file == "/discs/usa.iso")
            return "Mobrik USA Rev. 1";
        return std::nullopt;
    });
    const struct {
        std::string disc;
        std::string folder;
        std::string status;
    } cases[] = {
        {"/discs/usa.iso", "", "Choose your disc image and where to install"},
        {"/discs/usa.iso", "/games/mobrik", "Disc: Mobrik USA Rev. 1"},
        {"/discs/notes.txt", "/games/mobrik", "That file is not an image of Mobrik"},
    };
    // The disc is chosen by its Browse while the folder is set directly. The disc's description
    // appears only once both are chosen, and a file that is not recognised gets its own message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disc + " into " + c.folder);
        state().discImageText.clear();
        state().installFolderText = c.folder;
        pushClick(DISC_BROWSE.x, DISC_BROWSE.y);
        afterNextDialog([] { pushQuit(); });
        std::string disc;
        std::string folder;
        EXPECT_FALSE(runSetupScreen(m_window, [&] { return c.disc; }, {}, disc, folder));
        EXPECT_EQ(state().status, c.status);
        // Back to setup with both kept tells the same at once.
        pushQuit();
        // Re-entering setup with both paths kept computes the same status right away.
        EXPECT_FALSE(runSetupScreen(m_window, {}, {}, disc, folder));
        EXPECT_EQ(state().status, c.status);
    }
}

TEST_F(SoftwareWindowTest, AControllersBrowseOpensTheWindowsChooserAndKeysTheDialog)
{
    bool inWindowForDisc = false;
    // Starts true, so a false result shows that the check ran for the folder.
    bool inWindowForFolder = true;
    const BrowseCallback browseDisc = [&] {
        inWindowForDisc = choosesInWindow(m_window);
        return std::string("/discs/mobrik.iso");
    };
    const BrowseCallback browseFolder = [&] {
        inWindowForFolder = choosesInWindow(m_window);
        return std::string("/games/mobrik");
    };
    // A controller press on the focused disc Browse opens the chooser in the window, while the key
    // that presses the folder's Browse does not.
    pushPad(SDL_CONTROLLER_BUTTON_A);                   // the disc's Browse
    afterNextDialog([] { pushKey(SDLK_RETURN); });      // the folder's, by key
    afterNextDialog([] { pushQuit(); });
    std::string disc;
    std::string folder;
    EXPECT_FALSE(runSetupScreen(m_window, browseDisc, browseFolder, disc, folder));
    EXPECT_TRUE(inWindowForDisc);
    EXPECT_FALSE(inWindowForFolder);
}

TEST_F(SoftwareWindowTest, TheFinishedInstallIsNotInstallingAndGameModeHasNoF1Hint)
{
    // Counts hint-coloured pixels over 58 cells 6 pixels wide at scale 1, starting at column 45,
    // on rows 279 to 285.
    const auto hintPixels = [this] {
        int count = 0;
        for (int y = 279; y < 279 + 7; ++y) {
            for (int x = 45; x < 45 + 6 * 58; ++x)
                count += rgb(x, y) == HINT_TEXT ? 1 : 0;
        }
        return count;
    };
    // Takes every pixel of the Install button's area, columns 265 to 494 and rows 300 to 353, to
    // tell its label apart before and after completion.
    const auto installLabel = [this] {
        std::vector<std::uint32_t> pixels;
        for (int y = 300; y < 354; ++y) {
            for (int x = 265; x < 495; ++x)
                pixels.push_back(rgb(x, y));
        }
        return pixels;
    };
    // At 100% the install is still running, so the button reads Installing and the hint is shown.
    showProgress(m_window, 100, "Installing the launcher and game", "Finishing");
    drawInstallerWindow(m_window);
    const std::vector<std::uint32_t> installing = installLabel();
    EXPECT_GT(hintPixels(), 0);

    state().gameMode = true; // the box is drawn in the window
    afterNextDialog([] { pushKey(SDLK_RETURN); });
    // Completion changes the button under the box, and game mode leaves out the F1 hint.
    showInstallComplete(m_window, "/games/mobrik", true);
    drawInstallerWindow(m_window);
    EXPECT_NE(installLabel(), installing) << "the button under the box still reads Installing";
    EXPECT_EQ(hintPixels(), 0) << "no F1 to press in game mode";
}

TEST(CompletionMessage, TellsWhetherTheGameStartsAndWhereToFindItAgain)
{
    const std::string folder = "Open Gravik is installed in:\n/games/mobrik\n\n";
    const std::string f1 = "F1 opens graphics, controls and gameplay settings.\n";
    const std::string again = "Run gravik-launcher from this folder to play again.";
    const std::string menu =
        "To play again, choose Mobrik in your applications menu, or run gravik-launcher from this folder.";
    const std::string starts = "\n\nThe game will start now.";
    const struct {
        bool gameStartsNext;
        bool inMenu;
        bool gameMode;
        std::string message;
    } cases[] = {
        {true, false, false, folder + f1 + again + starts},
        {false, false, false, folder + f1 + again},
        {true, true, false, folder + f1 + menu + starts},
        {true, true, true, folder + menu + starts},
    };
    // The F1 line is dropped in game mode. The menu wording replaces "run from this folder" when
    // the game is in the menu, and the start line is added only when the game starts next.
    for (const auto& c : cases)
        EXPECT_EQ(completionMessage("/games/mobrik", c.gameStartsNext, c.inMenu, c.gameMode), c.message);
}

} // namespace
} // namespace gravik
