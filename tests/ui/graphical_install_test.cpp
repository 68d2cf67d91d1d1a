// Graphical installs from the package as players receive it: the real launcher
// and its window on a private Xvfb, clicked with xdotool; a stand-in zenity gives
// the player's answers and the package's stand-in game is started at the end.

#include "tests/support/background_program.h"
#include "tests/support/convert_test_support.h"
#include "tests/support/desktop_entry.h"
#include "tests/support/steam_vdf.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"
#include "tests/ui/glyph_art.h"
#include "tests/ui/installer_clicks.h"
#include "ui/box_text.h"
#include "ui/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace gravik {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

using test::INSTALL;
using test::INSTALLER_TITLE;

constexpr auto WINDOW_TIMEOUT = 20s;
constexpr std::uint32_t PROGRESS_TRACK_RGB = 0x243246;
constexpr auto RUN_TIMEOUT = 60s;
const fs::path PACKAGES = GRAVIK_PACKAGE_DIR;
const fs::path SCREENSHOTS = fs::path(GRAVIK_BINARY_DIR) / "screenshots";

class GraphicalInstallTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        m_package = dir() / "package";
        fs::copy(PACKAGES / "open-gravik", m_package, fs::copy_options::recursive);
        m_disc = dir() / "discs" / "mobrik-usa.iso";
        m_folder = dir() / "games" / "mobrik";
        fs::create_directories(m_disc.parent_path());
        fs::create_directories(m_folder);
        fs::create_directories(dir() / "home");

        // The player's answers: the disc for a file chooser, the folder for a folder chooser.
        const fs::path bin = dir() / "bin";
        fs::create_directories(bin);
        test::writeFile(bin / "zenity", "#!/bin/sh\n"
                                        "for argument in \"$@\"; do\n"
                                        "  [ \"$argument\" = --directory ] && { echo '" +
                                            m_folder.string() +
                                            "'; exit 0; }\n"
                                            "done\n"
                                            "echo '" +
                                            m_disc.string() + "'\n");
        fs::permissions(bin / "zenity", fs::perms::owner_all);
    }

    // The launcher's environment: a desktop session on `display` (none when empty).
    std::vector<std::string> environment(const std::string& display) const
    {
        std::vector<std::string> variables = test::desktopEnvironment(dir(), display);
        variables.push_back("SDL_VIDEO_X11_WMCLASS");
        return variables;
    }

    // The line naming the log of the last run, which ends every failure.
    std::string logLine() const { return test::logLine(dir() / "home" / ".local" / "state"); }
    // The same as the error boxes show it, below their message.
    std::string logText() const
    {
        const std::string line = logLine();
        return line.empty() ? line : line.substr(0, line.size() - 1);
    }

    void startLauncher(test::BackgroundProgram& launcher, const std::string& display, bool onTerminal = false,
                       const std::vector<std::string>& arguments = {})
    {
        std::vector<std::string> argv = {(m_package / "gravik-launcher").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string error;
        ASSERT_TRUE(launcher.start(argv, environment(display), dir(), onTerminal, error)) << error;
    }

    // The installer window the launcher opened, in `window`; fails the test without one.
    void findInstallerWindow(const std::string& display, const test::BackgroundProgram& launcher,
                             std::string& window)
    {
        const auto windows = test::waitForWindows(display, INSTALLER_TITLE, 1, WINDOW_TIMEOUT);
        ASSERT_EQ(windows.size(), 1u) << "no installer window; launcher said: " << launcher.err();
        window = windows.front();
    }

    // Browse for the disc, Browse for the folder, then Install, as a player clicks them;
    // a click that misses leaves a screenshot named `failedClick`.
    void chooseBothAndInstall(const std::string& display, const std::string& window, const std::string& failedClick)
    {
        const fs::path shot = SCREENSHOTS / failedClick;
        ASSERT_NO_FATAL_FAILURE(test::clickButton(display, window, test::DISC_BROWSE, shot));
        ASSERT_NO_FATAL_FAILURE(test::clickButton(display, window, test::FOLDER_BROWSE, shot));
        ASSERT_NO_FATAL_FAILURE(test::clickButton(display, window, INSTALL, shot));
    }

    // Waits for a window named `name` other than `besides`.
    std::string waitForBox(const std::string& display, const std::string& name, const std::string& besides)
    {
        std::string box;
        test::waitFor(
            [&] {
                for (const std::string& id : test::visibleWindows(display, name)) {
                    if (id != besides)
                        box = id;
                }
                return !box.empty();
            },
            WINDOW_TIMEOUT);
        return box;
    }

    // The launcher's run to its end: the stand-in game started in the folder.
    void expectGameStarted(test::BackgroundProgram& launcher) { expectGameStarted(launcher, m_folder); }
    void expectGameStarted(test::BackgroundProgram& launcher, const fs::path& folder)
    {
        const std::optional<int> status = launcher.wait(RUN_TIMEOUT);
        ASSERT_TRUE(status.has_value()) << "the launcher did not end";
        EXPECT_EQ(*status, 0) << launcher.err();
        EXPECT_NE(launcher.out().find("Stand-in of the game started in \"" + folder.string() +
                                      "\": game code GKQE01"),
                  std::string::npos)
            << launcher.out();
    }

    // A Wayland compositor nested in Xvfb, which gives it an input seat; its output
    // 1000x710 at the scale given (where weston puts the window with its title bar in
    // sight), its socket in a runtime folder of its own. Its GL renderer (software GL
    // here) at times shows a new window black for good; the pixman one does not.
    void startWeston(const test::XvfbServer& server, test::BackgroundProgram& weston, int scale)
    {
        m_runtime = dir() / ("runtime-" + std::to_string(scale));
        const fs::path& runtime = m_runtime;
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        const fs::path westonOutput = runtime / "output";
        fs::create_directories(westonOutput);
        // No zoom as windows appear, which would catch them half drawn, and no panel
        // over the top of the output.
        const fs::path config = runtime / "weston.ini";
        test::writeFile(config, "[shell]\nanimation=none\nstartup-animation=none\nclose-animation=none\n"
                                "panel-position=none\n");
        std::string error;
        ASSERT_TRUE(weston.start({"/usr/bin/weston", "--backend=x11-backend.so", "--socket=wayland-gravik",
                                  "--config=" + config.string(), "--width=1000", "--height=710",
                                  "--scale=" + std::to_string(scale), "--use-pixman"},
                                 {"DISPLAY=" + server.display(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                  "WAYLAND_DISPLAY"},
                                 westonOutput, false, error))
            << error;
        ASSERT_TRUE(test::waitFor([&] { return fs::exists(runtime / "wayland-gravik"); }, WINDOW_TIMEOUT))
            << "weston did not start: " << weston.err();
    }

    // A Wayland-only session on that weston, with no plugin folder of the player's own.
    std::vector<std::string> waylandEnvironment() const
    {
        std::vector<std::string> environment;
        for (const std::string& setting : this->environment("")) {
            if (setting.rfind("XDG_RUNTIME_DIR=", 0) != 0 && setting != "WAYLAND_DISPLAY")
                environment.push_back(setting);
        }
        environment.insert(environment.end(), {"WAYLAND_DISPLAY=wayland-gravik",
                                               "XDG_RUNTIME_DIR=" + m_runtime.string(),
                                               "LIBDECOR_PLUGIN_DIR"});
        return environment;
    }

    void pressKey(const std::string& display, const std::string& window, const std::string& key)
    {
        // There is no window manager to give the box the keyboard.
        test::xdotool(display, {"windowfocus", "--sync", window});
        test::xdotool(display, {"key", key});
    }

    // Every dialog program and terminal the launcher could start by name, each noting
    // its start in the file returned; PATH is made to hold nothing else (see
    // startInGameMode).
    fs::path recordProgramStarts()
    {
        const fs::path started = dir() / "programs-started";
        for (const char* name : {"zenity", "kdialog", "x-terminal-emulator", "gnome-terminal", "konsole",
                                 "xfce4-terminal", "mate-terminal", "lxterminal", "xterm"}) {
            test::writeFile(dir() / "bin" / name,
                            "#!/bin/sh\necho \"$0 $*\" >> '" + started.string() + "'\nexit 1\n");
            fs::permissions(dir() / "bin" / name, fs::perms::owner_all);
        }
        return started;
    }

    // The launcher in a handheld's game mode on `display` (a 1280x800 screen), with a
    // virtual controller; returns once the window fills the screen and the first
    // press has shown the focus ring on the disc's Browse.
    void startInGameMode(test::BackgroundProgram& launcher, const std::string& display)
    {
        m_display = display;
        m_presses = dir() / "presses";
        test::writeFile(m_presses, "");
        std::vector<std::string> environment = this->environment(display);
        for (std::string& setting : environment) {
            if (setting.starts_with("PATH="))
                setting = "PATH=" + (dir() / "bin").string();
        }
        // The package's starter scripts find their folder with these.
        for (const char* tool : {"dirname", "readlink"}) {
            if (!fs::exists(dir() / "bin" / tool))
                fs::create_symlink(fs::path("/usr/bin") / tool, dir() / "bin" / tool);
        }
        environment.push_back("XDG_CURRENT_DESKTOP=gamescope");
        environment.push_back("LD_PRELOAD="s + GRAVIK_TEST_PAD_PATH);
        environment.push_back("GRAVIK_TEST_PAD_FILE=" + m_presses.string());
        std::string error;
        ASSERT_TRUE(launcher.start({(m_package / "gravik-launcher").string()}, environment, dir(), false, error))
            << error;
        // SDL makes a full-screen window anew for its renderer: the one that counts is
        // the one drawn in (its header band at the top).
        ASSERT_TRUE(test::waitFor(
            [&] {
                const std::vector<std::string> ids = test::visibleWindows(display, INSTALLER_TITLE);
                m_window = ids.empty() ? std::string() : ids.front();
                std::uint32_t header = 0;
                return !m_window.empty() && test::windowPixel(display, m_window, 640, 60, header) &&
                       header == 0x182a4b && test::windowSize(display, m_window) == "1280x800";
            },
            WINDOW_TIMEOUT))
            << "no window filling the screen; launcher said: " << launcher.err();
        test::xdotool(display, {"windowfocus", "--sync", m_window});
        m_panel = at({300, 100, 0, 0});

        bool ringShown = false;
        for (int attempt = 0; attempt < 10 && !ringShown; ++attempt) {
            press("down");
            ringShown = shows(at(test::DISC_BROWSE_RING), test::FOCUS_RING_RGB, 2s);
        }
        ASSERT_TRUE(ringShown) << "launcher said: " << launcher.err();
    }

    // The layout's 760 by 430 pixels on the game-mode screen: scaled to fit, centred
    // (1.684 times, from y 38).
    static constexpr double SCALE = std::min(800.0 / 430, 1280.0 / 760);
    static constexpr double LEFT = (1280 - 760 * SCALE) / 2;
    static constexpr double TOP = (800 - 430 * SCALE) / 2;

    // A point of the layout on the screen, in the middle of its layout pixel.
    static test::Button at(const test::Button& point)
    {
        return test::Button{static_cast<int>(LEFT + (point.x + 0.5) * SCALE),
                            static_cast<int>(TOP + (point.y + 0.5) * SCALE), 0, 0};
    }
    // The screen's pixel at a point of the layout.
    static std::uint32_t layoutPixel(const test::ScreenPixels& screen, double x, double y)
    {
        return screen.at(LEFT + x * SCALE, TOP + y * SCALE);
    }

    // A line a layout pixel wide lands on one or two screen pixels, as the renderer
    // rounds: any pixel within two of the point counts.
    bool shows(const test::Button& point, std::uint32_t rgb, std::chrono::milliseconds timeout) const
    {
        return test::waitFor(
            [&] {
                for (int x = point.x - 2; x <= point.x + 2; ++x) {
                    std::uint32_t shown = 0;
                    if (test::windowPixel(m_display, m_window, x, point.y, shown) && shown == rgb)
                        return true;
                }
                return false;
            },
            timeout);
    }

    void press(const std::string& button) const { std::ofstream(m_presses, std::ios::app) << button << "\n"; }

    fs::path m_package;
    fs::path m_disc;
    fs::path m_folder;
    // The game-mode run's screen, window and controller, and a point inside a box or
    // chooser clear of its text.
    std::string m_display;
    std::string m_window;
    fs::path m_presses;
    test::Button m_panel{};
    fs::path m_runtime; // of the nested Wayland compositor
};

TEST_F(GraphicalInstallTest, BackToSetupAfterAFailedCheckThenInstallAndStartTheGame)
{
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const std::string& display = server.display();

    // A damaged dump: the header still names the disc, the digest does not match.
    test::writeImage(sample::sampleDisc(sample::Region::Usa), m_disc);
    {
        std::fstream image(m_disc, std::ios::in | std::ios::out | std::ios::binary);
        image.seekp(static_cast<std::streamoff>(fs::file_size(m_disc) / 2));
        image.put('\x5a');
    }

    test::BackgroundProgram launcher;
    startLauncher(launcher, display);
    std::string mainWindow;
    ASSERT_NO_FATAL_FAILURE(findInstallerWindow(display, launcher, mainWindow));
    // The class a taskbar matches against the menu entry's name, not the loader's file name.
    EXPECT_EQ(test::windowClass(display, mainWindow), "open-gravik-mobrik open-gravik-mobrik");
    const fs::path failedClick = SCREENSHOTS / "install-failed-click.png";
    ASSERT_NO_FATAL_FAILURE(test::clickButton(display, mainWindow, test::DISC_BROWSE, failedClick));
    ASSERT_NO_FATAL_FAILURE(test::clickButton(display, mainWindow, test::FOLDER_BROWSE, failedClick));
    // Install is enabled, and so takes the hover fill, only once both answers are in.
    ASSERT_NO_FATAL_FAILURE(test::clickButton(display, mainWindow, INSTALL, failedClick));

    const std::string errorBox = waitForBox(display, INSTALLER_TITLE, mainWindow);
    ASSERT_FALSE(errorBox.empty()) << "no error box; launcher said: " << launcher.err();
    EXPECT_TRUE(test::saveScreenshot(display, SCREENSHOTS / "install-check-failed.png"));
    test::writeImage(sample::sampleDisc(sample::Region::Usa), m_disc); // the player fixes the dump
    pressKey(display, errorBox, "Return");                             // "Back to setup"
    ASSERT_TRUE(test::waitFor([&] { return test::visibleWindows(display, INSTALLER_TITLE).size() == 1; },
                              WINDOW_TIMEOUT));

    // The setup screen keeps both paths, so Install alone starts the second attempt.
    // The pointer leaves first, so that the hover fill shows the new setup screen.
    ASSERT_TRUE(test::leaveButtons(display, mainWindow));
    ASSERT_NO_FATAL_FAILURE(test::clickButton(display, mainWindow, INSTALL, failedClick));
    const std::string completeBox = waitForBox(display, "Installation complete", mainWindow);
    ASSERT_FALSE(completeBox.empty()) << "no completion box; launcher said: " << launcher.err();
    std::uint32_t bar = 0;
    EXPECT_TRUE(test::windowPixel(display, mainWindow, 100, 378, bar)); // left of the box
    EXPECT_EQ(bar, test::ACCENT_RGB) << "the progress bar is full behind the completion box";
    EXPECT_TRUE(test::saveScreenshot(display, SCREENSHOTS / "install-complete.png"));
    pressKey(display, completeBox, "Return");

    const std::optional<int> status = launcher.wait(RUN_TIMEOUT);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end";
    EXPECT_EQ(*status, 0) << launcher.err();
    EXPECT_EQ(launcher.err(), "") << "with the window, failures are shown only in the error box";
    const std::string out = launcher.out();
    EXPECT_NE(out.find("Stand-in of the game started in \"" + m_folder.string() + "\": game code GKQE01"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Checking the image"), std::string::npos) << "the window shows the check";
    EXPECT_TRUE(test::visibleWindows(display, INSTALLER_TITLE).empty()) << "the window is gone before the game starts";

    // The folder came from the setup screen, so the game is in the desktop's menu.
    const fs::path data = dir() / "home" / ".local" / "share";
    const auto keys = test::readDesktopEntry(test::readFile(data / "applications" / "open-gravik-mobrik.desktop"));
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(test::splitExec(keys->at("Exec")), std::vector<std::string>{(m_folder / "gravik-launcher").string()});
    EXPECT_EQ(keys->at("Path"), m_folder.string());
    EXPECT_TRUE(fs::is_regular_file(data / "icons" / "hicolor" / "64x64" / "apps" / "open-gravik-mobrik.png"));
}

TEST_F(GraphicalInstallTest, TheTerminalsLanguageQuestionMovesIntoTheWindowOnAKey)
{
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const std::string& display = server.display();
    test::writeImage(sample::sampleDisc(sample::Region::Europe), m_disc);

    // Started from a terminal: the terminal asks which language.
    test::BackgroundProgram launcher;
    startLauncher(launcher, display, true);
    std::string mainWindow;
    ASSERT_NO_FATAL_FAILURE(findInstallerWindow(display, launcher, mainWindow));
    ASSERT_NO_FATAL_FAILURE(chooseBothAndInstall(display, mainWindow, "terminal-question-failed-click.png"));
    const std::string prompt = "Which one do you want to play in? [1]: ";
    ASSERT_TRUE(test::waitFor([&] { return launcher.out().ends_with(prompt); }, RUN_TIMEOUT))
        << "no question on the terminal; launcher said: " << launcher.out() << launcher.err();

    // While the terminal waits, the window answers its desktop, and the moving block
    // of its bar shows it at work.
    ASSERT_TRUE(test::pingWindow(display, mainWindow, 5s)) << "the window froze";
    const auto barShows = [&](std::uint32_t rgb) {
        return test::waitFor(
            [&] {
                std::uint32_t shown = 0;
                return test::windowPixel(display, mainWindow, 400, 378, shown) && shown == rgb;
            },
            10s);
    };
    EXPECT_TRUE(barShows(test::ACCENT_RGB) && barShows(PROGRESS_TRACK_RGB))
        << "the window is not drawn while the terminal asks";
    EXPECT_TRUE(test::saveScreenshot(display, SCREENSHOTS / "installer-terminal-question.png"));

    // A key in the window takes the question there, and the terminal says so.
    test::xdotool(display, {"windowfocus", "--sync", mainWindow});
    test::xdotool(display, {"key", "--window", mainWindow, "Down"});
    ASSERT_TRUE(test::waitFor(
        [&] {
            std::uint32_t shown = 0;
            return test::windowPixel(display, mainWindow, 42, 100, shown) && shown == test::BOX_PANEL_RGB;
        },
        WINDOW_TIMEOUT))
        << "no language question in the window; launcher said: " << launcher.err();
    EXPECT_TRUE(launcher.out().ends_with(prompt + "\nThe installer window asks this now.\n")) << launcher.out();
    EXPECT_TRUE(test::saveScreenshot(display, SCREENSHOTS / "installer-language-in-window.png"));
    // The first row is focused: Down moves to Deutsch, Return takes it.
    test::xdotool(display, {"key", "--window", mainWindow, "Down"});
    test::xdotool(display, {"key", "--window", mainWindow, "Return"});

    const std::string completeBox = waitForBox(display, "Installation complete", mainWindow);
    ASSERT_FALSE(completeBox.empty()) << "no completion box; launcher said: " << launcher.err();
    pressKey(display, completeBox, "Return");
    const std::optional<int> status = launcher.wait(RUN_TIMEOUT);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end";
    EXPECT_EQ(*status, 0) << launcher.err();
    EXPECT_NE(launcher.out().find("Language: Deutsch"), std::string::npos) << launcher.out();
}

TEST_F(GraphicalInstallTest, ADamagedDumpCanBeInstalledAnywayFromTheBox)
{
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const std::string& display = server.display();
    // A damaged dump: the header still names the disc, the digest does not match.
    test::writeImage(sample::sampleDisc(sample::Region::Usa), m_disc);
    {
        std::fstream image(m_disc, std::ios::in | std::ios::out | std::ios::binary);
        image.seekp(static_cast<std::streamoff>(fs::file_size(m_disc) / 2));
        image.put('\x5a');
    }

    // The mouse chooses, zenity answers; a controller is plugged in, so the boxes are
    // drawn in the window.
    const fs::path presses = dir() / "presses";
    test::writeFile(presses, "");
    std::vector<std::string> environment = this->environment(display);
    environment.push_back("LD_PRELOAD="s + GRAVIK_TEST_PAD_PATH);
    environment.push_back("GRAVIK_TEST_PAD_FILE=" + presses.string());
    test::BackgroundProgram launcher;
    ASSERT_TRUE(launcher.start({(m_package / "gravik-launcher").string()}, environment, dir(), false, error)) << error;
    std::string mainWindow;
    ASSERT_NO_FATAL_FAILURE(findInstallerWindow(display, launcher, mainWindow));
    ASSERT_NO_FATAL_FAILURE(chooseBothAndInstall(display, mainWindow, "install-anyway-failed-click.png"));

    // The box's three buttons: Close, Back to setup (focused), Install anyway.
    const auto installAnywayShown = [&] {
        std::uint32_t panel = 0;
        std::uint32_t button = 0;
        return test::windowPixel(display, mainWindow, 42, 100, panel) && panel == test::BOX_PANEL_RGB &&
               test::windowPixel(display, mainWindow, 65, 340, button) && button == test::BUTTON_FILL_RGB;
    };
    ASSERT_TRUE(test::waitFor(installAnywayShown, RUN_TIMEOUT))
        << "no box offering Install anyway; launcher said: " << launcher.err();
    EXPECT_TRUE(test::saveScreenshot(display, SCREENSHOTS / "installer-install-anyway.png"));
    test::xdotool(display, {"windowfocus", "--sync", mainWindow});
    const auto press = [&](const std::string& button) {
        std::ofstream(presses, std::ios::app) << button << "\n";
    };
    // The window takes the focus a moment after it is given; until the ring moves to
    // Install anyway, the press goes again.
    // The third of four buttons: Close, Back to setup, Install anyway, Save a report.
    const test::Button anywayRing{387, 356, 0, 0};
    bool moved = false;
    for (int attempt = 0; attempt < 10 && !moved; ++attempt) {
        press("right");
        moved = test::waitForRing(display, mainWindow, anywayRing, 2s);
    }
    ASSERT_TRUE(moved) << "launcher said: " << launcher.err();
    press("a");

    // Installed without the check: the completion box, then the game.
    ASSERT_TRUE(test::waitFor(
        [&] {
            std::uint32_t panel = 0;
            std::uint32_t button = 0;
            return test::windowPixel(display, mainWindow, 42, 100, panel) && panel == test::BOX_PANEL_RGB &&
                   test::windowPixel(display, mainWindow, 65, 340, button) && button == test::BOX_PANEL_RGB;
        },
        RUN_TIMEOUT))
        << "no completion box; launcher said: " << launcher.err();
    press("a");
    expectGameStarted(launcher);
    EXPECT_EQ(launcher.err(), "");
}

TEST_F(GraphicalInstallTest, WithoutCoreFontsZenityOffersInstallAnywayAndTheMenuEntryIsNamed)
{
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start({"-fp", "built-ins"}, error)) << error;
    const std::string& display = server.display();
    test::writeImage(sample::sampleDisc(sample::Region::Usa), m_disc);
    {
        std::fstream image(m_disc, std::ios::in | std::ios::out | std::ios::binary);
        image.seekp(static_cast<std::streamoff>(fs::file_size(m_disc) / 2));
        image.put('\x5a');
    }
    // zenity takes the extra button of the error box, as a player would, and records
    // each box it shows.
    const fs::path boxes = dir() / "boxes";
    fs::create_directories(boxes);
    test::writeFile(dir() / "bin" / "zenity",
                    "#!/bin/sh\n"
                    "case \"$1\" in --question|--info)\n"
                    "  for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + boxes.string() + "'/\"${1#--}\"\n"
                    "  [ \"$1\" = --question ] && { echo 'Install anyway'; exit 1; }\n"
                    "  exit 0;;\n"
                    "esac\n"
                    "for argument in \"$@\"; do\n"
                    "  [ \"$argument\" = --directory ] && { echo '" + m_folder.string() + "'; exit 0; }\n"
                    "done\n"
                    "echo '" + m_disc.string() + "'\n");

    test::BackgroundProgram launcher;
    startLauncher(launcher, display);
    std::string mainWindow;
    ASSERT_NO_FATAL_FAILURE(findInstallerWindow(display, launcher, mainWindow));
    ASSERT_NO_FATAL_FAILURE(chooseBothAndInstall(display, mainWindow, "install-anyway-failed-click.png"));
    expectGameStarted(launcher);

    const std::string question = test::readFile(boxes / "question");
    EXPECT_EQ(question.find("--skip-verify"), std::string::npos) << question;
    EXPECT_NE(question.find("before installing.\n\n" + boxText(logText()) +
                            "\n\nInstall anyway skips this check: a damaged copy may make the game fail.\0"s),
              std::string::npos)
        << question;
    EXPECT_TRUE(question.ends_with("\0--extra-button=Install anyway\0--extra-button=Save a report\0"s)) << question;
    // The folder came from the setup screen, so the menu has the game, and the box says so.
    EXPECT_EQ(test::readFile(boxes / "info"),
              "--info\0--title=Installation complete\0--text="s +
                  boxText("Open Gravik is installed in:\n" + m_folder.string() +
                          "\n\nF1 opens graphics, controls and gameplay settings.\nTo play again, choose Mobrik in "
                          "your applications menu, or run gravik-launcher from this folder.\n\nThe game will start "
                          "now.") +
                  "\0--no-wrap\0--no-markup\0"s);

    // The console keeps the option's words.
    const test::RunResult console = test::runProgram(
        {(m_package / "gravik-launcher").string(), "--rom", m_disc.string(), "--install-dir",
         (dir() / "console").string()},
        environment(""), dir());
    EXPECT_EQ(console.status, 1);
    EXPECT_TRUE(console.err.ends_with("simply differs from the reference one, --skip-verify skips this check.\n" + logLine()))
        << console.err;
}

TEST_F(GraphicalInstallTest, ClosingTheWindowDuringTheInstallAsksAndStopsCleanly)
{
    // Without X core fonts the question is asked through zenity, whose arguments show
    // its text; the stand-in answers "Stop".
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start({"-fp", "built-ins"}, error)) << error;
    const std::string& display = server.display();
    // Large enough to be caught while its movie is written and read back, which on a
    // fast disk takes a fraction of a second for every hundred MiB.
    sample::Tree tree;
    tree.files = {{"dataDir/parms/gamePrms.bin", 4096, 1}, {"dataDir/movie/intro.mov", 256ull << 20, 2}};
    test::writeImage(sample::layoutDisc(tree, "GKQE01", 1), m_disc);
    const fs::path question = dir() / "question";
    test::writeFile(dir() / "bin" / "zenity",
                    "#!/bin/sh\n"
                    "if [ \"$1\" = --question ]; then\n"
                    "  for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + question.string() + "'\n"
                    "  exit 0\n"
                    "fi\n"
                    "for argument in \"$@\"; do\n"
                    "  [ \"$argument\" = --directory ] && { echo '" + m_folder.string() + "'; exit 0; }\n"
                    "done\n"
                    "echo '" + m_disc.string() + "'\n");

    test::BackgroundProgram launcher;
    // Not the image's digest: the check is skipped.
    startLauncher(launcher, display, false, {"--skip-verify"});
    std::string mainWindow;
    ASSERT_NO_FATAL_FAILURE(findInstallerWindow(display, launcher, mainWindow));
    ASSERT_NO_FATAL_FAILURE(chooseBothAndInstall(display, mainWindow, "close-during-install-failed-click.png"));

    // Stopped while the movie is written, so that the close arrives mid-install.
    const pid_t pid = launcher.pid();
    const fs::path movie = m_folder / ("assets.partial." + std::to_string(pid)) / "dataDir" / "movie" / "intro.mov";
    // Looked for every millisecond rather than at the usual pace, so that the stop comes
    // early in the movie's write.
    const auto deadline = std::chrono::steady_clock::now() + RUN_TIMEOUT;
    while (!fs::exists(movie) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(fs::exists(movie)) << launcher.out() << launcher.err();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(test::waitFor(
        [&] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            return line.find(") T ") != std::string::npos;
        },
        WINDOW_TIMEOUT));
    ASSERT_FALSE(fs::exists(m_folder / "assets")) << "the install ended before the launcher stopped";
    EXPECT_TRUE(test::closeWindow(display, mainWindow));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);

    const std::optional<int> status = launcher.wait(RUN_TIMEOUT);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(launcher.err(), "Installation interrupted.\n" + logLine());
    std::string left;
    for (const auto& entry : fs::recursive_directory_iterator(m_folder))
        left += entry.path().string() + "\n";
    EXPECT_EQ(left, "") << "something was left behind";
    EXPECT_EQ(test::readFile(question),
              "--question\0--title=Open Gravik Installer\0--text=Stop the installation? Nothing will be left "
              "behind.\0--ok-label=Stop\0--cancel-label=Cancel\0--default-cancel\0--no-wrap\0--no-markup\0"s);
}

