#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gravik::test {

// A program that runs while the test goes on (to click its window, say), with
// its standard output and error written to files. Killed if still running when
// the object goes, so a hanging program cannot outlive its test.
class BackgroundProgram {
public:
    BackgroundProgram() = default;
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // argv[0] is the program's path. Environment settings are "NAME=value", or
    // "NAME" alone to unset. With onTerminal, standard input is a fresh
    // pseudo-terminal that is also the program's controlling terminal; otherwise
    // it is /dev/null.
    [[nodiscard]] bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                             const std::filesystem::path& outputFolder, bool onTerminal, std::string& error);

    // The exit status (128 + signal when killed), or nothing if the program is
    // still running after the timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    // The running program's process ID, -1 once it has been waited for.
    pid_t pid() const { return m_pid; }

    std::string out() const;
    std::string err() const;

private:
    pid_t m_pid = -1;
    int m_terminal = -1; // the pseudo-terminal's master side, kept open while the program runs
    std::filesystem::path m_outPath;
    std::filesystem::path m_errPath;
};

} // namespace gravik::test
