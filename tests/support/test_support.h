#pragma once

#include "tools/sample_disc.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gravik::test {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    const std::filesystem::path& dir() const { return m_dir; }
    // The sample disc of a region in dir(), named "usa" or "europe" and `extension`,
    // written on first use.
    std::filesystem::path sampleImage(sample::Region region = sample::Region::Usa,
                                      const std::string& extension = ".iso");

private:
    std::filesystem::path m_dir;
};

// Writes a file with the given bytes.
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

// The logs of the launcher's runs with this state folder (XDG_STATE_HOME, or HOME's
// ".local/state"), newest last.
std::vector<std::filesystem::path> runLogs(const std::filesystem::path& stateHome);
// The line that follows a failure on standard error, naming the newest of those logs:
// "The log of this run: PATH\n"; empty when there is no log.
std::string logLine(const std::filesystem::path& stateHome);

// Writes the image to `path`; fails the test if it cannot.
void writeImage(const sample::DiscImage& image, const std::filesystem::path& path);

// Marks a WIA or RVZ file as written by a later format version, its header's hash
// made right again: a container the launcher recognises but does not read, so that
// the dolphin-tool lookup runs.
void markAsLaterWiaVersion(const std::filesystem::path& image);

// argv and envp for execve, built before fork: this process's environment with the
// settings applied ("NAME=value" sets NAME; "NAME" alone unsets it).
class ExecVectors {
public:
    ExecVectors(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
    ExecVectors(const ExecVectors&) = delete;
    ExecVectors& operator=(const ExecVectors&) = delete;

    char* const* argv() const { return m_argv.data(); }
    char* const* envp() const { return m_envp.data(); }

private:
    std::vector<std::string> m_argStorage;
    std::vector<std::string> m_envStorage;
    std::vector<char*> m_argv;
    std::vector<char*> m_envp;
};

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
    // Bytes the program and the children it waited for read through read() and the
    // like (the kernel's rchar), when the kernel tells.
    std::optional<std::uint64_t> bytesRead;
};

// The kernel's count of bytes read by a process that has not been reaped yet.
std::optional<std::uint64_t> bytesReadBy(pid_t pid);

// Runs a program with arguments (argv[0] is the program), with stdin from /dev/null
// and extra environment settings ("NAME=value"; "NAME" alone unsets NAME).
RunResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                     const std::filesystem::path& workingFolder = {});

// A tmpfs mounted over an existing folder while the object lives, with the given
// mount options ("size=...") and flags (MS_NOEXEC, ...). Only root can mount; a test
// checks mounted() and skips otherwise. unmount() ends the mount early.
class TmpfsMount {
public:
    TmpfsMount(const std::filesystem::path& path, const std::string& options, unsigned long flags = 0);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return m_mounted; }
    void unmount();

private:
    std::filesystem::path m_path;
    bool m_mounted = false;
};

// `source` bind-mounted over the existing folder `path` while the object lives. Only
// root can mount; a test checks mounted() and skips otherwise.
class BindMount {
public:
    BindMount(const std::filesystem::path& source, const std::filesystem::path& path);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool mounted() const { return m_mounted; }

private:
    std::filesystem::path m_path;
    bool m_mounted = false;
};

// Sets or unsets environment variables for a scope. When it goes (or on restore()),
// each variable it touched gets back the value it had before, or its absence.
class EnvironmentOverride {
public:
    EnvironmentOverride() = default;
    // One variable, set to `value` or unset when there is none.
    EnvironmentOverride(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
    EnvironmentOverride(const std::string& name, const char* value) { set(name, value); }
    ~EnvironmentOverride() { restore(); }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

    void set(const std::string& name, const std::optional<std::string>& value);
    void set(const std::string& name, const char* value);
    // For a variable the test changes by other means: it is put back all the same.
    void save(const std::string& name);
    void restore();

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text);

// The seconds a time-left text names ("About 40 seconds left": 40, "About 2 minutes
// left": 120, "A few seconds left": 0); none for any other text.
std::optional<double> secondsInTimeLeft(const std::string& text);

} // namespace gravik::test
