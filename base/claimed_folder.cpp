#include "base/claimed_folder.h"

#include "base/text.h"
#include "base/fd_io.h"
#include "base/remove_tree.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

namespace gravik {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view MARK_SUFFIX = ".lock";
// Read back in full by the sweep; anything else at a mark's name is not ours.
constexpr std::string_view MARK_TEXT = "gravik-launcher working folder, removed when the launcher is done with it\n";

fs::path markPath(const fs::path& folder)
{
    fs::path mark = folder;
    mark += MARK_SUFFIX;
    return mark;
}

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// Opens and locks the mark at `path` when it is one of ours that nobody holds; an
// invalid descriptor otherwise.
UniqueFd lockAbandonedMark(const fs::path& path)
{
    // O_NONBLOCK: a FIFO planted at the name must not stall the install.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        static_cast<std::size_t>(info.st_size) != MARK_TEXT.size())
        return {};
    char text[MARK_TEXT.size()];
    if (::pread(fd.get(), text, sizeof text, 0) != static_cast<ssize_t>(sizeof text) ||
        std::string_view(text, sizeof text) != MARK_TEXT)
        return {};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return {};
    // The owner removes its mark while holding the lock, so a mark that was replaced
    // meanwhile is someone else's new one.
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != info.st_dev || now.st_ino != info.st_ino)
        return {};
    return fd;
}

} // namespace

ClaimedFolder::ClaimedFolder(ClaimedFolder&& other) noexcept
    : m_folder(std::move(other.m_folder)), m_lock(std::move(other.m_lock))
{
}

ClaimedFolder& ClaimedFolder::operator=(ClaimedFolder&& other) noexcept
{
    if (this != &other) {
        remove();
        m_folder = std::move(other.m_folder);
        m_lock = std::move(other.m_lock);
    }
    return *this;
}

std::error_code ClaimedFolder::create(const fs::path& folder, mode_t mode)
{
    remove();
    const fs::path mark = markPath(folder);
    UniqueFd lock(::open(mark.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock)
        return lastError();
    // The text goes in only once the lock is held, so a sweep never takes a mark that
    // is still being made for an abandoned one.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 || writeAll(lock.get(), MARK_TEXT) ||
        ::mkdir(folder.c_str(), mode) != 0) {
        const std::error_code ec = lastError();
        ::unlink(mark.c_str());
        return ec ? ec : std::make_error_code(std::errc::io_error);
    }
    m_folder = RemoveGuard(folder);
    m_lock = std::move(lock);
    return {};
}

void ClaimedFolder::releaseFolder()
{
    dropMark(m_folder.release());
}

// The mark goes only after its folder, so that a folder is never left unmarked,
// where no sweep would find it; a folder that will not go keeps its mark for the
// next run's sweep.
void ClaimedFolder::remove()
{
    const fs::path folder = m_folder.release();
    if (folder.empty())
        return;
    if (removeLeftover(folder))
        dropMark(folder);
    m_lock.reset();
}

void ClaimedFolder::dropMark(const fs::path& folder)
{
    if (folder.empty())
        return;
    ::unlink(markPath(folder).c_str());
    m_lock.reset();
}

namespace {

// Calls `visit` with each abandoned mark in `parent` under `prefix`, locked, and the
// folder it marks; stops when `visit` returns true.
void forEachAbandonedMark(const fs::path& parent, std::string_view prefix,
                          const std::function<bool(const fs::path& mark, const fs::path& folder)>& visit)
{
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(MARK_SUFFIX) ||
            name.size() <= prefix.size() + MARK_SUFFIX.size())
            continue;
        const fs::path mark = it->path();
        const UniqueFd lock = lockAbandonedMark(mark);
        if (lock && visit(mark, parent / name.substr(0, name.size() - MARK_SUFFIX.size())))
            return;
    }
}

} // namespace

int sweepAbandonedFolders(const fs::path& parent, std::string_view prefix)
{
    int removed = 0;
    forEachAbandonedMark(parent, prefix, [&removed](const fs::path& mark, const fs::path& folder) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) == 0) {
            // Only a real folder of this user: a link or a stranger's folder under the
            // name was not made by the launcher, and neither it nor the mark is touched.
            if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
                return false;
            // What will not go (a mount inside it) keeps its mark, and the next run tries again.
            if (!removeLeftover(folder))
                return false;
            std::cout << "Removed the leftovers of an interrupted installation: " << quotedPath(folder) << '\n'
                      << std::flush;
            ++removed;
        } else if (errno != ENOENT) {
            return false;
        }
        ::unlink(mark.c_str());
        return false;
    });
    return removed;
}

bool takeAbandonedFolder(const fs::path& parent, std::string_view prefix,
                         const std::function<bool(const fs::path&)>& take)
{
    bool taken = false;
    forEachAbandonedMark(parent, prefix, [&](const fs::path& mark, const fs::path& folder) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
            !take(folder))
            return false;
        ::unlink(mark.c_str());
        taken = true;
        return true;
    });
    return taken;
}

} // namespace gravik
