// A whole graphical install onto a slow drive that stops answering for a while: the
// real launcher and window on a private Xvfb, the install folder behind bindfs with
// its write and read rates limited, and bindfs itself stopped (SIGSTOP) to stall
// every write. The launcher records each progress reading it shows
// (GRAVIK_TEST_PROGRESS_RECORD): time, bytes, percentage, step and time left.

#include "tests/support/background_program.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"
#include "tests/ui/installer_clicks.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace gravik {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto WINDOW_TIMEOUT = 20s;
constexpr auto RUN_TIMEOUT = 120s;
constexpr std::uint64_t MOVIE_BYTES = 64ull << 20;
constexpr std::uint32_t HINT_TEXT_RGB = 0xb4c5d6;
const fs::path PACKAGES = GRAVIK_PACKAGE_DIR;
const fs::path SCREENSHOTS = fs::path(GRAVIK_BINARY_DIR) / "screenshots";

struct Reading {
    long ms = 0;
    std::uint64_t bytes = 0;
    unsigned percent = 0;
    std::string step;
    std::string timeLeft;
};

std::vector<Reading> readRecord(const fs::path& path)
{
    std::vector<Reading> readings;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        Reading reading;
        std::istringstream fields(line);
        std::string rest;
        if (!(fields >> reading.ms >> reading.bytes >> reading.percent) || !std::getline(fields, rest))
            continue;
        // "|step|time left"
        const std::size_t bar = rest.find('|', 1);
        if (rest.empty() || rest[0] != '|' || bar == std::string::npos)
            continue;
        reading.step = rest.substr(1, bar - 1);
        reading.timeLeft = rest.substr(bar + 1);
        readings.push_back(reading);
    }
    return readings;
}

class SlowDriveInstallTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting bindfs needs root";
        m_package = dir() / "package";
        fs::copy(PACKAGES / "open-gravik", m_package, fs::copy_options::recursive);
        m_disc = dir() / "discs" / "mobrik-usa.iso";
        fs::create_directories(m_disc.parent_path());
        fs::create_directories(dir() / "home");
        fs::create_directories(dir() / "drive");
        m_mount = dir() / "slow";
        fs::create_directories(m_mount);
        m_folder = m_mount / "mobrik";

        sample::Tree tree;
        tree.files = {{"dataDir/parms/gamePrms.bin", 4096, 1}, {"dataDir/movie/intro.mov", MOVIE_BYTES, 2}};
        test::writeImage(sample::layoutDisc(tree, "GKQE01", 1), m_disc);

        const fs::path bin = dir() / "bin";
        fs::create_directories(bin);
        test::writeFile(bin / "zenity", "#!/bin/sh\n"
                                        "for argument in \"$@\"; do\n"
                                        "  [ \"$argument\" = --directory ] && { echo '" +
                                            m_folder.string() + "'; exit 0; }\n"
                                                                "done\n"
                                                                "echo '" +
                                            m_disc.string() + "'\n");
        fs::permissions(bin / "zenity", fs::perms::owner_all);

        // A cheap USB stick: 4 MiB a second written, 16 read; big writes, or FUSE
        // cuts them into pages. In the foreground, so that its process can be stopped.
        std::string error;
        ASSERT_TRUE(m_bindfs.start({"/usr/bin/bindfs", "-f", "-o", "big_writes", "--write-rate=4M",
                                    "--read-rate=16M", (dir() / "drive").string(), m_mount.string()},
                                   {}, dir(), false, error))
            << error;
        m_mounted = test::waitFor(
            [&] {
                std::ifstream mounts("/proc/self/mounts");
                const std::string all((std::istreambuf_iterator<char>(mounts)), std::istreambuf_iterator<char>());
                return all.find(" " + m_mount.string() + " fuse") != std::string::npos;
            },
            WINDOW_TIMEOUT);
        if (!m_mounted)
            GTEST_SKIP() << "bindfs could not mount here: " << m_bindfs.err();
    }

    void TearDown() override
    {
        if (m_stopped)
            ::kill(m_bindfs.pid(), SIGCONT);
        if (m_mounted)
            ::umount2(m_mount.c_str(), MNT_DETACH);
        TempFolderTest::TearDown();
    }

    std::vector<std::string> environment(const std::string& display) const
    {
        std::vector<std::string> variables = test::desktopEnvironment(dir(), display);
        variables.push_back("GRAVIK_TEST_PROGRESS_RECORD=" + record().string());
        return variables;
    }

    fs::path record() const { return dir() / "progress-record"; }

    fs::path m_package;
    fs::path m_disc;
    fs::path m_mount;
    fs::path m_folder;
    test::BackgroundProgram m_bindfs;
    bool m_mounted = false;
    bool m_stopped = false;
};

