// A check started without a terminal, as from the desktop's menu, on a private
// display: the installer window shows it at work, with a bar that grows with the
// bytes checked, and is gone when the result box shows what it found.

#include "tests/launcher/maintenance_fixture.h"
#include "tests/launcher/window_bar.h"
#include "tests/support/slow_drive.h"
#include "tests/support/xvfb.h"

#include <sys/stat.h>

#include <thread>

namespace gravik {
namespace {

using namespace test::maintenance;

const std::string INSTALLER = "Open Gravik Installer";
using test::barWidth;
using test::BAR_WIDTH;
using test::MOVING_BLOCK_WIDTH;

TEST_F(MaintenanceTest, ACheckWithoutATerminalShowsTheWindowsProgressThenItsResult)
{
    test::SlowDrive drive;
    std::string error;
    if (!drive.start(dir(), 256ull << 20, error))
        GTEST_SKIP() << error;
    const fs::path folder = drive.mountPoint() / "mobrik";
    const test::RunResult installed = test::runProgram({launcher().string(), "--rom", bigImage().string(),
                                                        "--install-dir", folder.string(), "--skip-verify",
                                                        "--extract-only"},
                                                       environment());
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    ASSERT_TRUE(drive.remount(error)) << error;
    ASSERT_TRUE(drive.limitReads(2ull << 20, error)) << error;

    test::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start(error)) << error;
    // The real zenity shows the result box; each start is noted.
    const fs::path log = dir() / "zenity.log";
    writeFile(dir() / "bin" / "zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" '--' >> '" + log.string() +
                                            "'\nexec /usr/bin/zenity \"$@\" 2>/dev/null\n");
    ::chmod((dir() / "bin" / "zenity").c_str(), 0755);
    // As the desktop starts the installed launcher: its own path only, no terminal
    // anywhere, a desktop session.
    std::vector<std::string> desktop;
    for (const std::string& setting : environment())
        if (!setting.starts_with("GRAVIK_EXECUTABLE_PATH=") && setting != "DISPLAY")
            desktop.push_back(setting);
    desktop.insert(desktop.end(), {"GRAVIK_EXECUTABLE_PATH", "DISPLAY=" + xvfb.display(), "GSETTINGS_BACKEND=memory",
                                   "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"});

    test::BackgroundProgram check;
    fs::create_directories(dir() / "output");
    ASSERT_TRUE(check.start(drive.throttled({(folder / "gravik-launcher").string(), "--verify-install"}), desktop,
                            dir() / "output", false, error))
        << error;
    const std::vector<std::string> windows = test::waitForWindows(xvfb.display(), INSTALLER, 1, 30s);
    ASSERT_EQ(windows.size(), 1u) << check.err();

    // The bar starts at the track's left and grows with the bytes checked: the moving
    // block of work without a measure is never wider than its 100 pixels, and moves.
    int first = 0;
    EXPECT_TRUE(test::waitFor(
        [&] {
            first = barWidth(xvfb.display(), windows.front());
            return first > MOVING_BLOCK_WIDTH && first < BAR_WIDTH;
        },
        20s))
        << first;
    int later = first;
    EXPECT_TRUE(test::waitFor(
        [&] {
            later = barWidth(xvfb.display(), windows.front());
            return later > first;
        },
        20s))
        << first << " then " << later;
    EXPECT_LT(later, BAR_WIDTH + 1);

    // The result, once the window is gone.
    const std::vector<std::string> boxes = test::waitForWindows(xvfb.display(), "Check Mobrik's files", 1, 60s);
    ASSERT_EQ(boxes.size(), 1u) << check.err();
    EXPECT_TRUE(test::visibleWindows(xvfb.display(), INSTALLER).empty());
    ASSERT_TRUE(test::closeWindow(xvfb.display(), boxes.front()));
    EXPECT_EQ(check.wait(60s), std::optional<int>(0)) << check.err();
    EXPECT_NE(readFile(log).find("--info\n--title=Check Mobrik's files\n--text=All "), std::string::npos)
        << readFile(log);
}

} // namespace
} // namespace gravik
