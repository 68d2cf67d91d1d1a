// A check started without a terminal, as from the desktop's menu, on a private
// display: the installer window shows it at work, with a bar that grows with the
// bytes checked, and is gone when the result box shows what it found.

#include "tests/launcher/maintenance_fixture.h"
#include "tests/support/slow_drive.h"
#include "tests/support/xvfb.h"

#include <sys/stat.h>

#include <thread>

namespace gravik {
namespace {

using namespace test::maintenance;

const std::string INSTALLER = "Open Gravik Installer";
constexpr std::uint32_t BAR = 0x74b95c;
constexpr int BAR_LEFT = 45;
constexpr int BAR_WIDTH = 670;
constexpr int BAR_ROW = 379; // the middle of the progress track
constexpr int MOVING_BLOCK = 100;

// The width of the bar from the left of the track, as the screen shows it (the bar
// may grow while it is measured); 0 when it does not start there, -1 when the window
// cannot be read.
int barWidth(const std::string& display, const std::string& window)
{
    std::uint32_t left = 0;
    if (!test::windowPixel(display, window, BAR_LEFT, BAR_ROW, left))
        return -1;
    if (left != BAR)
        return 0;
    int filled = 1; // pixels known to be the bar
    int empty = BAR_WIDTH + 1;
    while (empty - filled > 1) {
        const int middle = (filled + empty) / 2;
        std::uint32_t rgb = 0;
        if (!test::windowPixel(display, window, BAR_LEFT + middle - 1, BAR_ROW, rgb))
            return -1;
        (rgb == BAR ? filled : empty) = middle;
    }
    return filled;
}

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
            return first > MOVING_BLOCK && first < BAR_WIDTH;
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