TEST_F(SlowDriveInstallTest, TheBarMovesWithTheBytesTheEstimateFallsAndAStalledDriveIsNamed)
{
    test::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const std::string& display = server.display();

    test::BackgroundProgram launcher;
    // The tree is not the sample disc's, whose digest the build knows: no check.
    ASSERT_TRUE(launcher.start({(m_package / "gravik-launcher").string(), "--skip-verify"}, environment(display),
                               dir(), false, error))
        << error;
    const auto windows = test::waitForWindows(display, test::INSTALLER_TITLE, 1, WINDOW_TIMEOUT);
    ASSERT_EQ(windows.size(), 1u) << "no installer window; launcher said: " << launcher.err();
    const std::string window = windows.front();
    const fs::path failedClick = SCREENSHOTS / "slow-drive-failed-click.png";
    ASSERT_NO_FATAL_FAILURE(test::clickButton(display, window, test::DISC_BROWSE, failedClick));
    ASSERT_NO_FATAL_FAILURE(test::clickButton(display, window, test::FOLDER_BROWSE, failedClick));
    ASSERT_NO_FATAL_FAILURE(test::clickButton(display, window, test::INSTALL, failedClick));

    // Written and read back: twice the files' bytes. The drive stops once an estimate
    // is shown and a third of the bytes have moved.
    const std::uint64_t extractionBytes = 2 * (MOVIE_BYTES + 4096);
    ASSERT_TRUE(test::waitFor(
        [&] {
            const std::vector<Reading> readings = readRecord(record());
            return !readings.empty() && readings.back().step == "Extracting" &&
                   readings.back().bytes >= extractionBytes / 3 && test::secondsInTimeLeft(readings.back().timeLeft);
        },
        RUN_TIMEOUT))
        << "no estimate during the extraction; launcher said: " << launcher.err();
    EXPECT_TRUE(test::saveScreenshot(display, SCREENSHOTS / "slow-drive-estimate.png"));
    ASSERT_EQ(::kill(m_bindfs.pid(), SIGSTOP), 0);
    m_stopped = true;
    const long stoppedAt = readRecord(record()).back().ms;

    // The window names the wait, is still served, and the drive comes back.
    const std::string waiting = "Waiting for the drive: nothing written for 12 s";
    ASSERT_TRUE(test::waitFor(
        [&] {
            const std::vector<Reading> readings = readRecord(record());
            return !readings.empty() && readings.back().timeLeft == waiting;
        },
        RUN_TIMEOUT))
        << "the stall was never named; last reading: " << readRecord(record()).back().timeLeft;
    EXPECT_TRUE(test::saveScreenshot(display, SCREENSHOTS / "slow-drive-waiting.png"));
    // Drawn under the bar's right end, in the status line's colour: its last letter,
    // "s", ends at the bar's end (x 715), on rows 389 to 395.
    bool drawnUnderTheBar = false;
    for (int y = 389; y <= 395 && !drawnUnderTheBar; ++y) {
        for (int x = 709; x < 715 && !drawnUnderTheBar; ++x) {
            std::uint32_t shown = 0;
            drawnUnderTheBar = test::windowPixel(display, window, x, y, shown) && shown == HINT_TEXT_RGB;
        }
    }
    EXPECT_TRUE(drawnUnderTheBar) << "no text under the bar's end";
    ASSERT_EQ(::kill(m_bindfs.pid(), SIGCONT), 0);
    m_stopped = false;

    std::string completeBox;
    ASSERT_TRUE(test::waitFor(
        [&] {
            for (const std::string& id : test::visibleWindows(display, "Installation complete"))
                completeBox = id;
            return !completeBox.empty();
        },
        RUN_TIMEOUT))
        << "no completion box; launcher said: " << launcher.err();
    test::xdotool(display, {"windowfocus", "--sync", completeBox});
    test::xdotool(display, {"key", "Return"});
    const std::optional<int> status = launcher.wait(RUN_TIMEOUT);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end";
    EXPECT_EQ(*status, 0) << launcher.err();

    const std::vector<Reading> readings = readRecord(record());
    ASSERT_FALSE(readings.empty());
    // Kept beside the screenshots: the window's timeline of a real run.
    std::error_code ignored;
    fs::copy_file(record(), SCREENSHOTS / "slow-drive-progress.txt", fs::copy_options::overwrite_existing, ignored);
    // Every second of the extraction outside the stall moved bytes, and the bar with them.
    long lastMove = -1;
    std::uint64_t lastBytes = 0;
    unsigned lastPercent = 0;
    bool sawWaiting = false;
    std::vector<double> estimates;
    for (const Reading& reading : readings) {
        if (reading.step != "Extracting")
            continue;
        EXPECT_GE(reading.bytes, lastBytes) << reading.ms;
        EXPECT_GE(reading.percent, lastPercent) << reading.ms;
        if (reading.timeLeft.starts_with("Waiting for the drive"))
            sawWaiting = true;
        if (const std::optional<double> seconds = test::secondsInTimeLeft(reading.timeLeft); seconds && !sawWaiting)
            estimates.push_back(*seconds);
        if (reading.bytes > lastBytes || lastMove < 0) {
            const bool acrossTheStall = lastMove <= stoppedAt + 1000 && reading.ms >= stoppedAt;
            if (lastMove >= 0 && !acrossTheStall && lastBytes < extractionBytes) {
                EXPECT_LE(reading.ms - lastMove, 1000) << "no byte moved for a second before " << reading.ms;
            }
            lastMove = reading.ms;
            lastBytes = reading.bytes;
        }
        lastPercent = reading.percent;
    }
    EXPECT_TRUE(sawWaiting);
    // The finishing step comes after every byte of the extraction.
    bool finishedAll = false;
    for (const Reading& reading : readings)
        finishedAll = finishedAll || (reading.step == "Finishing" && reading.bytes == extractionBytes);
    EXPECT_TRUE(finishedAll);
    ASSERT_GE(estimates.size(), 2u);
    EXPECT_LT(estimates.back(), estimates.front()) << "the estimate did not fall";
    // The estimate came only after the first seconds, and never as a figure below 5 s.
    for (const Reading& reading : readings) {
        EXPECT_FALSE(reading.timeLeft.starts_with("About") && reading.ms < 3000) << reading.ms;
        if (const std::optional<double> seconds = test::secondsInTimeLeft(reading.timeLeft)) {
            EXPECT_TRUE(*seconds == 0 || *seconds >= 5) << reading.timeLeft;
        }
    }
    EXPECT_TRUE(fs::is_regular_file(m_folder / "assets" / "dataDir" / "movie" / "intro.mov"));
}

} // namespace
} // namespace gravik
