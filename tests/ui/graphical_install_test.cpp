// Graphical installs from the package as players receive it: the real launcher
// and its window on a private Xvfb, clicked with xdotool; a stand-in zenity gives
// the player's answers and the package's stand-in game is started at the end.

#include "tests/support/background_program.h"
#include "tests/support/desktop_entry.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"
#include "tests/ui/installer_clicks.h"
#include "ui/box_text.h"

#include <gtest/gtest.h>

#include <fstream>

namespace gravik {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

using test::INSTALL;
using test::INSTALLER_TITLE;

constexpr auto WINDOW_TIMEOUT = 20s;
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
        return {
            display.empty() ? "DISPLAY" : "DISPLAY=" + display,
            "WAYLAND_DISPLAY",
            "SDL_VIDEODRIVER",
            "SDL_VIDEO_X11_WMCLASS",
            "PATH=" + (dir() / "bin").string() + ":/usr/bin:/bin",
            "HOME=" + (dir() / "home").string(),
            "XDG_DATA_HOME=" + (dir() / "home" / ".local" / "share").string(),
            "XDG_RUNTIME_DIR=" + dir().string(),
            // In sanitizer builds: the video drivers' libraries keep one-time
            // allocations to the end; only the launcher's own faults should count.
            "ASAN_OPTIONS=detect_leaks=0",
        };
    }

    void startLauncher(test::BackgroundProgram& launcher, const std::string& display, bool onTerminal = false,
                       const std::vector<std::string>& arguments = {})
    {
        std::vector<std::string> argv = {(m_package / "gravik-launcher").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string error;
        ASSERT_TRUE(launcher.start(argv, environment(display), dir(), onTerminal, error)) << error;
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

    void pressKey(const std::string& display, const std::string& window, const std::string& key)
    {
        // There is no window manager to give the box the keyboard.
        test::xdotool(display, {"windowfocus", "--sync", window});
        test::xdotool(display, {"key", key});
    }

    fs::path m_package;
    fs::path m_disc;
    fs::path m_folder;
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
    const auto windows = test::waitForWindows(display, INSTALLER_TITLE, 1, WINDOW_TIMEOUT);
    ASSERT_EQ(windows.size(), 1u) << "no installer window; launcher said: " << launcher.err();
    const std::string mainWindow = windows.front();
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
    const auto windows = test::waitForWindows(display, INSTALLER_TITLE, 1, WINDOW_TIMEOUT);
    ASSERT_EQ(windows.size(), 1u) << "no installer window; launcher said: " << launcher.err();
    const std::string mainWindow = windows.front();
    const fs::path failedClick = SCREENSHOTS / "another-game-failed-click.png";
    ASSERT_NO_FATAL_FAILURE(test::clickButton(display, mainWindow, test::DISC_BROWSE, failedClick));
    ASSERT_NO_FATAL_FAILURE(test::clickButton(display, mainWindow, test::FOLDER_BROWSE, failedClick));
    ASSERT_NO_FATAL_FAILURE(test::clickButton(display, mainWindow, INSTALL, failedClick));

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
    const struct {
        std::string bytes;
        std::string message;
    } files[] = {
        {"PK\x03\x04 an archive",
         "That file is a ZIP archive, not a disc image, so it cannot be installed as it is. Take the disc image out "
         "of it first (open it with your archive manager), then choose the extracted .iso, .gcm, .rvz, .wia, .gcz "
         "or .ciso file."},
        {wiiBytes, "That file is a Wii disc (RMCE01, \"Kart Racing\"), not a GameCube disc. Mobrik is a GameCube "
                   "game, so it cannot be installed from a Wii disc. Choose an image of your Mobrik disc."},
        {std::string(usa.begin(), usa.begin() + 3 * 1024 * 1024),
         "This image of Mobrik USA Rev. 1 is 3145728 bytes, and an intact one is 4194304 bytes, so it was trimmed or "
         "cut short. Copy the whole file again from the original, or dump the disc again. A trimmed image may still "
         "hold every file of the game: --skip-verify tries it as it is."},
    };

    test::BackgroundProgram launcher;
    startLauncher(launcher, display);
    const auto windows = test::waitForWindows(display, INSTALLER_TITLE, 1, WINDOW_TIMEOUT);
    ASSERT_EQ(windows.size(), 1u) << "no installer window; launcher said: " << launcher.err();
    const std::string mainWindow = windows.front();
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
        ASSERT_TRUE(test::waitFor([&] { return test::readFile(question).ends_with("--no-markup"s + '\0'); },
                                  WINDOW_TIMEOUT));
        EXPECT_EQ(test::readFile(question),
                  "--question\0--title=Open Gravik Installer\0--text="s + boxText(files[i].message) +
                      "\0--ok-label=Back to setup\0--cancel-label=Close\0--icon-name=dialog-error\0--no-wrap\0"
                      "--no-markup\0"s);
    }
    const std::optional<int> status = launcher.wait(RUN_TIMEOUT);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(launcher.out().find("Checking"), std::string::npos) << launcher.out();
    EXPECT_TRUE(fs::is_empty(m_folder));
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
    const auto windows = test::waitForWindows(display, INSTALLER_TITLE, 1, WINDOW_TIMEOUT);
    ASSERT_EQ(windows.size(), 1u) << "no installer window; launcher said: " << launcher.err();
    const std::string mainWindow = windows.front();
    const fs::path failedClick = SCREENSHOTS / "install-failed-click.png";
    ASSERT_NO_FATAL_FAILURE(test::clickButton(display, mainWindow, test::DISC_BROWSE, failedClick));
    ASSERT_NO_FATAL_FAILURE(test::clickButton(display, mainWindow, test::FOLDER_BROWSE, failedClick));
    ASSERT_NO_FATAL_FAILURE(test::clickButton(display, mainWindow, INSTALL, failedClick));
    ASSERT_TRUE(test::waitFor([&] { return fs::exists(question.string() + ".asked"); }, WINDOW_TIMEOUT))
        << "no question; launcher said: " << launcher.err();

    // "Back to setup" is the setup screen again; Install fails the same way, and "Close" ends the run.
    ASSERT_TRUE(test::leaveButtons(display, mainWindow));
    ASSERT_NO_FATAL_FAILURE(test::clickButton(display, mainWindow, INSTALL, failedClick));
    const std::optional<int> status = launcher.wait(RUN_TIMEOUT);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(launcher.err(), "") << "the player answered in the dialog";

    const std::string message = "Unrecognised disc: GKQ\\x0001, revision 1.\n\nSupported discs:\n"
                                "  - Mobrik USA Rev. 1 (GKQE01, revision 1)\n"
                                "  - Mobrik Europa (En, Fr, De, Es, It) (GKQP01, revision 0)";
    EXPECT_EQ(test::readFile(question),
              "--question\0--title=Open Gravik Installer\0--text="s + message +
                  "\0--ok-label=Back to setup\0--cancel-label=Close\0--icon-name=dialog-error\0--no-wrap\0"
                  "--no-markup\0"s);

    // The console keeps the header's bytes as they are.
    const test::RunResult console = test::runProgram(
        {(m_package / "gravik-launcher").string(), "--skip-verify", "--rom", m_disc.string(), "--install-dir",
         m_folder.string()},
        environment(""), dir());
    EXPECT_EQ(console.status, 1);
    EXPECT_EQ(console.err, "Installation error: Unrecognised disc: GKQ\0" "01, revision 1.\n\nSupported discs:\n"s
                           "  - Mobrik USA Rev. 1 (GKQE01, revision 1)\n"
                           "  - Mobrik Europa (En, Fr, De, Es, It) (GKQP01, revision 0)\n");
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
                              "\"offscreen\" video driver, which shows nothing\n");
    EXPECT_EQ(launcher.out(), "");
}

} // namespace
} // namespace gravik
