#include "install/replacement_file.h"

#include "base/fd_io.h"
#include "base/interrupt.h"
#include "base/text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace gravik {

namespace fs = std::filesystem;

namespace {

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

constexpr std::string_view RANDOM_PART = "XXXXXX";

// ".NAME.XXXXXX" with NAME a program name of ours ("gravik", "gravik-pal.real", ...)
// and the six letters or digits mkostemp puts in; nothing else is taken for ours.
bool isProgramTemporaryName(std::string_view name)
{
    if (name.size() < 1 + 6 + 1 + RANDOM_PART.size() || name.front() != '.')
        return false;
    const std::string_view random = name.substr(name.size() - RANDOM_PART.size());
    const std::string_view program = name.substr(1, name.size() - 2 - RANDOM_PART.size());
    if (name[name.size() - RANDOM_PART.size() - 1] != '.' || !program.starts_with("gravik"))
        return false;
    for (const char c : random)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    std::string_view stem = program;
    if (stem.ends_with(".real"))
        stem.remove_suffix(5);
    for (const char c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    return true;
}

// Fills the template's trailing XXXXXX as mkostemp does; false without randomness.
bool fillRandomPart(std::string& pattern)
{
    static constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[RANDOM_PART.size()];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return false;
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        pattern[pattern.size() - sizeof bytes + i] = LETTERS[bytes[i] % LETTERS.size()];
    return true;
}

} // namespace

ReplacementFile::~ReplacementFile()
{
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
}

std::error_code ReplacementFile::open(const fs::path& destination)
{
    // Hidden, and named after the file it stands in for, should a killed install leave it.
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + name.
    std::string name = ".";
    name += destination.filename().string();
    name += ".XXXXXX";
    const std::string templateName = (destination.parent_path() / name).string();
    if (openLockedBeforeNamed(destination, templateName))
        return {};
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string pattern = templateName;
        UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
        if (!fd)
            return lastError();
        // Locked for as long as it is written, so that a sweep of another run leaves it
        // alone; nothing is written before the lock. A sweep that came in the moment
        // before the lock holds the lock now and removes the empty file silently, or has
        // removed it (a new file or none at the name); either way a fresh one is made. The lock is held through a read-only descriptor of
        // its own, which outlives the writing one: a program still open for writing
        // cannot be started (ETXTBSY), so the writer closes before the rename.
        UniqueFd lock(::open(pattern.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!lock) {
            // Gone already: a sweep took it before the lock.
            if (errno == ENOENT)
                continue;
            const std::error_code ec = lastError();
            ::unlink(pattern.c_str());
            return ec;
        }
        struct stat opened {};
        struct stat locked {};
        struct stat named {};
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                continue;
            return lastError();
        }
        if (::fstat(fd.get(), &opened) != 0 || ::fstat(lock.get(), &locked) != 0)
            return lastError();
        if (locked.st_ino != opened.st_ino || locked.st_dev != opened.st_dev || ::lstat(pattern.c_str(), &named) != 0 ||
            named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)
            continue;
        m_destination = destination;
        m_temporary = pattern;
        m_fd = std::move(fd);
        m_lock = std::move(lock);
        return {};
    }
    return std::make_error_code(std::errc::file_exists);
}

bool ReplacementFile::openLockedBeforeNamed(const fs::path& destination, const std::string& templateName)
{
    // A named file is there unlocked for a moment, in which another run's sweep takes
    // it for a killed install's and says so. A file made without a name and locked
    // before it gets one never is. Where the file system or /proc cannot do that, the
    // named way is taken, with its own answer to the sweep.
    UniqueFd fd(::open(destination.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd)
        return false;
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    UniqueFd lock(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string pattern = templateName;
        if (!fillRandomPart(pattern))
            return false;
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, pattern.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            m_destination = destination;
            m_temporary = pattern;
            m_fd = std::move(fd);
            m_lock = std::move(lock);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

std::error_code ReplacementFile::setMode(mode_t mode)
{
    return ::fchmod(m_fd.get(), mode) == 0 ? std::error_code{} : lastError();
}

std::error_code ReplacementFile::write(const void* data, std::size_t size)
{
    return writeAll(m_fd.get(), data, size);
}

std::error_code ReplacementFile::copyFrom(int source)
{
    char buffer[65536];
    for (;;) {
        // A program copy is part of the install, and stops with it.
        if (interruptRequested())
            return std::make_error_code(std::errc::interrupted);
        const ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return lastError();
        if (n == 0)
            return {};
        if (const std::error_code ec = write(buffer, static_cast<std::size_t>(n)))
            return ec;
    }
}

std::error_code ReplacementFile::commit()
{
    if (::fsync(m_fd.get()) != 0)
        return lastError();
    // Closed before the rename, so that the program can be started the moment it has
    // its name; the content is already durable, so a failing close loses nothing. The
    // lock stays until after the rename: a sweep must never take it in between.
    m_fd.reset();
    if (::rename(m_temporary.c_str(), m_destination.c_str()) != 0)
        return lastError();
    m_temporary.clear();
    m_lock.reset();
    return {};
}

} // namespace gravik

namespace gravik {

int sweepAbandonedProgramCopies(const fs::path& folder)
{
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        if (!isProgramTemporaryName(path.filename().string()))
            continue;
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // The writer unlinks or renames it while holding the lock; a file that is no
        // longer at the name is not ours to remove.
        struct stat now {};
        if (::lstat(path.c_str(), &now) != 0 || now.st_ino != info.st_ino || now.st_dev != info.st_dev)
            continue;
        if (::unlink(path.c_str()) != 0)
            continue;
        // Empty, it is a copy that another run made the moment before locking it (that
        // run makes a fresh one), or one killed before its first byte: nothing the
        // player needs to hear of.
        if (info.st_size == 0)
            continue;
        std::cout << "Removed the leftovers of an interrupted installation: " << quotedPath(path) << '\n'
                  << std::flush;
        ++removed;
    }
    return removed;
}

} // namespace gravik