TEST_F(GraphicalInstallTest, ASignalWhileTheCompletionBoxIsOpenEndsTheRun)
{
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const std::string& display = server.display();
    test::writeImage(sample::sampleDisc(sample::Region::Usa), m_disc);

    test::BackgroundProgram launcher;
    startLauncher(launcher, display);
    std::string mainWindow;
    ASSERT_NO_FATAL_FAILURE(findInstallerWindow(display, launcher, mainWindow));
    ASSERT_NO_FATAL_FAILURE(chooseBothAndInstall(display, mainWindow, "signal-at-completion-failed-click.png"));
    const std::string completeBox = waitForBox(display, "Installation complete", mainWindow);
    ASSERT_FALSE(completeBox.empty()) << "no completion box; launcher said: " << launcher.err();

    ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
    const std::optional<int> status = launcher.wait(WINDOW_TIMEOUT);
    ASSERT_TRUE(status.has_value()) << "the launcher waits on after the signal";
    EXPECT_EQ(*status, 128 + SIGTERM);
    EXPECT_EQ(launcher.out().find("Stand-in of the game started"), std::string::npos) << launcher.out();
    EXPECT_TRUE(fs::is_regular_file(m_folder / "gravik")) << "the install itself is whole";
}

TEST_F(GraphicalInstallTest, AWholeInstallWithTheKeyboardAlone)
{
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const std::string& display = server.display();
    test::writeImage(sample::sampleDisc(sample::Region::Usa), m_disc);
    // The player takes the folder the chooser opens in: the home folder. Its
    // arguments are recorded.
    const fs::path home = dir() / "home";
    const fs::path folderCall = dir() / "folder-call";
    test::writeFile(dir() / "bin" / "zenity", "#!/bin/sh\n"
                                              "for argument in \"$@\"; do\n"
                                              "  [ \"$argument\" = --directory ] && {\n"
                                              "    printf '%s\\n' \"$@\" > '" + folderCall.string() + "'\n"
                                              "    echo '" + home.string() + "'; exit 0; }\n"
                                              "done\n"
                                              "echo '" + m_disc.string() + "'\n");
    test::BackgroundProgram launcher;
    startLauncher(launcher, display);
    std::string mainWindow;
    ASSERT_NO_FATAL_FAILURE(findInstallerWindow(display, launcher, mainWindow));
    // No window manager here gives the window the keyboard.
    test::xdotool(display, {"windowfocus", "--sync", mainWindow});

    // Tab shows the focus on the disc's Browse; Return opens each chooser, and each
    // answer moves the focus on, so Return is all it takes from there.
    const struct {
        const char* key;
        test::Button ringAfter;
    } steps[] = {{"Tab", test::DISC_BROWSE_RING}, {"Return", test::FOLDER_BROWSE_RING}, {"Return", test::INSTALL_RING}};
    for (const auto& step : steps) {
        test::xdotool(display, {"key", "--window", mainWindow, step.key});
        ASSERT_TRUE(test::waitForRing(display, mainWindow, step.ringAfter))
            << "after " << step.key << "; launcher said: " << launcher.err();
    }
    EXPECT_TRUE(test::saveScreenshot(display, SCREENSHOTS / "installer-focus-ring.png"));
    test::xdotool(display, {"key", "--window", mainWindow, "Return"});

    const std::string completeBox = waitForBox(display, "Installation complete", mainWindow);
    ASSERT_FALSE(completeBox.empty()) << "no completion box; launcher said: " << launcher.err();
    pressKey(display, completeBox, "Return");
    // Never loose in the home folder: in a folder of its own there, which the setup
    // screen showed. The chooser opened where that folder will be.
    expectGameStarted(launcher, home / "Mobrik");
    EXPECT_FALSE(fs::exists(home / "assets"));
    EXPECT_EQ(test::readFile(folderCall), "--file-selection\n--directory\n--title=Open Gravik - Choose the install "
                                          "folder\n--filename=" + home.string() + "/\n");
}

