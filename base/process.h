#pragma once

#include <sys/types.h>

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

// Flushes the C and C++ standard streams; done before every fork and exec.
void flushStandardStreams();

} // namespace gravik
