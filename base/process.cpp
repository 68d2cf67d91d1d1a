#include "base/process.h"

#include "base/interrupt.h"
#include "base/run_log.h"
#include "base/text.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

extern char** environ;

namespace gravik {

void flushStandardStreams()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

namespace {

bool hasKey(const char* entry, const std::string& key)
{
    return std::strncmp(entry, key.c_str(), key.size()) == 0 && entry[key.size()] == '=';
}

// The child as the log names it: the program, its argument vector and the names (not
// the values) of the variables set for it.
std::string childText(const ProcessOptions& options, const std::vector<std::string>& argv)
{
    std::string text = quotedPath(options.program) + (options.searchPath ? " (looked up on PATH)" : "") + ", argv:";
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on " " + text.
    for (const std::string& argument : argv) {
        text += ' ';
        text += quotedPath(argument);
    }
    if (!options.environment.empty()) {
        text += ", with";
        for (const auto& [key, value] : options.environment) {
            text += ' ';
            text += key;
        }
        text += " set";
    }
    return text;
}

void logEnd(pid_t pid, const ProcessStatus& status)
{
    const std::string child = "child " + std::to_string(pid) + " ";
    switch (status.kind) {
    case ProcessStatus::Kind::Exited:
        run_log::line(child + "exited with status " + std::to_string(status.value));
        break;
    case ProcessStatus::Kind::Signaled:
        run_log::line(child + "was ended by signal " + std::to_string(status.value) + " (" +
                      ::strsignal(status.value) + ")");
        break;
    case ProcessStatus::Kind::WaitFailed:
        run_log::line(child + "could not be waited for: " + std::strerror(status.value));
        break;
    case ProcessStatus::Kind::Running:
        break;
    }
}

} // namespace

std::error_code startProcess(const ProcessOptions& options, pid_t& pid)
{
    // Everything the child needs is built here: after fork it may only make
    // async-signal-safe system calls (prctl, sigaction, dup2, exec, _exit).
    std::vector<std::string> argvStorage;
    argvStorage.reserve(options.arguments.size() + 1);
    argvStorage.push_back(options.programName.empty() ? options.program : options.programName);
    argvStorage.insert(argvStorage.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argvStorage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> envOverrides;
    std::vector<char*> envp;
    const bool ownEnvironment = !options.environment.empty();
    if (ownEnvironment) {
        for (char** entry = environ; entry && *entry; ++entry) {
            bool replaced = false;
            for (const auto& [key, value] : options.environment)
                replaced = replaced || hasKey(*entry, key);
            if (!replaced)
                envp.push_back(*entry);
        }
        for (const auto& [key, value] : options.environment)
            envOverrides.push_back(key + "=" + value);
        for (auto& entry : envOverrides)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    UniqueFd devNull;
    if (options.stderrToNull)
        devNull.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));

    const pid_t parent = ::getpid();
    flushStandardStreams();
    const pid_t child = ::fork();
    if (child < 0) {
        const std::error_code error(errno, std::generic_category());
        run_log::line("could not start " + childText(options, argvStorage) + ": " + error.message());
        return error;
    }
    if (child == 0) {
        // If the launcher died before the request took effect, nobody would send the
        // signal: the parent is then no longer the one that forked.
        if (options.endWithLauncher && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent))
            ::_exit(EXEC_FAILED_STATUS);
        restoreBrokenPipe();
        if (options.stdoutFd == STDOUT_FILENO) {
            // dup2 onto itself would keep close-on-exec, and the program would lose
            // its output; this happens when the launcher was started with fd 1 closed.
            if (::fcntl(STDOUT_FILENO, F_SETFD, 0) < 0)
                ::_exit(EXEC_FAILED_STATUS);
        } else if (options.stdoutFd >= 0 && ::dup2(options.stdoutFd, STDOUT_FILENO) < 0) {
            ::_exit(EXEC_FAILED_STATUS);
        }
        if (devNull.valid())
            ::dup2(devNull.get(), STDERR_FILENO);
        const char* program = options.program.c_str();
        if (options.searchPath) {
            if (ownEnvironment)
                ::execvpe(program, argv.data(), envp.data());
            else
                ::execvp(program, argv.data());
        } else {
            ::execve(program, argv.data(), ownEnvironment ? envp.data() : environ);
        }
        ::_exit(EXEC_FAILED_STATUS);
    }
    pid = child;
    run_log::line("started child " + std::to_string(child) + ": " + childText(options, argvStorage));
    return {};
}

ProcessStatus waitForProcess(pid_t pid, bool block)
{
    bool asked = false;
    for (;;) {
        // Asked before the wait too, for a signal that came before it started; one
        // that comes in between is noticed when the child ends.
        if (block && !asked && interruptRequested()) {
            ::kill(pid, SIGTERM);
            run_log::line("asked child " + std::to_string(pid) + " to end: the launcher was interrupted");
            asked = true;
        }
        int status = 0;
        const pid_t result = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            const ProcessStatus failed{ProcessStatus::Kind::WaitFailed, errno};
            logEnd(pid, failed);
            return failed;
        }
        if (result == 0)
            return {ProcessStatus::Kind::Running, 0};
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            const ProcessStatus ended = WIFEXITED(status) ? ProcessStatus{ProcessStatus::Kind::Exited, WEXITSTATUS(status)}
                                                          : ProcessStatus{ProcessStatus::Kind::Signaled, WTERMSIG(status)};
            logEnd(pid, ended);
            return ended;
        }
        // Stopped or continued children are not reported without WUNTRACED; keep waiting.
        if (!block)
            return {ProcessStatus::Kind::Running, 0};
    }
}

namespace {

// Waits until `fd` has input (or its end) or the interval has passed, whichever
// comes first; true in the first case. A descriptor of -1 makes it a plain sleep.
bool pollFor(int fd, std::chrono::milliseconds interval)
{
    pollfd poller{fd, POLLIN, 0};
    return ::poll(&poller, fd >= 0 ? 1 : 0, static_cast<int>(interval.count())) > 0;
}

void askToEndOnInterrupt(pid_t pid, bool& asked)
{
    if (!asked && interruptRequested()) {
        ::kill(pid, SIGTERM);
        run_log::line("asked child " + std::to_string(pid) + " to end: the launcher was interrupted");
        asked = true;
    }
}

} // namespace

ProcessStatus waitForProcess(pid_t pid, const WaitService& service)
{
    if (!service.serve)
        return waitForProcess(pid, true);
    // A process descriptor becomes readable when the child ends, so the wait ends at
    // once then; without one (kernels before 5.3) the wait sleeps in short slices.
    UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const std::chrono::milliseconds slice =
        pidFd.valid() ? service.interval : std::min(service.interval, std::chrono::milliseconds(10));
    bool asked = false;
    for (;;) {
        askToEndOnInterrupt(pid, asked);
        const ProcessStatus status = waitForProcess(pid, false);
        if (status.kind != ProcessStatus::Kind::Running)
            return status;
        service.serve();
        pollFor(pidFd.get(), slice);
    }
}

ProcessStatus captureAndWait(pid_t pid, int fd, std::string& output, const WaitService& service)
{
    bool asked = false;
    for (;;) {
        if (service.serve) {
            askToEndOnInterrupt(pid, asked);
            service.serve();
            if (!pollFor(fd, service.interval))
                continue; // nothing yet (or an interrupted poll): serve again
        }
        char buffer[1024];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    return waitForProcess(pid, service);
}

} // namespace gravik
