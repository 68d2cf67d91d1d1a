// A real launcher interrupted while it writes game data or converts a disc: by the
// signals a terminal, a session end or a kill sends, by SIGKILL, and by a standard
// output that closes early. Nothing of the install may stay behind, and the next run
// must install.

#include "tests/launcher/launcher_run.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace test::launcher_run;

class InterruptTest : public LauncherRunTest {};

constexpr int INTERRUPTING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

TEST_F(InterruptTest, SignalDuringExtractionRemovesTheStagingFolder)
{
    const fs::path image = bigImage();
    for (const int signal : INTERRUPTING_SIGNALS) {
        SCOPED_TRACE(strsignal(signal));
        test::BackgroundProgram launcher;
        startAndStopWhen(launcher, image, [&](pid_t pid) {
            // Files are being written into the staging folder, and nothing is moved yet.
            const fs::path staging = target() / ("assets.partial." + std::to_string(pid));
            return fs::exists(staging / "dataDir" / "movie" / "intro.mov") && !fs::exists(target() / "assets");
        });
        if (HasFatalFailure())
            return;
        EXPECT_EQ(signalAndWait(launcher, signal), 128 + signal);
        EXPECT_EQ(launcher.err(), "Installation interrupted.\n" + logLine());
        EXPECT_EQ(namesIn(target()), std::set<std::string>{});
        expectCleanRunInstalls(image);
    }
}

// A GCZ the launcher reads itself: its decoding threads end with it, nothing of the
// install stays behind, the temporary folder is never used, and the next run installs.
TEST_F(InterruptTest, SignalOrKillWhileACompressedImageIsReadLeavesNothing)
{
    const fs::path image = dir() / "big.gcz";
    const test::RunResult made = test::runProgram(test::patientConversion(
        {REAL_DOLPHIN_TOOL.string(), "convert", "-u", (dir() / "user").string(), "-i", bigImage().string(), "-o",
         image.string(), "-f", "gcz", "-b", "32768"}));
    ASSERT_EQ(made.status, 0) << made.err;
    // No --dolphin-tool: the launcher's own reader.
    std::vector<std::string> argv = arguments(image);
    const auto tool = std::find(argv.begin(), argv.end(), "--dolphin-tool");
    argv.erase(tool, tool + 2);

    for (const int signal : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        test::BackgroundProgram launcher;
        startAndStopWhen(launcher, argv, [&](pid_t pid) {
            const fs::path staging = target() / ("assets.partial." + std::to_string(pid));
            return fs::exists(staging / "dataDir" / "movie" / "intro.mov") && !fs::exists(target() / "assets");
        });
        if (HasFatalFailure())
            return;
        EXPECT_EQ(signalAndWait(launcher, signal), 128 + signal);
        if (signal == SIGINT) {
            EXPECT_EQ(launcher.err(), "Installation interrupted.\n" + logLine());
            EXPECT_EQ(namesIn(target()), std::set<std::string>{});
        }
        EXPECT_TRUE(tmpEntries().empty());
        const test::RunResult run = test::runProgram(argv, environment());
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.out.find("Converting the disc"), std::string::npos) << run.out;
        EXPECT_TRUE(fs::exists(target() / "assets" / ".mobrik-assets"));
        EXPECT_FALSE(anyStartsWith(namesIn(target()), "assets.partial.")) << run.out;
        EXPECT_TRUE(tmpEntries().empty());
        fs::remove_all(target());
    }
}

TEST_F(InterruptTest, SignalDuringConversionStopsTheToolAndRemovesItsFolder)
{
    const fs::path image = bigCompressedImage();
    for (const int signal : INTERRUPTING_SIGNALS) {
        SCOPED_TRACE(strsignal(signal));
        test::BackgroundProgram launcher;
        pid_t tool = -1;
        startAndStopWhen(launcher, image, [&](pid_t pid) {
            tool = childOf(pid);
            for (const auto& name : namesIn(tmp()))
                if (name.starts_with("gravik-disc-") && fs::exists(tmp() / name / "disc.iso"))
                    return tool > 0;
            return false;
        });
        if (HasFatalFailure())
            return;
        EXPECT_EQ(signalAndWait(launcher, signal), 128 + signal);
        EXPECT_EQ(launcher.err(), "Installation interrupted.\n" + logLine());
        EXPECT_TRUE(hasEnded(tool));
        EXPECT_TRUE(tmpEntries().empty());
        EXPECT_FALSE(fs::exists(target() / "assets"));
        expectCleanRunInstalls(image);
    }
}

