#include "base/remove_tree.h"

#include "base/error.h"
#include "base/text.h"
#include "base/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

namespace gravik {

namespace fs = std::filesystem;

namespace {

// Where a folder lives: its device and, where the kernel tells it, its mount. A bind
// mount of a folder from the same file system has the same device, so the device
// alone would not see it.
struct Place {
    dev_t device = 0;
    std::uint64_t mount = 0;
    bool mountKnown = false;

    bool operator==(const Place& other) const
    {
        return device == other.device && (!mountKnown || !other.mountKnown || mount == other.mount);
    }
};

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

bool placeOf(int folder, const char* name, Place& place)
{
    struct statx info {};
    const int flags = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(folder, name, flags, STATX_TYPE | STATX_MNT_ID, &info) != 0)
        return false;
    place.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    place.mountKnown = (info.stx_mask & STATX_MNT_ID) != 0;
    place.mount = info.stx_mnt_id;
    return true;
}

// Opens the folder `name` inside `parent` only when it is a real folder (no link) on
// `expected`; EBUSY for a mount point, so that nothing of it is touched.
UniqueFd openFolderOn(int parent, const char* name, const Place& expected, std::error_code& ec)
{
    UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        ec = lastError();
        return {};
    }
    // Checked on the open folder itself, so a mount made after a look at the name
    // cannot slip in between.
    Place place;
    if (!placeOf(fd.get(), "", place)) {
        ec = lastError();
        return {};
    }
    if (!(place == expected)) {
        ec = std::make_error_code(std::errc::device_or_resource_busy);
        return {};
    }
    return fd;
}

} // namespace

std::vector<std::string> folderEntryNames(int folder, std::error_code& ec)
{
    std::vector<std::string> names;
    // fdopendir takes the descriptor over, so it gets one of its own.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        ec = lastError();
        return names;
    }
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ec = lastError();
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
        errno = 0;
    }
    if (errno != 0)
        ec = lastError();
    ::closedir(dir);
    return names;
}

bool onSameMount(int a, int b)
{
    Place first;
    Place second;
    return placeOf(a, "", first) && placeOf(b, "", second) && first == second;
}

namespace {

void keepFirst(std::error_code& first, const std::error_code& next)
{
    if (!first && next)
        first = next;
}

// Empties the open folder `folder`. Each level holds one descriptor; the names of a
// level are read before any is removed, since removing while reading may skip some.
std::error_code emptyFolder(int folder, const Place& place)
{
    std::error_code first;
    std::error_code ec;
    const std::vector<std::string> names = folderEntryNames(folder, ec);
    keepFirst(first, ec);
    for (const std::string& name : names) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                keepFirst(first, lastError());
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            ec.clear();
            const UniqueFd child = openFolderOn(folder, name.c_str(), place, ec);
            if (!child) {
                if (ec != std::errc::no_such_file_or_directory)
                    keepFirst(first, ec);
                continue;
            }
            keepFirst(first, emptyFolder(child.get(), place));
            if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                keepFirst(first, lastError());
        } else if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            keepFirst(first, lastError());
        }
    }
    return first;
}

} // namespace

std::error_code removeTree(const fs::path& path)
{
    const fs::path absolute = fs::absolute(path);
    const fs::path parentPath = absolute.parent_path();
    const std::string name = absolute.filename().string();
    UniqueFd parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        return errno == ENOENT ? std::error_code{} : lastError();

    struct stat info {};
    if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::error_code{} : lastError();
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(parent.get(), name.c_str(), 0) == 0 || errno == ENOENT ? std::error_code{} : lastError();

    Place place;
    if (!placeOf(parent.get(), "", place))
        return lastError();
    std::error_code ec;
    const UniqueFd folder = openFolderOn(parent.get(), name.c_str(), place, ec);
    if (!folder)
        return ec == std::errc::no_such_file_or_directory ? std::error_code{} : ec;
    std::error_code first = emptyFolder(folder.get(), place);
    if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        keepFirst(first, lastError());
    return first;
}

bool removeLeftover(const fs::path& path)
{
    const std::error_code ec = removeTree(path);
    if (!ec)
        return true;
    std::cerr << "Could not remove the leftovers of an interrupted installation: " << quotedPath(path) << ": "
              << systemErrorText(ec) << '\n'
              << std::flush;
    return false;
}

} // namespace gravik