TEST_F(GraphicalInstallTest, AWholeInstallWithAGameControllerAloneUsesTheWindowsOwnChoosers)
{
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const std::string& display = server.display();
    // The player's dump in Downloads, where the window's chooser looks first.
    const fs::path home = dir() / "home";
    fs::create_directories(home / "Downloads");
    test::writeImage(sample::sampleDisc(sample::Region::Usa), home / "Downloads" / "mobrik-usa.iso");
    // No dialog program reads a controller: none may be started.
    const fs::path started = recordProgramStarts();

    // A controller plugged into the launcher, pressed through a file of commands.
    const fs::path presses = dir() / "presses";
    test::writeFile(presses, "");
    std::vector<std::string> environment = this->environment(display);
    environment.push_back("LD_PRELOAD="s + GRAVIK_TEST_PAD_PATH);
    environment.push_back("GRAVIK_TEST_PAD_FILE=" + presses.string());
    test::BackgroundProgram launcher;
    ASSERT_TRUE(launcher.start({(m_package / "gravik-launcher").string()}, environment, dir(), false, error)) << error;
    std::string mainWindow;
    ASSERT_NO_FATAL_FAILURE(findInstallerWindow(display, launcher, mainWindow));
    // SDL passes a controller's buttons only to a program whose window has the
    // focus, which a window manager would give it.
    test::xdotool(display, {"windowfocus", "--sync", mainWindow});
    const auto press = [&](const std::string& button) {
        std::ofstream(presses, std::ios::app) << button << "\n";
    };
    const auto panelShown = [&](std::chrono::milliseconds timeout) {
        return test::waitFor(
            [&] {
                std::uint32_t shown = 0;
                return test::windowPixel(display, mainWindow, 42, 100, shown) && shown == test::BOX_PANEL_RGB;
            },
            timeout);
    };

    // The first press of the D-pad shows the focus, on the disc's Browse. The window
    // takes the focus a moment after it is given, and until then SDL drops the
    // buttons: the press goes again until the ring shows.
    bool ringShown = false;
    for (int attempt = 0; attempt < 10 && !ringShown; ++attempt) {
        press("down");
        ringShown = test::waitForRing(display, mainWindow, test::DISC_BROWSE_RING, 2s);
    }
    ASSERT_TRUE(ringShown) << "launcher said: " << launcher.err();
    // A on each Browse opens the window's chooser, whose first row (the dump found,
    // then the folder proposed) A takes; each answer moves the focus on.
    for (const test::Button& ringAfter : {test::FOLDER_BROWSE_RING, test::INSTALL_RING}) {
        press("a");
        ASSERT_TRUE(panelShown(WINDOW_TIMEOUT)) << "no chooser in the window; launcher said: " << launcher.err();
        press("a");
        ASSERT_TRUE(test::waitForRing(display, mainWindow, ringAfter)) << "launcher said: " << launcher.err();
    }
    press("a");

    // The completion box is drawn inside the window, and the south button takes it.
    ASSERT_TRUE(panelShown(RUN_TIMEOUT)) << "no completion box in the window; launcher said: " << launcher.err();
    EXPECT_TRUE(test::visibleWindows(display, "Installation complete").empty()) << "no separate box";
    EXPECT_TRUE(test::saveScreenshot(display, SCREENSHOTS / "installer-box-in-window.png"));
    press("a");
    expectGameStarted(launcher, home / "Mobrik");
    EXPECT_FALSE(fs::exists(started)) << "a dialog program was started: " << test::readFile(started);
}