TEST_F(InterruptTest, KilledDuringConversionTheToolEndsTooAndTheNextRunSweeps)
{
    const fs::path image = bigCompressedImage();
    test::BackgroundProgram launcher;
    pid_t tool = -1;
    std::string folder;
    startAndStopWhen(launcher, image, [&](pid_t pid) {
        tool = childOf(pid);
        for (const auto& name : namesIn(tmp()))
            if (name.starts_with("gravik-disc-") && !name.ends_with(".lock") && fs::exists(tmp() / name / "disc.iso"))
                folder = name;
        return tool > 0 && !folder.empty();
    });
    if (HasFatalFailure())
        return;
    EXPECT_EQ(signalAndWait(launcher, SIGKILL), 128 + SIGKILL);
    // The kernel ends the tool with the launcher; it does not go on filling the folder.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!hasEnded(tool) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(hasEnded(tool));
    EXPECT_EQ(namesIn(tmp()), (std::set<std::string>{folder, folder + ".lock"}));

    const test::RunResult run = test::runProgram(arguments(image), environment());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // Swept before anything else, so that its space counts as free for the conversion.
    const std::size_t swept =
        run.out.find("Removed the leftovers of an interrupted installation: \"" + (tmp() / folder).string() + "\"\n");
    EXPECT_NE(swept, std::string::npos) << run.out;
    EXPECT_LT(swept, run.out.find("Converting the disc to a temporary ISO...\n")) << run.out;
    EXPECT_TRUE(tmpEntries().empty());
    EXPECT_TRUE(fs::exists(target() / "assets" / ".mobrik-assets"));
}

// The syscall a process is blocked in, from /proc; -1 when it runs or is gone.
long currentSyscall(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    in >> number;
    return number;
}

// An interruption while the final rename is retried (the staging folder is busy: here
// a mount point) ends the run at that clean point: no question is asked afterwards,
// nothing is left, and the next run installs.
TEST_F(InterruptTest, InterruptionDuringTheRenameRetriesEndsBeforeAnyQuestion)
{
    sample::Tree tree;
    tree.files = {{"dataDir/parms/gamePrms.bin", 4096, 1}, {"dataDir/movie/intro.mov", MOVIE_SIZE, 2}};
    const fs::path image = dir() / "europe.iso";
    test::writeImage(sample::layoutDisc(tree, "GKQP01", 0), image);
    test::writeFile(package() / "gravik-pal", "#!/bin/sh\necho game started\n");
    fs::permissions(package() / "gravik-pal", fs::perms::owner_all);
    // A dialog program that only notes that it was asked.
    const fs::path asked = dir() / "asked";
    test::writeFile(dir() / "bin" / "zenity", "#!/bin/sh\necho \"$@\" >> '" + asked.string() + "'\necho 1\n");
    fs::permissions(dir() / "bin" / "zenity", fs::perms::owner_all);

    test::BackgroundProgram launcher;
    fs::path staging;
    startAndStopWhen(launcher, image, [&](pid_t pid) {
        staging = target() / ("assets.partial." + std::to_string(pid));
        return fs::exists(staging / "dataDir");
    });
    if (HasFatalFailure())
        return;
    std::optional<test::BindMount> busy;
    busy.emplace(staging, staging);
    if (!busy->mounted())
        GTEST_SKIP() << "mounting needs root";
    ::kill(launcher.pid(), SIGCONT);
    // Waits for the launcher to sleep between two rename attempts.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (currentSyscall(launcher.pid()) != SYS_nanosleep && currentSyscall(launcher.pid()) != SYS_clock_nanosleep) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << launcher.out() << launcher.err();
        ASSERT_FALSE(hasEnded(launcher.pid())) << launcher.out() << launcher.err();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(::kill(launcher.pid(), SIGSTOP), 0);
    ::kill(launcher.pid(), SIGINT);
    busy.reset(); // the next attempt would succeed now
    ::kill(launcher.pid(), SIGCONT);
    EXPECT_EQ(launcher.wait(60s), std::optional<int>(128 + SIGINT));
    EXPECT_EQ(launcher.err(), "Installation interrupted.\n" + logLine());
    EXPECT_FALSE(fs::exists(asked)) << test::readFile(asked);
    EXPECT_EQ(namesIn(target()), std::set<std::string>{});
    expectCleanRunInstalls(image);
}

TEST_F(InterruptTest, ClosedStandardOutputDoesNotEndTheInstall)
{
    // gravik-launcher ... | head -c 0: the reader is gone before the first line.
    test::writeImage(sample::sampleDisc(sample::Region::Usa), dir() / "usa.iso");
    std::vector<std::string> argv = arguments(dir() / "usa.iso");
    std::erase(argv, "--skip-verify");
    const test::ExecVectors vectors(argv, environment());
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::execve(vectors.argv()[0], vectors.argv(), vectors.envp());
        ::_exit(127);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(target() / "assets" / ".mobrik-assets"));
    EXPECT_FALSE(anyStartsWith(namesIn(target()), "assets.partial."));
}

} // namespace
} // namespace gravik
