// The error box's "Save a report" in the real window on a private X server: the box
// drawn in the window shows the button, a click writes the launcher's report into
// the player's download folder, and the box comes back.

#include "launcher/support_report.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"
#include "ui/installer_window_state.h"
#include "ui/report_button.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace gravik {
namespace {

// Exact RGB values that the pixel reads below are compared against; a read that fails gives
// 0xffffffff, which matches none of them.
constexpr std::uint32_t PANEL = 0x182a4b;
constexpr std::uint32_t BUTTON_FILL = 0x5ba14c;
constexpr std::uint32_t BUTTON_HOVER_FILL = 0x89cd6a;
// Every wait for a window, a box or the dialog's return is bounded by this.
constexpr auto TIMEOUT = 15s;

class ReportWindowTest : public test::TempFolderTest {};

// A failed extraction's box, shown on the calling thread while a second thread drives it: it
// hovers and clicks Save a report, dismisses the box saying where the report went, then closes the
// error box, whose answer must be Close.
TEST_F(ReportWindowTest, TheErrorBoxsButtonSavesTheReportIntoDownloads)
{
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const fs::path home = dir() / "home";
    const fs::path downloads = home / "Downloads";
    fs::create_directories(downloads);
    fs::create_directories(home / ".config");
    // The download folder the report should go to is named through the player's user-dirs file
    // under the fake home.
    test::writeFile(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    fs::create_directories(dir() / "bin");
    test::EnvironmentOverride environment("DISPLAY", server.display());
    // Without a Wayland display and with SDL's driver forced to x11, the window opens on the
    // private server.
    environment.set("WAYLAND_DISPLAY", std::nullopt);
    environment.set("SDL_VIDEODRIVER", "x11");
    environment.set("HOME", home.string());
    // With no XDG overrides left, the config and state folders come from the fake HOME.
    environment.set("XDG_CONFIG_HOME", std::nullopt);
    environment.set("XDG_STATE_HOME", std::nullopt);
    environment.set("XDG_RUNTIME_DIR", dir().string());
    environment.set("PATH", (dir() / "bin").string()); // no dialog program to fall back on

    InstallerWindow window;
    ASSERT_TRUE(openInstallerWindow(window, error)) << error;
    window.state().gameMode = true; // the box is drawn in the window
    LaunchOptions options;
    options.installFolder = dir() / "install";
    setReportWriter(window, windowReportWriter(options));

    // Reads one pixel of the named window; a failed read returns 0xffffffff, so every check on it
    // is false and the waits keep polling.
    const auto pixel = [&](const std::string& id, int x, int y) {
        std::uint32_t rgb = 0;
        return test::windowPixel(server.display(), id, x, y, rgb) ? rgb : 0xffffffffu;
    };
    const auto isButton = [](std::uint32_t rgb) { return rgb == BUTTON_FILL || rgb == BUTTON_HOVER_FILL; };
    // Set by the main thread only after showInstallErrorOffering returns, so the driver's last
    // wait lasts until the box has really closed.
    std::atomic<bool> returned = false;
    std::thread driver([&] {
        const std::vector<std::string> ids =
            test::waitForWindows(server.display(), "Open Gravik Installer", 1, TIMEOUT);
        ASSERT_EQ(ids.size(), 1u);
        const std::string id = ids.front();
        // Three buttons, from the left: Close, Back to setup, Save a report.
        const auto errorBox = [&] {
            // One panel pixel, plus a button colour at the same height under each of the three
            // buttons' x positions, 65, 285 and 505.
            return pixel(id, 42, 100) == PANEL && isButton(pixel(id, 65, 345)) && isButton(pixel(id, 285, 345)) &&
                   isButton(pixel(id, 505, 345));
        };
        EXPECT_TRUE(test::waitFor(errorBox, TIMEOUT)) << "no error box with three buttons";
        EXPECT_TRUE(test::saveScreenshot(server.display(), fs::path(GRAVIK_BINARY_DIR) / "screenshots" /
                                                                 "installer-error-box-report.png"));
        // The click is only sent once the third button shows its hover fill, which shows the
        // pointer is over Save a report.
        EXPECT_TRUE(test::pointAndWait(server.display(), id, 600, 356, 505, 345, BUTTON_HOVER_FILL, TIMEOUT));
        test::clickInWindow(server.display(), id, 600, 356);
        // The box that says where: one OK button, where Save a report was.
        const auto savedBox = [&] { return pixel(id, 65, 345) == PANEL && isButton(pixel(id, 505, 345)); };
        EXPECT_TRUE(test::waitFor(savedBox, TIMEOUT)) << "no box saying where the report went";
        test::xdotool(server.display(), {"key", "--window", id, "Return"});
        EXPECT_TRUE(test::waitFor(errorBox, TIMEOUT)) << "the error box did not come back";
        // Escape on the restored error box is what gives the Close answer checked below.
        test::xdotool(server.display(), {"key", "--window", id, "Escape"});
        test::waitFor([&] { return returned.load(); }, TIMEOUT);
    });
    const InstallErrorAnswer answer =
        showInstallErrorOffering(window, "Extraction failed: the drive went away.", "");
    returned = true;
    driver.join();
    EXPECT_EQ(answer, InstallErrorAnswer::Close);

    const std::vector<fs::path> saved = [&] {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(downloads))
            files.push_back(entry.path());
        return files;
    }();
    // Exactly one new file must be in the download folder: the gzipped tar archive, whose five
    // entries are checked in order.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(saved.front().filename().string().starts_with("gravik-support-")) << saved.front();
    const test::RunResult listed =
        test::runProgram({"/usr/bin/tar", "-tzf", saved.front().string()}, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "version.txt\nwhere.txt\nverify-install.txt\nlast-image.txt\nsystem.txt\n");
}

// With true, the hint about --support-report is added as its own paragraph; with false, the text
// comes back unchanged.
TEST(ReportHint, SdlsBoxKeepsItsTwoButtonsAndNamesTheOption)
{
    EXPECT_EQ(withReportHint("Extraction failed.", true),
              "Extraction failed.\n\nTo ask for help, send the report that gravik-launcher --support-report writes.");
    EXPECT_EQ(withReportHint("Extraction failed.", false), "Extraction failed.");
}

} // namespace
} // namespace gravik
