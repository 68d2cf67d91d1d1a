#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace gravik {

// Exit status of a child whose program could not be started.
inline constexpr int EXEC_FAILED_STATUS = 127;

struct ProcessOptions {
    std::string program;                 // a path, or a bare name when searchPath is set
    std::vector<std::string> arguments;  // argv[1] onwards
    std::string programName;             // argv[0]; the program itself when empty
    bool searchPath = false;             // look the program up on PATH (execvp rules)
    int stdoutFd = -1;                   // when set, becomes the child's standard output
    bool stderrToNull = false;           // send the child's standard error to /dev/null
    std::vector<std::pair<std::string, std::string>> environment; // set in the child only
    bool endWithLauncher = false;        // the kernel kills the child when the launcher ends
};

// Starts a child process. Standard output and error are flushed first so that the
// launcher's own lines arrive before the child's. Returns the fork error, if any;
// a program that cannot be executed shows up later as exit status 127.
[[nodiscard]] std::error_code startProcess(const ProcessOptions& options, pid_t& pid);

struct ProcessStatus {
    enum class Kind { Exited, Signaled, Running, WaitFailed };
    Kind kind = Kind::WaitFailed;
    int value = 0; // exit status, signal number, or errno of the failed wait

    bool succeeded() const { return kind == Kind::Exited && value == 0; }
};

// Waits for the child (or only asks, when block is false); retries on EINTR. A
// blocking wait that an interruption (base/interrupt.h) cuts short asks the child to
// end, once, and goes on waiting for it.
ProcessStatus waitForProcess(pid_t pid, bool block);

// Something the waiting thread must keep doing while a child runs (serving a
// window's events, so that the desktop sees it alive): called at least every
// `interval` until the child has ended, and never from inside a system call.
struct WaitService {
    std::chrono::milliseconds interval{50};
    std::function<void()> serve;
};

// A blocking wait, as waitForProcess(pid, true), that calls the service between
// slices of the wait.
ProcessStatus waitForProcess(pid_t pid, const WaitService& service);

// Appends the child's output read from `fd` to `output` until the end of input, then
// waits for the child; the service is called between reads as above. A failed read
// ends the output; the child's status still decides.
ProcessStatus captureAndWait(pid_t pid, int fd, std::string& output, const WaitService& service);

// Flushes the C and C++ standard streams; done before every fork and exec.
void flushStandardStreams();

} // namespace gravik
