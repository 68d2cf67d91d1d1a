#pragma once

// A program on a fresh pseudo-terminal, for tests that play the keyboard and read
// what the launcher writes to a real terminal.

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace gravik::test {

// A program running on the slave side of a fresh pseudo-terminal with the
// system's default settings; the test plays the keyboard and reads the screen.
class TerminalSession {
public:
    // `columns`: the terminal's width, 0 for one that does not tell.
    TerminalSession(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                    unsigned short columns = 0)
    {
        const ExecVectors vectors(argv, environment);

        std::fflush(nullptr);
        winsize size {};
        size.ws_row = 24;
        size.ws_col = columns;
        m_pid = ::forkpty(&m_master, nullptr, nullptr, columns ? &size : nullptr);
        if (m_pid == 0) {
            ::execve(vectors.argv()[0], vectors.argv(), vectors.envp());
            ::_exit(127);
        }
    }

    ~TerminalSession()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            ::close(m_master);
    }

    bool started() const { return m_pid > 0 && m_master >= 0; }

    // Waits until `text` appears on the screen after what earlier waits consumed.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const std::size_t at = m_screen.find(text, m_consumed);
            if (at != std::string::npos) {
                m_consumed = at + text.size();
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count())))
                return false;
        }
    }

    // The same for a pattern: waits until a match appears after what earlier waits consumed.
    bool waitFor(const std::regex& pattern, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::smatch match;
            const std::string rest = m_screen.substr(m_consumed);
            if (std::regex_search(rest, match, pattern)) {
                m_consumed += static_cast<std::size_t>(match.position(0) + match.length(0));
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count())))
                return false;
        }
    }

    void type(const std::string& keys) { ASSERT_EQ(::write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    // Reads everything until the program has ended and closed the terminal; its exit
    // status. A program that still runs after `timeout` (one waiting for a key nobody
    // types, say) is killed and fails the test here, with its screen, instead of
    // holding the test until the suite's own timeout.
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!reap()) {
            if (m_pid <= 0)
                return -1;
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the program still ran after " << timeout.count() << " ms; its screen:\n" << m_screen;
                return -1;
            }
            readSome(100);
        }
        while (std::chrono::steady_clock::now() < deadline && readSome(1000)) {
        }
        return *m_status;
    }

    const std::string& screen() const { return m_screen; }

    // Waits until the program is blocked reading its terminal: it waits for the
    // player. False when it ended first or the timeout passed.
    bool waitsForInput(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!reap() && m_pid > 0) {
            // /proc gives the syscall's number and its arguments, the first the fd.
            std::ifstream in("/proc/" + std::to_string(m_pid) + "/syscall");
            long number = -1;
            std::string fd;
            if (in >> number >> fd && number == SYS_read && fd == "0x0")
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            readSome(5);
        }
        return false;
    }

private:
    // False at the end of the output (Linux reports the closed slave as EIO) or timeout.
    bool readSome(int timeoutMs)
    {
        pollfd pfd = {m_master, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, timeoutMs);
        if (ready < 0)
            return errno == EINTR;
        if (ready == 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n < 0)
            return errno == EINTR || errno == EAGAIN;
        if (n == 0)
            return false;
        m_screen.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // True once the program has ended; its status is then kept.
    bool reap()
    {
        if (m_status)
            return true;
        if (m_pid <= 0)
            return false;
        int status = 0;
        const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
        if (ended == 0)
            return false;
        m_pid = -1;
        if (ended < 0)
            return false;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    int m_master = -1;
    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::string m_screen;
    std::size_t m_consumed = 0;
};

} // namespace gravik::test
