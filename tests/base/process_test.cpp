/*
 * Exercises the process helpers by starting small shell scripts written into the test's temporary
 * folder and reading what they print. capture wires a pipe to the child's standard output, starts
 * it with startProcess, drains the pipe to its end and then reaps the child with waitForProcess,
 * so each test checks both output and ProcessStatus. Later tests drive polling and the WaitService
 * variants directly.
 */
#include "base/process.h"
#include "base/unique_fd.h"
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>

namespace gravik {
namespace {

class ProcessTest : public test::TempFolderTest {
protected:
    // Writes a /bin/sh script under the temporary folder and makes it executable, returning its
    // path for use as the program.
    std::filesystem::path script(const std::string& name, const std::string& body)
    {
        const auto path = dir() / name;
        test::writeFile(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    std::string capture(ProcessOptions options, ProcessStatus& status)
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
        options.stdoutFd = writeEnd.get();
        pid_t pid = -1;
        EXPECT_FALSE(startProcess(options, pid));
        // The parent's copy of the write end must close before reading; otherwise read never sees
        // end of file, since this process would still hold a writer.
        writeEnd.reset();
        std::string out;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        // Reaped only after the pipe is drained, so a child with more output than the pipe holds
        // cannot block on a full pipe while the parent waits.
        status = waitForProcess(pid, true);
        return out;
    }
};

TEST_F(ProcessTest, PassesArgumentsVerbatimWithoutAShell)
{
    const auto program = script("args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    ProcessStatus status;
    // The empty argument, the $HOME and the * come back unchanged, which a shell would have
    // dropped, expanded or globbed.
    const std::string out = capture({program, {"a b", "", "$HOME", "*"}, "", false, -1, false, {}}, status);
    EXPECT_TRUE(status.succeeded());
    EXPECT_EQ(out, "[a b][][$HOME][*]");
}

TEST_F(ProcessTest, TellsExitStatusSignalAndExecFailureApart)
{
    const auto exits = script("exits", "exit 3\n");
    const auto killed = script("killed", "kill -KILL $$\n");
    ProcessStatus status;
    capture({exits, {}, "", false, -1, false, {}}, status);
    EXPECT_EQ(status.kind, ProcessStatus::Kind::Exited);
    EXPECT_EQ(status.value, 3);

    capture({killed, {}, "", false, -1, false, {}}, status);
    EXPECT_EQ(status.kind, ProcessStatus::Kind::Signaled);
    EXPECT_EQ(status.value, SIGKILL);

    // A program that cannot be run shows up as a normal exit with EXEC_FAILED_STATUS, not as a
    // failure of startProcess.
    capture({(dir() / "missing").string(), {}, "", false, -1, false, {}}, status);
    EXPECT_EQ(status.kind, ProcessStatus::Kind::Exited);
    EXPECT_EQ(status.value, EXEC_FAILED_STATUS);
}

TEST_F(ProcessTest, SetsEnvironmentOnlyInTheChild)
{
    const auto program = script("env", "printf '%s|' \"$GRAVIK_TEST_MARK\"\n");
    ProcessStatus status;
    const std::string out =
        capture({program, {}, "", false, -1, false, {{"GRAVIK_TEST_MARK", "1"}}}, status);
    EXPECT_EQ(out, "1|");
    // The variable reached the child, but the test process's own environment is unchanged.
    EXPECT_EQ(std::getenv("GRAVIK_TEST_MARK"), nullptr);
}

TEST_F(ProcessTest, ChildGetsNoDescriptorTheHelperOpened)
{
    // The helper's own descriptors (the /dev/null for standard error, the caller's
    // output pipe under its first number) must not reach the child. Descriptors the
    // test process already hands on to its children are expected there too.
    std::set<int> expected{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    // Descriptors without FD_CLOEXEC survive exec, so the child is expected to see them as well as
    // the standard three.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            expected.insert(fd);
    }
    int listing = 0; // ls opens the folder it lists at the lowest free number
    while (expected.count(listing))
        ++listing;
    expected.insert(listing);

    ProcessStatus status;
    const std::string out = capture({"ls", {"-1", "/proc/self/fd"}, "", true, -1, true, {}}, status);
    ASSERT_TRUE(status.succeeded());
    std::set<int> seen;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        seen.insert(std::stoi(line));
    EXPECT_EQ(seen, expected) << out;
}

TEST_F(ProcessTest, ChildGetsTheDefaultBrokenPipeAction)
{
    // The launcher ignores SIGPIPE; a child would inherit that through exec.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    const auto program = script("ignored", "grep SigIgn /proc/self/status\n");
    ProcessStatus status;
    const std::string out = capture({program, {}, "", false, -1, false, {}}, status);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_TRUE(status.succeeded());
    // The SigIgn line holds a hexadecimal mask in which signal n is bit n-1; the SIGPIPE bit must
    // be clear.
    const unsigned long long ignored = std::stoull(out.substr(out.find(':') + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << out;
}

TEST_F(ProcessTest, PollingReportsARunningChild)
{
    // The child cannot end before the test lets it, however slow the machine.
    const auto release = dir() / "release";
    const auto program = script("held", "while [ ! -e '" + release.string() + "' ]; do sleep 0.01; done\n");
    pid_t pid = -1;
    ASSERT_FALSE(startProcess({program, {}, "", false, -1, false, {}}, pid));
    // Without blocking, a child still waiting for the release file is reported Running each time.
    EXPECT_EQ(waitForProcess(pid, false).kind, ProcessStatus::Kind::Running);
    EXPECT_EQ(waitForProcess(pid, false).kind, ProcessStatus::Kind::Running);
    test::writeFile(release, "");
    EXPECT_TRUE(waitForProcess(pid, true).succeeded());
    // The child was reaped by the previous wait, so waiting on the same pid again fails.
    EXPECT_EQ(waitForProcess(pid, true).kind, ProcessStatus::Kind::WaitFailed);
}

TEST_F(ProcessTest, AServedWaitServesWhileTheChildRunsAndTellsHowItEnded)
{
    // The child is quiet for longer than several intervals, before and after output.
    const auto program = script("talker", "printf a; sleep 0.3; printf b; sleep 0.3; exit 3\n");
    int served = 0;
    // The callback runs on a 20 ms interval while the wait is in progress; served counts its
    // calls.
    const WaitService service{std::chrono::milliseconds(20), [&served] { ++served; }};

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    pid_t pid = -1;
    ASSERT_FALSE(startProcess({program, {}, "", false, writeEnd.get(), false, {}}, pid));
    // Closing the parent's write end lets captureAndWait see end of file once the child exits.
    writeEnd.reset();
    std::string out;
    const ProcessStatus captured = captureAndWait(pid, readEnd.get(), out, service);
    EXPECT_EQ(out, "ab");
    EXPECT_EQ(captured.kind, ProcessStatus::Kind::Exited);
    EXPECT_EQ(captured.value, 3);
    EXPECT_GE(served, 3) << "served before, between and after the output";

    served = 0;
    ASSERT_FALSE(startProcess({script("sleeper", "sleep 0.3; kill -TERM $$\n"), {}, "", false, -1, false, {}}, pid));
    // The blocking wait with a service still serves during the 0.3 s before the child signals
    // itself.
    const ProcessStatus waited = waitForProcess(pid, service);
    EXPECT_EQ(waited.kind, ProcessStatus::Kind::Signaled);
    EXPECT_EQ(waited.value, SIGTERM);
    EXPECT_GE(served, 2);
}

} // namespace
} // namespace gravik
