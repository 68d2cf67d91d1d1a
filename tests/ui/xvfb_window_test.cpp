// The real installer window on a private Xvfb: clicks and keys come from
// xdotool, the Browse buttons run a stand-in zenity through the real dialog
// choosers. Screenshots land in the build tree for people to look at.

#include "base/text.h"
#include "disc/disc_header.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"
#include "tests/ui/installer_clicks.h"
#include "tests/ui/mismatch_message.h"
#include "ui/box_text.h"
#include "ui/dialogs.h"
#include "ui/front_end.h"
#include "ui/installer_window_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

namespace gravik {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* TITLE = test::INSTALLER_TITLE;
constexpr auto WINDOW_TIMEOUT = 15s;

const fs::path SCREENSHOTS = fs::path(GRAVIK_BINARY_DIR) / "screenshots";

// Runs the test's part of the conversation on another thread: the window's own
// calls block the test's main thread, as they block the launcher's.
class Driver {
public:
    explicit Driver(std::function<void()> steps) : m_thread(std::move(steps)) {}
    ~Driver() { m_thread.join(); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

private:
    std::thread m_thread;
};

// Ends a setup screen that the clicks did not end, so that a fault fails the
// test instead of hanging it.
void pushQuit()
{
    SDL_Event event{};
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
}

class XvfbWindowTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        std::string error;
        ASSERT_TRUE(m_server.start(serverArguments(), error)) << error;
        m_env.set("DISPLAY", m_server.display());
        m_env.set("WAYLAND_DISPLAY", std::nullopt);
        m_env.set("SDL_VIDEODRIVER", std::nullopt);
        m_env.set("XDG_RUNTIME_DIR", dir().string());

        // The player's answers: the disc for a file chooser, a folder for a folder chooser.
        const fs::path bin = dir() / "bin";
        fs::create_directories(bin);
        m_discAnswer = (dir() / "discs" / "mobrik-usa.iso").string();
        m_folderAnswer = (dir() / "games" / "mobrik").string();
        test::writeFile(bin / "zenity", "#!/bin/sh\n"
                                        "for argument in \"$@\"; do\n"
                                        "  [ \"$argument\" = --directory ] && { echo '" +
                                            m_folderAnswer +
                                            "'; exit 0; }\n"
                                            "done\n"
                                            "echo '" +
                                            m_discAnswer + "'\n");
        fs::permissions(bin / "zenity", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        m_env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    }

    void TearDown() override
    {
        m_env.restore();
        TempFolderTest::TearDown();
    }

    virtual std::vector<std::string> serverArguments() const { return {}; }

    const std::string& display() const { return m_server.display(); }

    std::string mainWindow()
    {
        const auto ids = test::waitForWindows(display(), TITLE, 1, WINDOW_TIMEOUT);
        return ids.empty() ? std::string() : ids.front();
    }

    // Points at a button until it shows the hover fill, which only the setup screen's
    // own loop draws: that loop has then served every event sent before the pointer.
    // A synchronisation point after which a count of what happened is final.
    void servesTheSetupScreen(const std::string& mainId)
    {
        ASSERT_TRUE(test::pointAndWait(display(), mainId, test::DISC_BROWSE.x, test::DISC_BROWSE.y,
                                       test::DISC_BROWSE.fillX, test::DISC_BROWSE.fillY,
                                       test::BUTTON_HOVER_FILL_RGB, WINDOW_TIMEOUT))
            << "the setup screen did not take the pointer (a chooser opened again?)";
    }

    // Waits for a second window named `name` besides `besides` and answers it with a key.
    void answerBox(const std::string& name, const std::string& besides, const std::string& key,
                   const fs::path& screenshot = {})
    {
        std::string box;
        const bool appeared = test::waitFor(
            [&] {
                for (const std::string& id : test::visibleWindows(display(), name)) {
                    if (id != besides)
                        box = id;
                }
                return !box.empty();
            },
            WINDOW_TIMEOUT);
        ASSERT_TRUE(appeared) << "no box named " << name;
        if (!screenshot.empty()) {
            EXPECT_TRUE(test::saveScreenshot(display(), screenshot));
        }
        // There is no window manager to give the box the keyboard. A box can be
        // visible before it listens for keys, and a key sent then is lost, so the key
        // goes again until the box is gone.
        const auto boxGone = [&] {
            const std::vector<std::string> ids = test::visibleWindows(display(), name);
            return std::find(ids.begin(), ids.end(), box) == ids.end();
        };
        const bool answered = test::waitFor(
            [&] {
                test::xdotool(display(), {"windowfocus", "--sync", box});
                test::xdotool(display(), {"key", key});
                return test::waitFor(boxGone, std::chrono::seconds(1));
            },
            WINDOW_TIMEOUT);
        EXPECT_TRUE(answered) << "the box named " << name << " did not take " << key;
    }

