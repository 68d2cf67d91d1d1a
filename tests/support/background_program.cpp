/*
 * Starts a program in a child process with its standard output and error sent to two files in the
 * output folder, and its input taken from /dev/null or from a new pseudo-terminal. The test can
 * then poll for its exit status. start() must succeed before wait() has anything to wait for.
 * m_pid stays positive until wait() reaps the child, and the destructor kills and reaps any child
 * still left and closes the terminal's master side.
 */
#include "tests/support/background_program.h"

#include "tests/support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace gravik::test {

BackgroundProgram::~BackgroundProgram()
{
    // The kill comes before the blocking waitpid, so the wait cannot hang on a program that still
    // runs. Retrying on EINTR makes sure the child is reaped and does not stay a zombie.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_terminal >= 0)
        ::close(m_terminal);
}

bool BackgroundProgram::start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                              const std::filesystem::path& outputFolder, bool onTerminal, std::string& error)
{
    // The files are truncated on each start, so a later start in the same folder replaces the
    // earlier output.
    m_outPath = outputFolder / "program-stdout.txt";
    m_errPath = outputFolder / "program-stderr.txt";
    // O_CLOEXEC keeps these descriptors out of any other child. In this child, dup2 onto 1 and 2
    // makes copies without close-on-exec, so the program still gets them.
    const int outFd = ::open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errFd = ::open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string terminalName;
    if (onTerminal) {
        // The slave's name is taken only after grantpt and unlockpt succeed. Any failure leaves
        // terminalName empty, which the check below reports.
        m_terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_terminal >= 0 && ::grantpt(m_terminal) == 0 && ::unlockpt(m_terminal) == 0) {
            if (const char* name = ::ptsname(m_terminal))
                terminalName = name;
        }
    }
    if (outFd < 0 || errFd < 0 || (onTerminal && terminalName.empty())) {
        error = std::string("cannot prepare the program's streams: ") + std::strerror(errno);
        if (outFd >= 0)
            ::close(outFd);
        if (errFd >= 0)
            ::close(errFd);
        return false;
    }

    // Built before fork, so the child only needs to call execve with ready arrays.
    const ExecVectors vectors(argv, environment);

    // Flushing first keeps buffered stdio output from being written twice, once by each process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        int input = -1;
        if (onTerminal) {
            // A new session whose first terminal opened becomes its controlling terminal.
            ::setsid();
            input = ::open(terminalName.c_str(), O_RDWR);
        } else {
            input = ::open("/dev/null", O_RDONLY);
        }
        // Exit statuses 126 (no input) and 127 (execve failed) reach wait() like any other exit.
        if (input < 0)
            ::_exit(126);
        ::dup2(input, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        ::execve(vectors.argv()[0], vectors.argv(), vectors.envp());
        ::_exit(127);
    }
    // Saved before the close calls, which may change errno.
    const int forkErrno = errno;
    ::close(outFd);
    ::close(errFd);
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(forkErrno);
        return false;
    }
    m_pid = pid;
    return true;
}

// Polls with WNOHANG every 20 ms so it can give up at the deadline. On timeout m_pid is kept, so a
// later wait or the destructor still reaps the child.
std::optional<int> BackgroundProgram::wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            // A child ended by SIGKILL (9) gives 128 + 9 = 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string BackgroundProgram::out() const
{
    return readFile(m_outPath);
}

std::string BackgroundProgram::err() const
{
    return readFile(m_errPath);
}

} // namespace gravik::test