TEST_F(GraphicalInstallTest, InGameModeTheWindowChoosesAndAsksItselfDrivenByAController)
{
    // A handheld's screen in its game mode.
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start({"-screen", "0", "1280x800x24"}, error)) << error;
    const std::string& display = server.display();

    // Images in three of the usual places; the newest is the player's dump. A newer
    // file named like an image holds none: listed first, A would take it.
    const fs::path home = dir() / "home";
    const auto put = [](const fs::path& file, const fs::path& from, int hoursOld) {
        fs::create_directories(file.parent_path());
        fs::copy_file(from, file);
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(hoursOld));
    };
    const fs::path usa = dir() / "usa.sample";
    const fs::path europe = dir() / "europe.sample";
    test::writeImage(sample::sampleDisc(sample::Region::Usa), usa);
    test::writeImage(sample::sampleDisc(sample::Region::Europe), europe);
    test::writeFile(dir() / "text", std::string(8192, 'x'));
    put(home / "Emulation" / "roms" / "gc" / "mobrik-usa.iso", usa, 1);
    put(home / "Downloads" / "Mobrik (Europe)", europe, 30);
    put(home / "Desktop" / "backup.gcm", usa, 50);
    put(home / "Downloads" / "mobrik-new.iso", dir() / "text", 0);

    const fs::path started = recordProgramStarts();
    test::BackgroundProgram launcher;
    ASSERT_NO_FATAL_FAILURE(startInGameMode(launcher, server.display()));

    // The disc chooser lists what it found, the newest first and focused: A takes it.
    press("a");
    ASSERT_TRUE(shows(m_panel, test::BOX_PANEL_RGB, WINDOW_TIMEOUT))
        << "no chooser; launcher said: " << launcher.err();
    EXPECT_TRUE(test::saveScreenshot(display, SCREENSHOTS / "installer-chooser-in-window.png"));
    press("a");
    ASSERT_TRUE(shows(at(test::FOLDER_BROWSE_RING), test::FOCUS_RING_RGB, WINDOW_TIMEOUT));
    // The folder chooser offers Mobrik in the home folder first.
    press("a");
    ASSERT_TRUE(shows(m_panel, test::BOX_PANEL_RGB, WINDOW_TIMEOUT));
    press("a");
    ASSERT_TRUE(shows(at(test::INSTALL_RING), test::FOCUS_RING_RGB, WINDOW_TIMEOUT));
    press("a");
    // The completion box, drawn in the window too.
    ASSERT_TRUE(shows(m_panel, test::BOX_PANEL_RGB, RUN_TIMEOUT)) << "launcher said: " << launcher.err();
    press("a");
    expectGameStarted(launcher, home / "Mobrik");
    EXPECT_FALSE(fs::exists(started)) << "another program was started: " << test::readFile(started);
    EXPECT_TRUE(test::visibleWindows(display, "Installation complete").empty());
}