    std::string m_discAnswer;
    std::string m_folderAnswer;

private:
    test::XvfbServer m_server;
    test::EnvironmentOverride m_env;
};

const BrowseCallback BROWSE_DISC = [] { return chooseDiscImage().string(); };
const BrowseCallback BROWSE_FOLDER = [] { return chooseInstallFolder().string(); };

TEST_F(XvfbWindowTest, SetupProgressErrorBackToSetupAndCompletion)
{
    InstallerWindow window;
    std::string error;
    ASSERT_TRUE(openInstallerWindow(window, error)) << error;
    InstallerWindowState& state = window.state();
    std::string mainId;

    // Browse, Browse, Install, through real clicks.
    std::string disc;
    std::string folder;
    std::atomic<bool> returned = false;
    {
        const Driver driver([&] {
            mainId = mainWindow();
            const fs::path failedClick = SCREENSHOTS / "installer-failed-click.png";
            if (!mainId.empty()) {
                [&] {
                    ASSERT_NO_FATAL_FAILURE(test::clickButton(display(), mainId, test::DISC_BROWSE, failedClick));
                    ASSERT_NO_FATAL_FAILURE(test::clickButton(display(), mainId, test::FOLDER_BROWSE, failedClick));
                    ASSERT_NO_FATAL_FAILURE(test::clickButton(display(), mainId, test::INSTALL, failedClick));
                }();
            }
            if (!test::waitFor([&] { return returned.load(); }, WINDOW_TIMEOUT))
                pushQuit();
        });
        EXPECT_TRUE(runSetupScreen(window, BROWSE_DISC, BROWSE_FOLDER, disc, folder));
        returned = true;
    }
    ASSERT_FALSE(mainId.empty()) << "the window never showed";
    EXPECT_EQ(disc, m_discAnswer);
    EXPECT_EQ(folder, m_folderAnswer);

    showProgress(window, 42, "", "Checking disc");
    drawInstallerWindow(window); // past the throttle, for the picture
    EXPECT_TRUE(test::saveScreenshot(display(), SCREENSHOTS / "installer-progress.png"));

    // The error box, with the longest message an install can end with, wrapped:
    // Return chooses "Back to setup".
    {
        const Driver driver([&] {
            answerBox(TITLE, mainId, "Return", SCREENSHOTS / "installer-error-box.png");
        });
        EXPECT_TRUE(showInstallError(window, test::mismatchMessage(dir())));
    }
    EXPECT_EQ(state.status, "Installation did not finish");

    // Back on the setup screen with the earlier paths. A cancelled dialog keeps
    // them (its callback takes the picture while the screen shows), and Install
    // starts again.
    returned = false;
    disc.clear();
    folder.clear();
    const BrowseCallback cancelledBrowse = [&] {
        EXPECT_TRUE(test::saveScreenshot(display(), SCREENSHOTS / "installer-setup.png"));
        return std::string();
    };
    {
        const Driver driver([&] {
            const fs::path failedClick = SCREENSHOTS / "installer-failed-click.png";
            [&] {
                ASSERT_TRUE(test::leaveButtons(display(), mainId));
                ASSERT_NO_FATAL_FAILURE(test::clickButton(display(), mainId, test::DISC_BROWSE, failedClick));
                ASSERT_NO_FATAL_FAILURE(test::clickButton(display(), mainId, test::INSTALL, failedClick));
            }();
            if (!test::waitFor([&] { return returned.load(); }, WINDOW_TIMEOUT))
                pushQuit();
        });
        EXPECT_TRUE(runSetupScreen(window, cancelledBrowse, BROWSE_FOLDER, disc, folder));
        returned = true;
    }
    EXPECT_EQ(disc, m_discAnswer);
    EXPECT_EQ(folder, m_folderAnswer);

    showProgress(window, 100, "Installing the launcher and game", "Finishing");
    {
        const Driver driver([&] { answerBox("Installation complete", mainId, "Return"); });
        showInstallComplete(window, folder, true);
    }
    EXPECT_EQ(state.status, "Installation complete");
    EXPECT_EQ(state.percent, 100u);
}

TEST_F(XvfbWindowTest, ClosingTheWindowAndTheErrorBox)
{
    InstallerWindowOwner owner;
    LaunchOptions options;

    // The window's close button on the setup screen.
    std::string mainId;
    std::atomic<bool> returned = false;
    {
        const Driver driver([&] {
            mainId = mainWindow();
            EXPECT_TRUE(!mainId.empty() && test::closeWindow(display(), mainId));
            if (!test::waitFor([&] { return returned.load(); }, WINDOW_TIMEOUT))
                pushQuit();
        });
        EXPECT_EQ(runGraphicalSetup(owner, options), GraphicalSetupResult::Closed);
        returned = true;
    }
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(options.discImage.empty());

    // Escape on the error box is "Close".
    {
        const Driver driver([&] { answerBox(TITLE, mainId, "Escape"); });
        EXPECT_FALSE(reportInstallErrorInWindow(*owner, "Could not read the disc image."));
    }
    owner.reset();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

// The offer after an install: Return and Escape on SDL's box; with a controller
// plugged in, the box drawn in the window, where the south button adds and the east
// button does not.
TEST_F(XvfbWindowTest, TheSteamOfferIsAnsweredByKeysAndByAController)
{
    InstallerWindow window;
    std::string error;
    ASSERT_TRUE(openInstallerWindow(window, error)) << error;
    const std::string mainId = mainWindow();
    ASSERT_FALSE(mainId.empty()) << "the window never showed";
    const std::string title = "Add Mobrik to Steam";
    const std::string offer = "Add Mobrik to Steam?\n\nIt then shows in the library of your Steam account, also in "
                              "game mode.";
    const auto ask = [&] { return askInWindow(window, title, offer, "Not now", "Add to Steam"); };
    // As the completion box leaves the window.
    window.state().busy = true;
    window.state().percent = 100;
    window.state().status = "Installation complete";

    const struct {
        const char* key;
        bool added;
    } keys[] = {{"Return", true}, {"Escape", false}};
    for (const auto& key : keys) {
        SCOPED_TRACE(key.key);
        const Driver driver([&] { answerBox(title, mainId, key.key, SCREENSHOTS / "steam-offer-box.png"); });
        EXPECT_EQ(ask(), key.added);
    }

    // A virtual controller, as SDL's game-controller subsystem reports it to the window.
    const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(device, 0) << SDL_GetError();
    SDL_Event event;
    SDL_PumpEvents();
    while (SDL_PollEvent(&event) != 0)
        window.state().controllers.handle(event);
    ASSERT_TRUE(window.state().controllers.any());
    const struct {
        SDL_GameControllerButton button;
        bool added;
    } buttons[] = {{SDL_CONTROLLER_BUTTON_A, true}, {SDL_CONTROLLER_BUTTON_B, false}};
    for (const auto& press : buttons) {
        SCOPED_TRACE(press.added ? "south button" : "east button");
        const Driver driver([&] {
            const bool drawn = test::waitFor(
                [&] {
                    std::uint32_t shown = 0;
                    return test::windowPixel(display(), mainId, 42, 100, shown) && shown == test::BOX_PANEL_RGB;
                },
                WINDOW_TIMEOUT);
            EXPECT_TRUE(drawn) << "no box in the window";
            EXPECT_TRUE(test::visibleWindows(display(), title).empty()) << "no separate box";
            if (press.added) {
                EXPECT_TRUE(test::saveScreenshot(display(), SCREENSHOTS / "steam-offer-in-window.png"));
            }
            SDL_Event down{};
            down.type = SDL_CONTROLLERBUTTONDOWN;
            down.cbutton.button = static_cast<Uint8>(press.button);
            EXPECT_EQ(SDL_PushEvent(&down), 1) << SDL_GetError();
        });
        EXPECT_EQ(ask(), press.added);
    }
    window.state().controllers.closeAll();
    EXPECT_EQ(SDL_JoystickDetachVirtual(device), 0);
}

TEST_F(XvfbWindowTest, WhileAChooserIsOpenTheWindowAnswersAndTakesNoClicks)
{
    // A zenity that records each call and answers only once the test lets it.
    const fs::path calls = dir() / "calls";
    const fs::path release = dir() / "release";
    test::writeFile(dir() / "bin" / "zenity", "#!/bin/sh\n"
                                              "echo \"$*\" >> '" + calls.string() + "'\n"
                                              "while [ ! -e '" + release.string() + "' ]; do sleep 0.05; done\n"
                                              "echo '" + m_discAnswer + "'\n");
    const auto callCount = [&] {
        const std::string text = fs::exists(calls) ? test::readFile(calls) : std::string();
        return std::count(text.begin(), text.end(), '\n');
    };

    InstallerWindow window;
    std::string error;
    ASSERT_TRUE(openInstallerWindow(window, error)) << error;
    // With both paths set, an Install click that got through would start the install.
    window.state().installFolderText = m_folderAnswer;

    std::optional<std::chrono::milliseconds> ping;
    std::optional<std::chrono::milliseconds> pingWithoutChooser;
    std::atomic<bool> returned = false;
    std::string disc;
    std::string folder;
    {
        const Driver driver([&] {
            const std::string mainId = mainWindow();
            const fs::path failedClick = SCREENSHOTS / "installer-failed-click.png";
            [&] {
                ASSERT_FALSE(mainId.empty());
                pingWithoutChooser = test::pingWindow(display(), mainId, 5s);
                ASSERT_NO_FATAL_FAILURE(test::clickButton(display(), mainId, test::DISC_BROWSE, failedClick));
                ASSERT_TRUE(test::waitFor([&] { return callCount() == 1; }, WINDOW_TIMEOUT));
                ping = test::pingWindow(display(), mainId, 5s);
                // Clicks on Install and on the other Browse while the chooser is open.
                test::clickInWindow(display(), mainId, test::INSTALL.x, test::INSTALL.y);
                test::clickInWindow(display(), mainId, test::FOLDER_BROWSE.x, test::FOLDER_BROWSE.y);
                test::xdotool(display(), {"key", "--window", mainId, "Return"});
                // The answer comes after the window has read the clicks and the key,
                // so they all arrived while the chooser was open.
                ASSERT_TRUE(test::pingWindow(display(), mainId, WINDOW_TIMEOUT));
                test::writeFile(release, "");
                // The disc is chosen once Install shows itself enabled; a hover shown
                // then tells that the setup screen has served every earlier event, so
                // a chooser opened by any of them has been called by now.
                ASSERT_TRUE(test::leaveButtons(display(), mainId));
                ASSERT_NO_FATAL_FAILURE(servesTheSetupScreen(mainId));
                EXPECT_EQ(callCount(), 1);

                // A double click on Browse, the second click while the chooser opens.
                fs::remove(release);
                ASSERT_TRUE(test::pointAndWait(display(), mainId, test::DISC_BROWSE.x, test::DISC_BROWSE.y,
                                               test::DISC_BROWSE.fillX, test::DISC_BROWSE.fillY,
                                               test::BUTTON_HOVER_FILL_RGB, WINDOW_TIMEOUT));
                test::xdotool(display(), {"click", "--repeat", "2", "--delay", "80", "1"});
                ASSERT_TRUE(test::waitFor([&] { return callCount() == 2; }, WINDOW_TIMEOUT));
                ASSERT_TRUE(test::pingWindow(display(), mainId, WINDOW_TIMEOUT));
                test::writeFile(release, "");
                ASSERT_TRUE(test::leaveButtons(display(), mainId));
                ASSERT_NO_FATAL_FAILURE(servesTheSetupScreen(mainId));
                EXPECT_EQ(callCount(), 2) << "a double click opens one chooser";
            }();
            test::writeFile(release, "");
            // Ends the setup screen; the quit goes again should it come before a
            // dialog has closed, which discards it.
            test::waitFor(
                [&] {
                    pushQuit();
                    return returned.load();
                },
                WINDOW_TIMEOUT);
        });
        EXPECT_FALSE(runSetupScreen(window, BROWSE_DISC, BROWSE_FOLDER, disc, folder))
            << "the Install click made while the chooser was open started the install";
        returned = true;
    }
    EXPECT_EQ(window.state().discImageText, m_discAnswer);
    ASSERT_TRUE(pingWithoutChooser.has_value());
    ASSERT_TRUE(ping.has_value()) << "no answer to the desktop while the chooser was open";
    std::cout << "answer to _NET_WM_PING: " << pingWithoutChooser->count() << " ms on the setup screen, "
              << ping->count() << " ms while the chooser was open\n";
    // Desktops call a window not responding after about five seconds.
    EXPECT_LT(*ping, 1s);
    const std::string text = test::readFile(calls);
    EXPECT_EQ(text.find("--directory"), std::string::npos) << "the folder chooser was opened: " << text;
}

TEST_F(XvfbWindowTest, WhereNoDialogCanAskTheWindowAsksTheLanguageAndForDolphinTool)
{
    // This zenity tells if it was started.
    const fs::path started = dir() / "zenity-started";
    test::writeFile(dir() / "bin" / "zenity", "#!/bin/sh\necho \"$*\" >> '" + started.string() + "'\nexit 1\n");
    const std::vector<std::string> names = {"English", "Deutsch", "Italiano"};
    // dolphin-tool too, listed first where an emulator unpacked in the home folder keeps it.
    const fs::path tool = dir() / "home" / "Applications" / "dolphin-tool";
    fs::create_directories(tool.parent_path());
    test::writeFile(tool, "");
    const struct {
        const char* what;
        bool gameMode;
        const char* path; // none: zenity stays on PATH
        std::vector<std::string> keys;
        bool asksForTool; // else for the language
        std::string answer;
    } cases[] = {
        {"game mode", true, nullptr, {"Down", "Down", "Return"}, false, "2"},
        {"no dialog program", false, "/nonexistent", {"Up", "Return"}, false, "2"},
        {"backed out", true, nullptr, {"Escape"}, false, "-1"},
        {"dolphin-tool in game mode", true, nullptr, {"Return"}, true, tool.string()},
        {"dolphin-tool without a dialog program", false, "/nonexistent", {"Return"}, true, tool.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::EnvironmentOverride environment("XDG_CURRENT_DESKTOP", c.gameMode ? "gamescope" : nullptr);
        environment.set("HOME", (dir() / "home").string());
        InstallerWindow window;
        std::string error;
        ASSERT_TRUE(openInstallerWindow(window, error)) << error;
        if (c.path)
            environment.set("PATH", c.path);
        std::atomic<bool> returned = false;
        std::string answer = "none";
        {
            const Driver driver([&] {
                const std::string id = mainWindow();
                // The chooser's panel, above its title.
                const bool open = test::waitFor(
                    [&] {
                        std::uint32_t shown = 0;
                        const std::string size = test::windowSize(display(), id);
                        const int x = size == "760x430" ? 300 : 404;
                        const int y = size == "760x430" ? 100 : 229;
                        return test::windowPixel(display(), id, x, y, shown) && shown == 0x182a4b;
                    },
                    WINDOW_TIMEOUT);
                EXPECT_TRUE(open) << "no chooser in the window";
                for (const std::string& key : c.keys)
                    test::xdotool(display(), {"key", "--window", id, key});
                if (!test::waitFor([&] { return returned.load(); }, WINDOW_TIMEOUT))
                    pushQuit();
            });
            answer = c.asksForTool ? chooseDolphinToolFor(window).string() : std::to_string(chooseLanguage(names));
            returned = true;
        }
        EXPECT_EQ(answer, c.answer);
        EXPECT_FALSE(window.state().chooser.has_value());
    }
    EXPECT_FALSE(fs::exists(started)) << "a dialog program was started: " << test::readFile(started);
}

// A large screen, as on a 4K monitor: the desktop's scale comes from GDK_SCALE or
// the X resource Xft.dpi.
class LargeScreenTest : public XvfbWindowTest {
protected:
    std::vector<std::string> serverArguments() const override { return {"-screen", "0", "3840x2160x24"}; }
};

TEST_F(LargeScreenTest, TheWindowTakesTheDesktopsScaleAndStaysSharp)
{
    // The title's "O" at scale 3: its left column is lit for five rows of the glyph,
    // 15 pixels at scale 1, at x 191.
    constexpr std::uint32_t TITLE_RGB = 0xebf4ee;
    const struct {
        const char* resources;
        const char* gdkScale;
        int scale;
    } cases[] = {
        {"", nullptr, 1},
        {"Xft.dpi: 192\n", nullptr, 2},
        {"Xft.dpi:\t150\n", nullptr, 1}, // rounded down
        {"Xft.dpi: 192\n", "1", 1},       // GDK_SCALE first
        {"", "3", 3},
        {"", "two", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("resources \"") + c.resources + "\", GDK_SCALE " + (c.gdkScale ? c.gdkScale : "unset"));
        ASSERT_TRUE(test::setXResources(display(), c.resources));
        const test::EnvironmentOverride gdkScale("GDK_SCALE", c.gdkScale);
        InstallerWindow window;
        std::string error;
        ASSERT_TRUE(openInstallerWindow(window, error)) << error;
        const std::string id = mainWindow();
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(test::windowSize(display(), id), std::to_string(760 * c.scale) + "x" + std::to_string(430 * c.scale));
        EXPECT_EQ(test::pixelsInColumn(display(), id, 191 * c.scale, TITLE_RGB), 15 * c.scale)
            << "the glyph's column is " << c.scale << " times as tall";
        if (c.scale != 2)
            continue;

        // The pointer finds the buttons where they are drawn.
        std::atomic<bool> returned = false;
        std::atomic<bool> chosen = false;
        const BrowseCallback browseDisc = [&] {
            std::string answer = BROWSE_DISC();
            chosen = true;
            return answer;
        };
        std::string disc;
        std::string folder;
        {
            const Driver driver([&] {
                const test::Button browse{test::DISC_BROWSE.x * 2, test::DISC_BROWSE.y * 2,
                                          test::DISC_BROWSE.fillX * 2, test::DISC_BROWSE.fillY * 2};
                [&] {
                    ASSERT_NO_FATAL_FAILURE(
                        test::clickButton(display(), id, browse, SCREENSHOTS / "installer-failed-click.png"));
                }();
                test::waitFor([&] { return chosen || returned; }, WINDOW_TIMEOUT);
                std::this_thread::sleep_for(200ms); // for the picture: the field is drawn next
                EXPECT_TRUE(test::saveScreenshot(display(), SCREENSHOTS / "installer-scale-2.png"));
                test::waitFor(
                    [&] {
                        pushQuit();
                        return returned.load();
                    },
                    WINDOW_TIMEOUT);
            });
            EXPECT_FALSE(runSetupScreen(window, browseDisc, BROWSE_FOLDER, disc, folder));
            returned = true;
        }
        EXPECT_EQ(window.state().discImageText, m_discAnswer);
    }
}

// A server without X core fonts, as on a system without xfonts-base: SDL cannot
// draw its message boxes there, so the dialog program shows them, and when there
// is none, the console.
class XvfbWithoutCoreFontsTest : public XvfbWindowTest {
protected:
    std::vector<std::string> serverArguments() const override { return {"-fp", "built-ins"}; }

    // A zenity that records each call's arguments (NUL-separated) in a file named
    // after its first argument and exits with the status written in "status". Shell
    // built-ins only, so that PATH can hold nothing else.
    void recordingZenity(int status)
    {
        test::writeFile(dir() / "status", std::to_string(status) + "\n");
        test::writeFile(dir() / "bin" / "zenity",
                        "#!/bin/sh\n"
                        "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + dir().string() + "/call'\"$1\"\n"
                        "read -r status < '" + dir().string() + "/status'\n"
                        "exit $status\n");
        fs::permissions(dir() / "bin" / "zenity", fs::perms::owner_all);
    }

    // The arguments of the last call with this first argument; empty when none.
    std::vector<std::string> recordedCall(const std::string& first) const
    {
        const fs::path record = dir() / ("call" + first);
        std::vector<std::string> arguments;
        if (!fs::exists(record))
            return arguments;
        const std::string bytes = test::readFile(record);
        for (std::size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            arguments.push_back(bytes.substr(start, end - start));
        fs::remove(record);
        return arguments;
    }
};

TEST_F(XvfbWithoutCoreFontsTest, TheErrorAndCompletionBoxesReachThePlayerAnyway)
{
    InstallerWindow window;
    std::string error;
    ASSERT_TRUE(openInstallerWindow(window, error)) << error;
    const std::string mainId = mainWindow();
    ASSERT_FALSE(mainId.empty()) << "the window never showed";

    // A header whose game code holds a zero byte: the whole message, the list of
    // supported discs included, reaches the box; the console keeps the raw bytes.
    DiscHeader header;
    header.gameCode = std::string("GK\0E01", 6);
    std::string message;
    ASSERT_FALSE(identifyDisc(header, message));
    const std::string shown = boxText(message);
    ASSERT_EQ(shown.rfind("Unrecognised disc: GK\\x00E01, revision 0.\n\nSupported discs:\n  - ", 0), 0u) << shown;
    const std::vector<std::string> question = {
        "--question",          "--title=Open Gravik Installer", "--text=" + shown,
        "--ok-label=Back to setup", "--cancel-label=Close",     "--icon-name=dialog-error",
        "--no-wrap",           "--no-markup"};

    // An SDL box that did show would wait for an answer nobody gives: one is
    // dismissed, and the test fails.
    std::atomic<bool> finished = false;
    std::atomic<bool> sdlBoxShown = false;
    const Driver watcher([&] {
        while (!finished) {
            for (const char* name : {TITLE, "Installation complete"}) {
                for (const std::string& id : test::visibleWindows(display(), name)) {
                    if (id != mainId) {
                        sdlBoxShown = true;
                        test::xdotool(display(), {"windowfocus", "--sync", id});
                        test::xdotool(display(), {"key", "Escape"});
                    }
                }
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    // Ends the watch on every way out of the test, before the watcher is joined.
    std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> stopWatching(
        &finished, [](std::atomic<bool>* flag) { *flag = true; });

    const struct {
        const char* what;
        std::optional<int> zenityStatus; // none: no dialog program at all
        bool backToSetup;
        bool onConsole;
    } cases[] = {
        {"Back to setup", 0, true, false},
        {"Close", 1, false, false},
        {"the dialog program fails", 255, false, true},
        {"no dialog program", std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir() / "bin" / "zenity");
        if (c.zenityStatus)
            recordingZenity(*c.zenityStatus);
        const test::EnvironmentOverride path("PATH", (dir() / "bin").string());
        testing::internal::CaptureStderr();
        EXPECT_EQ(showInstallError(window, message), c.backToSetup);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.onConsole ? "Installation error: " + message + "\n" : "");
        EXPECT_EQ(recordedCall("--question"), c.zenityStatus ? question : std::vector<std::string>());
    }

    const std::string folder = (dir() / "games" / "mobrik").string();
    const std::vector<std::string> info = {"--info", "--title=Installation complete",
                                           "--text=" + boxText(completionMessage(folder, true)), "--no-wrap",
                                           "--no-markup"};
    for (const bool shownByZenity : {true, false}) {
        SCOPED_TRACE(shownByZenity ? "completion through zenity" : "completion on the console");
        recordingZenity(shownByZenity ? 0 : 255);
        const test::EnvironmentOverride path("PATH", (dir() / "bin").string());
        testing::internal::CaptureStdout();
        showInstallComplete(window, folder, true);
        std::cout.flush();
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  shownByZenity ? "" : "Installed in: " + quotedPath(folder) + "\nThe game will start now.\n");
        EXPECT_EQ(recordedCall("--info"), info);
    }

    stopWatching.reset();
    EXPECT_FALSE(sdlBoxShown) << "SDL showed its own box on a server without core fonts";
}

} // namespace
} // namespace gravik
