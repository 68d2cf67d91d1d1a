/*
 * Helpers for the launcher's tests: a fixture with a temporary folder, file and log lookups,
 * sample disc images, a child-process runner, scoped environment changes, tmpfs and bind mounts,
 * and text parsing. runProgram builds an ExecVectors before it forks. It then drains the child's
 * stdout and stderr together and waits without reaping, so bytesReadBy can still read /proc for
 * the child before waitpid reaps it. EnvironmentOverride keeps the first value it saw for each
 * variable, so restore() puts back the state from before the scope began.
 */
#include "tests/support/test_support.h"

#include "base/unique_fd.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace gravik::test {

void TempFolderTest::SetUp()
{
    // mkdtemp fills in the six X's in place, which is why the buffer must be writable; after the
    // call `pattern` holds the folder it made.
    std::string pattern = (std::filesystem::temp_directory_path() / "gravik-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "cannot make a temporary folder";
    m_dir = pattern;
}

std::filesystem::path TempFolderTest::sampleImage(sample::Region region, const std::string& extension)
{
    // For example, Europe with ".wia" gives dir()/europe.wia; later calls within the same test
    // reuse the file already written.
    const std::filesystem::path path = m_dir / ((region == sample::Region::Usa ? "usa" : "europe") + extension);
    if (!std::filesystem::exists(path))
        writeImage(sample::sampleDisc(region), path);
    return path;
}

void TempFolderTest::TearDown()
{
    if (m_dir.empty())
        return;
    // Tests may leave read-only folders behind; make them removable first.
    std::error_code ec;
    // The error_code overloads keep TearDown from throwing; the loop stops at the first error.
    // Symlinks are skipped so that permissions are never changed through a link to somewhere
    // outside the folder.
    for (auto it = std::filesystem::recursive_directory_iterator(m_dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    // The iterator never visits m_dir itself, so the top folder is opened up separately.
    std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_dir, ec);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::filesystem::path> runLogs(const std::filesystem::path& stateHome)
{
    // Runs follow one another in a test, so the order they were made in is the order
    // of their changes.
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> logs;
    std::error_code ec;
    // A missing logs folder sets ec and yields an empty list.
    for (std::filesystem::directory_iterator it(stateHome / "gravik-launcher" / "logs", ec), end;
         !ec && it != end; it.increment(ec)) {
        const auto time = std::filesystem::last_write_time(it->path(), ec);
        if (!ec && it->path().extension() == ".log")
            logs.emplace_back(time, it->path());
        // An entry whose time cannot be read is skipped; clearing ec keeps that error from ending
        // the loop at the increment.
        ec.clear();
    }
    // Pairs sort by time first, and the path breaks ties between equal times.
    std::sort(logs.begin(), logs.end());
    std::vector<std::filesystem::path> paths;
    for (const auto& [time, path] : logs)
        paths.push_back(path);
    return paths;
}

std::string logLine(const std::filesystem::path& stateHome)
{
    const std::vector<std::filesystem::path> logs = runLogs(stateHome);
    return logs.empty() ? std::string() : "The log of this run: " + logs.back().string() + "\n";
}

void writeImage(const sample::DiscImage& image, const std::filesystem::path& path)
{
    std::string error;
    ASSERT_TRUE(sample::writeDiscImage(image, path, error)) << error;
}

void markAsLaterWiaVersion(const std::filesystem::path& image)
{
    std::string bytes = readFile(image);
    // 0x48 is 0x34 bytes of hashed header plus the 20-byte SHA-1 stored right after them.
    ASSERT_GE(bytes.size(), 0x48u);
    // The version and the version it is compatible with, then the SHA-1 of the first
    // 0x34 bytes.
    for (const std::size_t field : {0x04, 0x08})
        bytes.replace(field, 4, std::string("\x02\x00\x00\x00", 4));
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), 0x34,
         reinterpret_cast<unsigned char*>(bytes.data() + 0x34));
    writeFile(image, bytes);
}

ExecVectors::ExecVectors(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
    : m_argStorage(argv)
{
    // "A=1" gives "A"; "A" with no '=' gives the whole string, so an unset request matches the
    // same key.
    auto keyOf = [](const std::string& item) { return item.substr(0, item.find('=')); };
    for (char** entry = environ; *entry; ++entry) {
        const std::string item = *entry;
        bool overridden = false;
        // An inherited entry is dropped when any setting names its key, whether that setting sets
        // or unsets it.
        for (const auto& setting : environment)
            overridden = overridden || keyOf(setting) == keyOf(item);
        if (!overridden)
            m_envStorage.push_back(item);
    }
    // With settings {"HOME=/x", "LANG"}, both inherited HOME and LANG are dropped, and only
    // HOME=/x is added back.
    for (const auto& setting : environment) {
        if (setting.find('=') != std::string::npos)
            m_envStorage.push_back(setting);
    }
    // These pointers point into the stored strings, which is why the storage must not change
    // afterwards and copying is deleted.
    for (auto& item : m_argStorage)
        m_argv.push_back(item.data());
    m_argv.push_back(nullptr);
    for (auto& item : m_envStorage)
        m_envp.push_back(item.data());
    m_envp.push_back(nullptr);
}

std::optional<std::uint64_t> bytesReadBy(pid_t pid)
{
    // Each line of the file is "name: value"; a missing file or no rchar line gives none.
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value) {
        if (name == "rchar:")
            return value;
    }
    return std::nullopt;
}

RunResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                     const std::filesystem::path& workingFolder)
{
    RunResult result;
    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC closes the original pipe ends at exec; the dup2 copies on 1 and 2 do not carry the
    // flag, so they survive.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return result;
    UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]), errRead(errPipe[0]), errWrite(errPipe[1]);

    const ExecVectors vectors(argv, environment);
    // Flushing first stops output still buffered in this process from being written a second time
    // by the child.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(outWrite.get(), 1);
        ::dup2(errWrite.get(), 2);
        // Exit 126 means the chdir failed and 127 means the exec failed, so a test can tell the
        // two apart from the status.
        if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0)
            ::_exit(126);
        ::execve(vectors.argv()[0], vectors.argv(), vectors.envp());
        ::_exit(127);
    }
    // If the parent kept the write ends open, read would never return 0 and the loop below would
    // never end.
    outWrite.reset();
    errWrite.reset();
    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // Both pipes are read together, so a child that fills one pipe cannot block while the parent
    // waits on the other.
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll ignores a negative fd, so a closed pipe drops out of later rounds.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Waited for without reaping, so that its count of bytes read can still be seen.
    siginfo_t ended {};
    // WNOWAIT leaves the child unreaped, so its /proc entry is still there.
    while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    result.bytesRead = bytesReadBy(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 9 gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void EnvironmentOverride::save(const std::string& name)
{
    // Only the first save of a name counts, so restore() gives back the value from before any
    // change.
    for (const auto& saved : m_saved)
        if (saved.first == name)
            return;
    const char* value = std::getenv(name.c_str());
    m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void EnvironmentOverride::set(const std::string& name, const std::optional<std::string>& value)
{
    save(name);
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

void EnvironmentOverride::set(const std::string& name, const char* value)
{
    set(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void EnvironmentOverride::restore()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    m_saved.clear();
}

TmpfsMount::TmpfsMount(const std::filesystem::path& path, const std::string& options, unsigned long flags)
    : m_path(path)
{
    // Without root no mount is tried, and mounted() reports false.
    m_mounted = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", flags, options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount()
{
    unmount();
}

void TmpfsMount::unmount()
{
    if (m_mounted)
        ::umount2(m_path.c_str(), MNT_DETACH);
    // Cleared so that the destructor does nothing after an early unmount().
    m_mounted = false;
}

BindMount::BindMount(const std::filesystem::path& source, const std::filesystem::path& path) : m_path(path)
{
    m_mounted = ::geteuid() == 0 && ::mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

BindMount::~BindMount()
{
    if (m_mounted)
        ::umount2(m_path.c_str(), MNT_DETACH);
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each '\n', and a final newline adds no empty line.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::optional<double> secondsInTimeLeft(const std::string& text)
{
    if (text == "A few seconds left")
        return 0;
    unsigned value = 0;
    char unit[16] = {};
    // %15s leaves room in unit for the terminator; "About 1 minute left" reads as 1 and "minute",
    // which gives 60.
    if (std::sscanf(text.c_str(), "About %u %15s left", &value, unit) != 2)
        return std::nullopt;
    // Any unit not starting with "minute" is taken as seconds.
    return std::string(unit).starts_with("minute") ? value * 60.0 : value;
}

} // namespace gravik::test