TEST_F(GraphicalInstallTest, InGameModeTheDiscInTheDesktopsDownloadFolderIsListedByItsNameAndInstalled)
{
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start({"-screen", "0", "1280x800x24"}, error)) << error;
    const std::string& display = server.display();

    // A French desktop downloads to ~/Téléchargements; the dump there has the usual
    // good-dump tag in its name.
    const fs::path home = dir() / "home";
    const fs::path downloads = home / "T\xc3\xa9l\xc3\xa9" "chargements";
    fs::create_directories(downloads);
    fs::create_directories(home / ".config");
    test::writeFile(home / ".config" / "user-dirs.dirs",
                    "XDG_DOWNLOAD_DIR=\"$HOME/T\xc3\xa9l\xc3\xa9" "chargements\"\n");
    test::writeImage(sample::sampleDisc(sample::Region::Usa), downloads / "Mobrik (USA) [!].iso");

    const fs::path started = recordProgramStarts();
    test::BackgroundProgram launcher;
    ASSERT_NO_FATAL_FAILURE(startInGameMode(launcher, display));
    press("a");
    ASSERT_TRUE(shows(m_panel, test::BOX_PANEL_RGB, WINDOW_TIMEOUT))
        << "no chooser; launcher said: " << launcher.err();
    EXPECT_TRUE(test::saveScreenshot(display, SCREENSHOTS / "installer-chooser-user-dirs.png"));

    // The screen's pixels, to look at the fourth row (the image, the package folder,
    // the home folder, then the download folder): each character its glyph.
    test::ScreenPixels screen;
    ASSERT_TRUE(test::grabScreen(display, 1280, 800, dir() / "screen.rgb", screen));
    const std::string label = fitText(downloads.string() + "/", 640, 2);
    std::size_t cell = 0;
    for (std::size_t at = 0; at < label.size(); ++cell) {
        const auto lead = static_cast<unsigned char>(label[at]);
        const std::size_t length = lead < 0x80 ? 1 : 2;
        const std::string character = label.substr(at, length);
        at += length;
        const std::optional<Glyph> glyph = test::expectedGlyph(character);
        ASSERT_TRUE(glyph.has_value()) << character;
        for (int row = 0; row < 7; ++row) {
            for (int column = 0; column < 6; ++column) {
                // The middle of the glyph pixel's 2 by 2 square of the layout.
                const double x = 60 + 12 * static_cast<double>(cell) + 2 * column + 1;
                const double y = 140 + 3 * 20 + 2 * row + 1;
                const bool lit = column < 5 && ((*glyph)[static_cast<std::size_t>(row)] & (0x10 >> column)) != 0;
                EXPECT_EQ(layoutPixel(screen, x, y) == 0xaecbdd, lit)
                    << character << " of " << label << ": " << column << ", " << row;
            }
        }
    }

    // The image is first and focused: A takes it, and it is installed.
    press("a");
    ASSERT_TRUE(shows(at(test::FOLDER_BROWSE_RING), test::FOCUS_RING_RGB, WINDOW_TIMEOUT)) << launcher.err();
    press("a");
    ASSERT_TRUE(shows(m_panel, test::BOX_PANEL_RGB, WINDOW_TIMEOUT)) << launcher.err();
    press("a");
    ASSERT_TRUE(shows(at(test::INSTALL_RING), test::FOCUS_RING_RGB, WINDOW_TIMEOUT)) << launcher.err();
    press("a");
    ASSERT_TRUE(shows(m_panel, test::BOX_PANEL_RGB, RUN_TIMEOUT)) << "no completion box: " << launcher.err();
    press("a");
    expectGameStarted(launcher, home / "Mobrik");
    EXPECT_FALSE(fs::exists(started)) << "another program was started: " << test::readFile(started);
}

