// The install attempt's byte measure over the steps that run, the work done on a
// thread while another serves, and the terminal's progress line with the time left,
// read from a real pseudo-terminal.

#include "launcher/disc_console.h"
#include "launcher/install_progress.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace gravik {
namespace {

constexpr std::uint64_t MIB = 1 << 20;

TEST(InstallProgressTest, OnlyTheStepsThatRunCountAndEachIsNamed)
{
    InstallProgress unchecked({false, 100 * MIB, false, 10 * MIB});
    EXPECT_EQ(unchecked.reading().text, "Extracting");
    EXPECT_FALSE(unchecked.checkBytes()) << "no check to feed with --skip-verify";

    InstallProgress progress({true, 100 * MIB, false, 10 * MIB});
    EXPECT_EQ(progress.reading().text, "Checking disc");
    const ByteProgress check = progress.checkBytes();
    const ByteProgress extraction = progress.extractionBytes();
    std::vector<unsigned> percents;
    for (std::uint64_t done = 0; done <= 100 * MIB; done += 10 * MIB) {
        check(done, 100 * MIB);
        percents.push_back(progress.reading().percent);
    }
    // The files fill less than the image: the measure takes their size once told it.
    for (std::uint64_t done = 0; done <= 120 * MIB; done += 10 * MIB) {
        extraction(done, 120 * MIB);
        progress.setDetail("dataDir/movie/intro.mov");
        const ProgressReading reading = progress.reading();
        EXPECT_EQ(reading.text, "Extracting");
        EXPECT_EQ(reading.bytes, 100 * MIB + done);
        percents.push_back(reading.percent);
    }
    EXPECT_EQ(progress.detail(), "dataDir/movie/intro.mov");
    progress.finishing("Installing the launcher and game");
    EXPECT_EQ(progress.reading().text, "Finishing");
    EXPECT_EQ(progress.detail(), "Installing the launcher and game");
    percents.push_back(progress.reading().percent);
    progress.done();
    percents.push_back(progress.reading().percent);

    for (std::size_t i = 1; i < percents.size(); ++i)
        EXPECT_GE(percents[i], percents[i - 1]) << i;
    EXPECT_GT(percents[10], percents[0]) << "the check moves the bar";
    EXPECT_GT(percents[22], percents[11]) << "the extraction moves the bar";
    EXPECT_LT(percents[23], 100u);
    EXPECT_EQ(percents.back(), 100u);
}

TEST(InstallProgressTest, TheWorkRunsWhileTheCallerServesAndHandsBackItsResult)
{
    // The work ends only once served three times: served while it waits.
    std::atomic<int> served = 0;
    EXPECT_TRUE(workWhileServing(
        [&] {
            while (served < 3)
                std::this_thread::yield();
            return true;
        },
        [&] { ++served; }));
    EXPECT_FALSE(workWhileServing([] { return false; }, [] {}));
    EXPECT_THROW(workWhileServing([]() -> bool { throw std::runtime_error("out of memory"); }, [] {}),
                 std::runtime_error);
}

TEST(InstallProgressTest, APausedGateHoldsTheWorkUntilReleased)
{
    WorkGate gate;
    gate.pause(true);
    std::mutex mutex;
    std::vector<std::string> order;
    std::thread work([&] {
        gate.pass();
        const std::lock_guard lock(mutex);
        order.push_back("passed");
    });
    {
        const std::lock_guard lock(mutex);
        order.push_back("released");
    }
    gate.pause(false);
    work.join();
    EXPECT_EQ(order, (std::vector<std::string>{"released", "passed"}));
    gate.pass(); // not paused: goes straight through
}

// Standard output on a pseudo-terminal `columns` wide for the length of a call.
std::string onTerminal(unsigned short columns, const std::function<void()>& write)
{
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        return "no pseudo-terminal";
    std::cout.flush();
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    write();
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(slave);
    std::string shown;
    char buffer[4096];
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<std::size_t>(got));
    ::close(master);
    return shown;
}

TEST(ConsoleProgressLineTest, OnATerminalTheTimeLeftFollowsTheLineWithinItsWidth)
{
    std::string timeLeft = "About 20 seconds left";
    const std::string shown = onTerminal(40, [&] {
        ConsoleProgressLine line([&] { return timeLeft; });
        line.refresh(); // nothing drawn yet: nothing to redraw
        line.draw("[5%] ", "dataDir/movie/intro.mov");
        line.refresh(); // the same time left: not drawn again
        timeLeft = "About 10 seconds left";
        line.refresh();
        timeLeft = "";
        line.draw("[6%] ", "opening.bnr");
        line.end();
        timeLeft = "A few seconds left";
        line.refresh(); // ended
    });
    // 39 columns at most: the path gives way to the time left.
    EXPECT_EQ(shown, "\r[5%] ...ntro.mov  About 20 seconds left\x1b[K"
                     "\r[5%] ...ntro.mov  About 10 seconds left\x1b[K"
                     "\r[6%] opening.bnr\x1b[K");

    // Too narrow for both: the line as before, without the time left.
    timeLeft = "About 20 seconds left";
    EXPECT_EQ(onTerminal(30, [&] { ConsoleProgressLine(([&] { return timeLeft; })).draw("[5%] ", "a.bin"); }),
              "\r[5%] a.bin\x1b[K");
}

TEST(ConsoleProgressLineTest, TheCheckLineCarriesTheTimeLeftOnATerminal)
{
    std::string timeLeft;
    const std::string shown = onTerminal(80, [&] {
        ConsoleCheckLine check("Checking the image...");
        check.setTimeLeft([&] { return timeLeft; });
        check.progress()(3);
        timeLeft = "About 1 minute left";
        check.refresh();
        check.succeeded();
    });
    EXPECT_EQ(shown, "Checking the image...\rChecking the image... 3%\x1b[K"
                     "\rChecking the image... 3%  About 1 minute left\x1b[K"
                     "\rChecking the image... ok.\x1b[K\r\n");
}

} // namespace
} // namespace gravik
