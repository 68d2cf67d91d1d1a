// The real installer window on a private Xvfb: clicks and keys come from
// xdotool, the Browse buttons run a stand-in zenity through the real dialog
// choosers. Screenshots land in the build tree for people to look at.

#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"
#include "tests/ui/installer_clicks.h"
#include "ui/dialogs.h"
#include "ui/front_end.h"
#include "ui/installer_window_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

namespace gravik {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* TITLE = test::INSTALLER_TITLE;
constexpr auto WINDOW_TIMEOUT = 15s;

const fs::path SCREENSHOTS = fs::path(GRAVIK_BINARY_DIR) / "screenshots";

// Sets an environment variable for the length of a test.
class EnvironmentSetting {
public:
    EnvironmentSetting(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvironmentSetting()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    EnvironmentSetting(const EnvironmentSetting&) = delete;
    EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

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
        ASSERT_TRUE(m_server.start(error)) << error;
        m_env.emplace_back(std::make_unique<EnvironmentSetting>("DISPLAY", m_server.display()));
        m_env.emplace_back(std::make_unique<EnvironmentSetting>("WAYLAND_DISPLAY", std::nullopt));
        m_env.emplace_back(std::make_unique<EnvironmentSetting>("SDL_VIDEODRIVER", std::nullopt));
        m_env.emplace_back(std::make_unique<EnvironmentSetting>("XDG_RUNTIME_DIR", dir().string()));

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
        m_env.emplace_back(
            std::make_unique<EnvironmentSetting>("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")));
    }

    void TearDown() override
    {
        m_env.clear();
        TempFolderTest::TearDown();
    }

    const std::string& display() const { return m_server.display(); }

    std::string mainWindow()
    {
        const auto ids = test::waitForWindows(display(), TITLE, 1, WINDOW_TIMEOUT);
        return ids.empty() ? std::string() : ids.front();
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
        // There is no window manager to give the box the keyboard.
        test::xdotool(display(), {"windowfocus", "--sync", box});
        test::xdotool(display(), {"key", key});
    }

    std::string m_discAnswer;
    std::string m_folderAnswer;

private:
    test::XvfbServer m_server;
    std::vector<std::unique_ptr<EnvironmentSetting>> m_env;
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

    // The error box: Return chooses "Back to setup".
    {
        const Driver driver([&] {
            answerBox(TITLE, mainId, "Return", SCREENSHOTS / "installer-error-box.png");
        });
        EXPECT_TRUE(showInstallError(window, "The disc image does not match the expected checksum."));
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

} // namespace
} // namespace gravik