// The error box drawn in the window names the run's log below its message: each
// character of those lines is its glyph on the screen.
TEST_F(GraphicalInstallTest, InGameModeTheErrorBoxNamesTheLog)
{
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start({"-screen", "0", "1280x800x24"}, error)) << error;
    const std::string& display = server.display();
    // A European disc, and a package without its game: the install fails at once.
    const fs::path home = dir() / "home";
    fs::create_directories(home / "Downloads");
    test::writeImage(sample::sampleDisc(sample::Region::Europe), home / "Downloads" / "mobrik-europe.iso");
    fs::remove(m_package / "gravik-pal.real");

    test::BackgroundProgram launcher;
    ASSERT_NO_FATAL_FAILURE(startInGameMode(launcher, display));
    press("a");
    ASSERT_TRUE(shows(m_panel, test::BOX_PANEL_RGB, WINDOW_TIMEOUT)) << "no chooser: " << launcher.err();
    press("a");
    ASSERT_TRUE(shows(at(test::FOLDER_BROWSE_RING), test::FOCUS_RING_RGB, WINDOW_TIMEOUT)) << launcher.err();
    press("a");
    ASSERT_TRUE(shows(m_panel, test::BOX_PANEL_RGB, WINDOW_TIMEOUT)) << launcher.err();
    press("a");
    ASSERT_TRUE(shows(at(test::INSTALL_RING), test::FOCUS_RING_RGB, WINDOW_TIMEOUT)) << launcher.err();
    press("a");
    ASSERT_TRUE(shows(m_panel, test::BOX_PANEL_RGB, RUN_TIMEOUT)) << "no error box: " << launcher.err();
    ASSERT_FALSE(logText().empty());
    const std::string message =
        "This disc needs gravik-pal.real, but the package does not include it. Use a complete Open Gravik package.";
    // The log's lines below the message and an empty line, as the box wraps them.
    std::vector<std::string> lines;
    {
        std::istringstream text(boxText(message + "\n\n" + logText()));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
    }
    const std::string wrapped = boxText(message);
    const auto first = static_cast<std::size_t>(std::count(wrapped.begin(), wrapped.end(), '\n')) + 2;
    ASSERT_GT(lines.size(), first);
    ASSERT_EQ(lines[first], "The log of this run:");
    EXPECT_TRUE(test::saveScreenshot(display, SCREENSHOTS / "installer-error-box-log.png"));

    test::ScreenPixels screen;
    ASSERT_TRUE(test::grabScreen(display, 1280, 800, dir() / "screen.rgb", screen));
    // The box's text at scale 1 from 60, 142 of the layout, a line every 11 pixels.
    for (std::size_t line = first; line < lines.size(); ++line) {
        SCOPED_TRACE(lines[line]);
        for (std::size_t cell = 0; cell < lines[line].size(); ++cell) {
            const std::string character = lines[line].substr(cell, 1);
            const std::optional<Glyph> glyph = test::expectedGlyph(character);
            ASSERT_TRUE(glyph.has_value()) << character;
            int wrong = 0;
            for (int row = 0; row < 7; ++row) {
                for (int column = 0; column < 6; ++column) {
                    const double x = 60 + 6 * static_cast<double>(cell) + column + 0.5;
                    const double y = 142 + 11 * static_cast<double>(line) + row + 0.5;
                    const bool lit = column < 5 && ((*glyph)[static_cast<std::size_t>(row)] & (0x10 >> column)) != 0;
                    wrong += (layoutPixel(screen, x, y) == 0xaecbdd) != lit;
                }
            }
            EXPECT_EQ(wrong, 0) << "character " << cell << ", " << character;
        }
    }

    // B closes the box, and the run fails.
    press("b");
    EXPECT_EQ(launcher.wait(RUN_TIMEOUT), std::optional<int>(1)) << launcher.err();
}

TEST_F(GraphicalInstallTest, InGameModeDolphinToolIsChosenInTheWindow)
{
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start({"-screen", "0", "1280x800x24"}, error)) << error;
    const std::string& display = server.display();

    // A compressed dump the launcher cannot read itself, and the emulator unpacked in
    // the home folder: its dolphin-tool notes that it ran and "converts" by copying
    // the plain disc.
    const fs::path home = dir() / "home";
    const fs::path rvz = home / "Emulation" / "roms" / "gc" / "mobrik-usa.rvz";
    fs::create_directories(rvz.parent_path());
    test::writeImage(sample::sampleDisc(sample::Region::Usa), dir() / "usa.iso");
    const test::RunResult made =
        test::runProgram(test::compressCommand(dir() / "usa.iso", rvz), {"HOME=" + home.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    test::markAsLaterWiaVersion(rvz);
    const fs::path toolRan = dir() / "dolphin-tool-ran";
    const fs::path tool = home / "Applications" / "dolphin-tool";
    fs::create_directories(tool.parent_path());
    test::writeFile(tool, "#!/bin/sh\necho \"$1\" >> '" + toolRan.string() + "'\nexec /bin/cp '" +
                              (dir() / "usa.iso").string() + "' \"$5\"\n");
    fs::permissions(tool, fs::perms::owner_all);

    const fs::path started = recordProgramStarts();
    test::BackgroundProgram launcher;
    ASSERT_NO_FATAL_FAILURE(startInGameMode(launcher, display));
    // The disc, then Mobrik in the home folder, then Install: each first in its chooser.
    for (const test::Button& next : {test::FOLDER_BROWSE_RING, test::INSTALL_RING}) {
        press("a");
        ASSERT_TRUE(shows(m_panel, test::BOX_PANEL_RGB, WINDOW_TIMEOUT)) << "launcher said: " << launcher.err();
        press("a");
        ASSERT_TRUE(shows(at(next), test::FOCUS_RING_RGB, WINDOW_TIMEOUT)) << "launcher said: " << launcher.err();
    }
    press("a");
    // No dolphin-tool beside the launcher or on PATH, and no flatpak: the window asks,
    // with the one in the home folder's Applications first.
    ASSERT_TRUE(shows(m_panel, test::BOX_PANEL_RGB, RUN_TIMEOUT)) << "launcher said: " << launcher.err();
    EXPECT_FALSE(fs::exists(toolRan));
    EXPECT_TRUE(test::saveScreenshot(display, SCREENSHOTS / "installer-tool-chooser-in-window.png"));
    press("a");
    ASSERT_TRUE(test::waitFor([&] { return fs::exists(toolRan); }, WINDOW_TIMEOUT)) << launcher.err();
    ASSERT_TRUE(shows(m_panel, test::BOX_PANEL_RGB, RUN_TIMEOUT)) << "no completion box: " << launcher.err();
    press("a");
    expectGameStarted(launcher, home / "Mobrik");
    EXPECT_EQ(test::readFile(toolRan), "convert\n");
    EXPECT_FALSE(fs::exists(started)) << "another program was started: " << test::readFile(started);
}

TEST_F(GraphicalInstallTest, WithoutCoreFontsTheErrorBoxIsAskedThroughZenity)
{
    // No X core fonts, as on many current systems: SDL cannot draw its message box.
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start({"-fp", "built-ins"}, error)) << error;
    const std::string& display = server.display();

    // A header whose game code holds a zero byte. Without the image check (which
    // compares an unknown disc with the first one), the extraction names it.
    sample::DiscImage image = sample::sampleDisc(sample::Region::Usa);
    image.gameCode = std::string("GKQ\0" "01", 6);
    test::writeImage(image, m_disc);

    // zenity answers the choosers as before; it records its question and answers it
    // with "Back to setup" the first time and "Close" the second.
    const fs::path question = dir() / "question";
    test::writeFile(dir() / "bin" / "zenity",
                    "#!/bin/sh\n"
                    "if [ \"$1\" = --question ]; then\n"
                    "  for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + question.string() + "'\n"
                    "  [ -e '" + question.string() + ".asked' ] && exit 1\n"
                    "  : > '" + question.string() + ".asked'; exit 0\n"
                    "fi\n"
                    "for argument in \"$@\"; do\n"
                    "  [ \"$argument\" = --directory ] && { echo '" + m_folder.string() + "'; exit 0; }\n"
                    "done\n"
                    "echo '" + m_disc.string() + "'\n");

    test::BackgroundProgram launcher;
    startLauncher(launcher, display, false, {"--skip-verify"});
    std::string mainWindow;
    ASSERT_NO_FATAL_FAILURE(findInstallerWindow(display, launcher, mainWindow));
    ASSERT_NO_FATAL_FAILURE(chooseBothAndInstall(display, mainWindow, "install-failed-click.png"));
    ASSERT_TRUE(test::waitFor([&] { return fs::exists(question.string() + ".asked"); }, WINDOW_TIMEOUT))
        << "no question; launcher said: " << launcher.err();

    // "Back to setup" is the setup screen again; Install fails the same way, and "Close" ends the run.
    ASSERT_TRUE(test::leaveButtons(display, mainWindow));
    ASSERT_NO_FATAL_FAILURE(
        test::clickButton(display, mainWindow, INSTALL, SCREENSHOTS / "install-failed-click.png"));
    const std::optional<int> status = launcher.wait(RUN_TIMEOUT);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(launcher.err(), "") << "the player answered in the dialog";

    const std::string message = "Unrecognised disc: GKQ\\x0001, revision 1.\n\nSupported discs:\n"
                                "  - Mobrik USA Rev. 1 (GKQE01, revision 1)\n"
                                "  - Mobrik Europa (En, Fr, De, Es, It) (GKQP01, revision 0)";
    EXPECT_EQ(test::readFile(question),
              "--question\0--title=Open Gravik Installer\0--text="s + message + "\n\n" + boxText(logText()) +
                  "\0--ok-label=Back to setup\0--cancel-label=Close\0--icon-name=dialog-error\0--no-wrap\0"
                  "--no-markup\0--extra-button=Save a report\0"s);

    // The console keeps the header's bytes as they are.
    const test::RunResult console = test::runProgram(
        {(m_package / "gravik-launcher").string(), "--skip-verify", "--rom", m_disc.string(), "--install-dir",
         m_folder.string()},
        environment(""), dir());
    EXPECT_EQ(console.status, 1);
    EXPECT_EQ(console.err, "Installation error: Unrecognised disc: GKQ\0" "01, revision 1.\n\nSupported discs:\n"s
                           "  - Mobrik USA Rev. 1 (GKQE01, revision 1)\n"
                           "  - Mobrik Europa (En, Fr, De, Es, It) (GKQP01, revision 0)\n" + logLine());
}

TEST_F(GraphicalInstallTest, InGameModeTheWindowOpensWithoutADialogProgram)
{
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    fs::remove(dir() / "bin" / "zenity");
    std::vector<std::string> environment = this->environment(server.display());
    environment.push_back("XDG_CURRENT_DESKTOP=gamescope");
    test::BackgroundProgram launcher;
    ASSERT_TRUE(launcher.start({(m_package / "gravik-launcher").string()}, environment, dir(), false, error)) << error;
    const auto windows = test::waitForWindows(server.display(), INSTALLER_TITLE, 1, WINDOW_TIMEOUT);
    ASSERT_EQ(windows.size(), 1u) << "no installer window; launcher said: " << launcher.err();
    // SDL may make the full-screen window anew: the close goes to what is there
    // until the run ends.
    std::optional<int> status;
    for (int attempt = 0; attempt < 40 && !status; ++attempt) {
        for (const std::string& id : test::visibleWindows(server.display(), INSTALLER_TITLE))
            test::closeWindow(server.display(), id);
        status = launcher.wait(500ms);
    }
    ASSERT_TRUE(status.has_value()) << "the launcher did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(launcher.err(), "");
}

TEST_F(GraphicalInstallTest, OnWaylandTheWindowsTitleBarComesFromThePackagesOwnPlugin)
{
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start({"-screen", "0", "1024x768x24"}, error)) << error;
    test::BackgroundProgram weston;
    ASSERT_NO_FATAL_FAILURE(startWeston(server, weston, 1));

    // The player's session: Wayland only, no plugin folder of their own.
    const std::vector<std::string> environment = waylandEnvironment();
    test::BackgroundProgram launcher;
    ASSERT_TRUE(launcher.start({(m_package / "gravik-launcher").string()}, environment, dir(), false, error)) << error;

    // The plugin that draws the title bar is the package's, whatever the system has.
    const fs::path maps = "/proc/" + std::to_string(launcher.pid()) + "/maps";
    const fs::path bundled = m_package / "lib" / "libdecor" / "plugins-1" / "libdecor-cairo.so";
    std::string mapped;
    const bool loaded = test::waitFor(
        [&] {
            mapped = test::readFile(maps);
            return mapped.find(bundled.string()) != std::string::npos;
        },
        WINDOW_TIMEOUT);
    EXPECT_TRUE(loaded) << "launcher said: " << launcher.err();
    EXPECT_EQ(mapped.find("/usr/lib/x86_64-linux-gnu/libdecor/plugins-1/"), std::string::npos);
    std::this_thread::sleep_for(1s); // for the picture: the first frame
    EXPECT_TRUE(test::saveScreenshot(server.display(), SCREENSHOTS / "installer-wayland-title-bar.png"));
    EXPECT_FALSE(launcher.wait(0ms).has_value()) << "the window closed by itself: " << launcher.err();
}

TEST_F(GraphicalInstallTest, OnAScaledWaylandOutputTheWindowIsDrawnAtTheCompositorsScale)
{
    // The window's header band and the title's "O": its left column is lit for 15
    // pixels at scale 1, 191 pixels from the window's left edge.
    constexpr std::uint32_t HEADER_RGB = 0x182a4b;
    constexpr std::uint32_t TITLE_RGB = 0xebf4ee;
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("weston's output at scale " + std::to_string(scale));
        test::XvfbServer server;
        std::string error;
        ASSERT_TRUE(server.start({"-screen", "0", "2048x1536x24"}, error)) << error;
        test::BackgroundProgram weston;
        ASSERT_NO_FATAL_FAILURE(startWeston(server, weston, scale));
        std::vector<std::string> environment = waylandEnvironment();
        environment.push_back("SDL_VIDEODRIVER=wayland");
        test::BackgroundProgram launcher;
        ASSERT_TRUE(launcher.start({(m_package / "gravik-launcher").string()}, environment, dir(), false, error))
            << error;

        // weston's output is a window of the X server, 1000x710 times the scale.
        const auto outputs = test::waitForWindows(server.display(), "Weston Compositor - screen0", 1, WINDOW_TIMEOUT);
        ASSERT_EQ(outputs.size(), 1u) << "weston said: " << weston.err();
        const std::string output = outputs.front();
        EXPECT_EQ(test::windowSize(server.display(), output),
                  std::to_string(1000 * scale) + "x" + std::to_string(710 * scale));
        // weston places the window where it likes: the header band tells where.
        std::optional<test::PixelBox> band;
        ASSERT_TRUE(test::waitFor(
            [&] {
                band = test::colourBox(server.display(), output, HEADER_RGB);
                return band && band->width == 760 * scale;
            },
            WINDOW_TIMEOUT))
            << "no window " << 760 * scale << " pixels wide"
            << (band ? ", but a band of " + std::to_string(band->width) + "x" + std::to_string(band->height) + " at " +
                           std::to_string(band->x) + "," + std::to_string(band->y)
                     : std::string())
            << "; launcher said: " << launcher.err();
        EXPECT_EQ(band->height, 78 * scale); // above the accent line
        // Drawn by the launcher at the scale, not enlarged by weston, which smooths
        // what it enlarges: each of the glyph column's screen columns is lit in the
        // exact colour for all of its height.
        for (int column = 0; column < scale; ++column) {
            EXPECT_EQ(test::pixelsInColumn(server.display(), output, band->x + 191 * scale + column, TITLE_RGB),
                      15 * scale)
                << "screen column " << column << " of the glyph's";
        }
        if (scale == 2) {
            std::this_thread::sleep_for(1s); // for the picture: the title bar drawn at scale 2
            EXPECT_TRUE(test::saveScreenshot(server.display(), SCREENSHOTS / "installer-wayland-scale-2.png"));
        }
        EXPECT_FALSE(launcher.wait(0ms).has_value()) << "the window closed by itself: " << launcher.err();
    }
}

TEST_F(GraphicalInstallTest, ClosingTheWindowOnTheSetupScreenEndsTheRunWithZero)
{
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    test::BackgroundProgram launcher;
    startLauncher(launcher, server.display());
    const auto windows = test::waitForWindows(server.display(), INSTALLER_TITLE, 1, WINDOW_TIMEOUT);
    ASSERT_EQ(windows.size(), 1u) << "no installer window; launcher said: " << launcher.err();
    EXPECT_TRUE(test::closeWindow(server.display(), windows.front()));

    const std::optional<int> status = launcher.wait(RUN_TIMEOUT);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(launcher.err(), "");
    EXPECT_FALSE(fs::exists(m_folder / "assets"));
}

TEST_F(GraphicalInstallTest, WithoutADisplayTheRunEndsAtOnceEvenOnATerminal)
{
    test::BackgroundProgram launcher;
    startLauncher(launcher, "", true);
    // A text installer would wait on the terminal for an answer that never comes.
    const std::optional<int> status = launcher.wait(RUN_TIMEOUT);
    ASSERT_TRUE(status.has_value()) << "the launcher is still running; it said: " << launcher.out();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(launcher.err(), "Could not open the installer: No display is available: SDL could only start its "
                              "\"offscreen\" video driver, which shows nothing\n" + logLine());
    EXPECT_EQ(launcher.out(), "");
}


TEST_F(GraphicalInstallTest, ADiscOfAnotherGameIsNamedInTheErrorBoxBeforeAnyCheck)
{
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const std::string& display = server.display();

    sample::DiscImage image = sample::sampleDisc(sample::Region::Usa);
    image.gameCode = "GALE01";
    image.gameName = "Smash Bros. Melee";
    test::writeImage(image, m_disc);

    test::BackgroundProgram launcher;
    startLauncher(launcher, display);
    std::string mainWindow;
    ASSERT_NO_FATAL_FAILURE(findInstallerWindow(display, launcher, mainWindow));
    ASSERT_NO_FATAL_FAILURE(chooseBothAndInstall(display, mainWindow, "another-game-failed-click.png"));

    const std::string errorBox = waitForBox(display, INSTALLER_TITLE, mainWindow);
    ASSERT_FALSE(errorBox.empty()) << "no error box; launcher said: " << launcher.err();
    EXPECT_TRUE(test::saveScreenshot(display, SCREENSHOTS / "another-game-box.png"));
    pressKey(display, errorBox, "Return"); // "Back to setup"
    ASSERT_TRUE(test::waitFor([&] { return test::visibleWindows(display, INSTALLER_TITLE).size() == 1; },
                              WINDOW_TIMEOUT));
    EXPECT_TRUE(test::closeWindow(display, mainWindow));

    const std::optional<int> status = launcher.wait(RUN_TIMEOUT);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end";
    EXPECT_EQ(*status, 0) << launcher.err();
    EXPECT_EQ(launcher.out().find("Checking"), std::string::npos) << launcher.out();
    EXPECT_TRUE(fs::is_empty(m_folder));
}

TEST_F(GraphicalInstallTest, EachWrongFileIsNamedInTheErrorBoxAndSetupComesBack)
{
    // Without X core fonts the box is asked through zenity, whose arguments show its text.
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start({"-fp", "built-ins"}, error)) << error;
    const std::string& display = server.display();

    // Each question goes to its own numbered file; "Back to setup" until told to close.
    const fs::path questions = dir() / "questions";
    fs::create_directories(questions);
    test::writeFile(dir() / "bin" / "zenity",
                    "#!/bin/sh\n"
                    "if [ \"$1\" = --question ]; then\n"
                    "  n=$(ls '" + questions.string() + "' | wc -l)\n"
                    "  for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + questions.string() + "/'$n\n"
                    "  [ -e '" + (dir() / "close").string() + "' ] && exit 1\n"
                    "  exit 0\n"
                    "fi\n"
                    "for argument in \"$@\"; do\n"
                    "  [ \"$argument\" = --directory ] && { echo '" + m_folder.string() + "'; exit 0; }\n"
                    "done\n"
                    "echo '" + m_disc.string() + "'\n");

    sample::DiscImage wii = sample::sampleDisc(sample::Region::Usa);
    wii.gameCode = "RMCE01";
    wii.gameName = "Kart Racing";
    std::string wiiBytes;
    {
        const auto rendered = sample::renderDiscImage(wii);
        wiiBytes.assign(rendered.begin(), rendered.end());
        wiiBytes.replace(0x18, 8, std::string("\x5D\x1C\x9E\xA3\0\0\0\0", 8));
    }
    const auto usa = sample::renderDiscImage(sample::sampleDisc(sample::Region::Usa));
    // A trimmed image could still be tried: the box offers that instead of the
    // command line's option, and says what it risks.
    const struct {
        std::string bytes;
        std::string message;
        std::string warning; // what goes with the Install anyway button, below the log's line
        std::string lastArguments;
    } files[] = {
        {"PK\x03\x04 an archive",
         "That file is a ZIP archive, not a disc image, so it cannot be installed as it is. Take the disc image out "
         "of it first (open it with your archive manager), then choose the extracted .iso, .gcm, .rvz, .wia, .gcz "
         "or .ciso file.",
         "", "--no-markup\0--extra-button=Save a report\0"s},
        {wiiBytes,
         "That file is a Wii disc (RMCE01, \"Kart Racing\"), not a GameCube disc. Mobrik is a GameCube "
         "game, so it cannot be installed from a Wii disc. Choose an image of your Mobrik disc.",
         "", "--no-markup\0--extra-button=Save a report\0"s},
        {std::string(usa.begin(), usa.begin() + 3 * 1024 * 1024),
         "This image of Mobrik USA Rev. 1 is 3145728 bytes, and an intact one is 4194304 bytes, so it was trimmed or "
         "cut short. Copy the whole file again from the original, or dump the disc again. A trimmed image may still "
         "hold every file of the game.",
         "Install anyway tries it unchecked: missing data may make the game fail.", "--no-markup\0--extra-button=Install anyway\0--extra-button=Save a report\0"s},
    };

    test::BackgroundProgram launcher;
    startLauncher(launcher, display);
    std::string mainWindow;
    ASSERT_NO_FATAL_FAILURE(findInstallerWindow(display, launcher, mainWindow));
    const fs::path failedClick = SCREENSHOTS / "wrong-file-failed-click.png";
    ASSERT_NO_FATAL_FAILURE(test::clickButton(display, mainWindow, test::DISC_BROWSE, failedClick));
    ASSERT_NO_FATAL_FAILURE(test::clickButton(display, mainWindow, test::FOLDER_BROWSE, failedClick));
    for (std::size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(i);
        test::writeFile(m_disc, files[i].bytes);
        if (i + 1 == std::size(files))
            test::writeFile(dir() / "close", "");
        ASSERT_TRUE(test::leaveButtons(display, mainWindow));
        ASSERT_NO_FATAL_FAILURE(test::clickButton(display, mainWindow, INSTALL, failedClick));
        const fs::path question = questions / std::to_string(i);
        ASSERT_TRUE(test::waitFor([&] { return fs::exists(question) && fs::file_size(question) > 0; },
                                  WINDOW_TIMEOUT))
            << "no question; launcher said: " << launcher.err();
        // The stand-in writes its answer file in pieces; the last argument ends it.
        ASSERT_TRUE(test::waitFor([&] { return test::readFile(question).ends_with(files[i].lastArguments); },
                                  WINDOW_TIMEOUT));
        EXPECT_EQ(test::readFile(question),
                  "--question\0--title=Open Gravik Installer\0--text="s +
                      boxText(files[i].message + "\n\n" + logText() +
                              (files[i].warning.empty() ? "" : "\n\n" + files[i].warning)) +
                      "\0--ok-label=Back to setup\0--cancel-label=Close\0--icon-name=dialog-error\0--no-wrap\0"s +
                      files[i].lastArguments);
    }
    const std::optional<int> status = launcher.wait(RUN_TIMEOUT);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(launcher.out().find("Checking"), std::string::npos) << launcher.out();
    EXPECT_TRUE(fs::is_empty(m_folder));
}

// With Steam on the machine, the packaged launcher driven by a controller alone: the
// offer follows the completion box, the south button adds the game to the account,
// and the game starts after the box that says so.
TEST_F(GraphicalInstallTest, AfterTheCompletionBoxAControllerAddsTheGameToSteam)
{
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const std::string& display = server.display();
    test::writeImage(sample::sampleDisc(sample::Region::Usa), m_disc);
    const fs::path shortcuts = dir() / "home" / ".local/share/Steam/userdata/77/config/shortcuts.vdf";
    test::steam::writeShortcuts(shortcuts, test::steam::OTHER_ENTRIES);
    const std::vector<test::steam::ReadEntry> others = test::steam::readShortcuts(shortcuts);

    const fs::path presses = dir() / "presses";
    test::writeFile(presses, "");
    std::vector<std::string> environment = this->environment(display);
    environment.push_back("LD_PRELOAD="s + GRAVIK_TEST_PAD_PATH);
    environment.push_back("GRAVIK_TEST_PAD_FILE=" + presses.string());
    test::BackgroundProgram launcher;
    ASSERT_TRUE(launcher.start({(m_package / "gravik-launcher").string()}, environment, dir(), false, error)) << error;
    std::string mainWindow;
    ASSERT_NO_FATAL_FAILURE(findInstallerWindow(display, launcher, mainWindow));
    test::xdotool(display, {"windowfocus", "--sync", mainWindow});
    const auto press = [&](const std::string& button) { std::ofstream(presses, std::ios::app) << button << "\n"; };
    const auto pixelIs = [&](int x, int y, std::uint32_t rgb) {
        std::uint32_t shown = 0;
        return test::windowPixel(display, mainWindow, x, y, shown) && shown == rgb;
    };

    // The mouse chooses through zenity; the controller plugged in takes the boxes,
    // which are drawn in the window for it.
    ASSERT_NO_FATAL_FAILURE(chooseBothAndInstall(display, mainWindow, "steam-offer-failed-click.png"));
    ASSERT_TRUE(test::waitFor([&] { return pixelIs(42, 100, test::BOX_PANEL_RGB); }, RUN_TIMEOUT))
        << "no completion box; launcher said: " << launcher.err();
    press("a");

    // The offer has a second button, "Not now", where the completion box has none.
    ASSERT_TRUE(test::waitFor([&] { return pixelIs(290, 342, test::BUTTON_FILL_RGB); }, WINDOW_TIMEOUT))
        << "no offer; launcher said: " << launcher.err();
    press("a");
    ASSERT_TRUE(test::waitFor(
        [&] { return test::steam::readShortcuts(shortcuts).size() == others.size() + 1; }, WINDOW_TIMEOUT))
        << "nothing added; launcher said: " << launcher.err();
    // The box that says so takes the south button once it shows.
    std::optional<int> status;
    for (int attempt = 0; attempt < 40 && !status; ++attempt) {
        press("a");
        status = launcher.wait(500ms);
    }
    ASSERT_TRUE(status.has_value()) << "the launcher did not end";
    EXPECT_EQ(*status, 0) << launcher.err();
    EXPECT_NE(launcher.out().find("Added Mobrik to Steam for account 77 ("), std::string::npos) << launcher.out();
    EXPECT_NE(launcher.out().find("Stand-in of the game started in \"" + m_folder.string()), std::string::npos)
        << launcher.out();
    const std::vector<test::steam::ReadEntry> entries = test::steam::readShortcuts(shortcuts);
    test::steam::expectOthersKept(others, entries, test::readFile(shortcuts));
    const std::string target = "\"" + (m_folder / "gravik-launcher").string() + "\"";
    const std::vector<test::steam::ReadEntry> ours =
        test::steam::oursIn(entries, test::steam::independentId(target, "Mobrik"));
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0].exe, target);
    EXPECT_EQ(ours[0].startDir, "\"" + m_folder.string() + "\"");
}

} // namespace
} // namespace gravik
