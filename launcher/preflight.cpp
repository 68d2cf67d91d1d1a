#include "launcher/preflight.h"

#include "base/error.h"
#include "base/text.h"
#include "convert/flatpak_tool.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace gravik {

namespace {

namespace fs = std::filesystem;

// The nearest existing folder of a path and the facts of its file system.
struct NearestFolder {
    fs::path folder;
    struct statvfs facts {};
};

// The nearest existing folder of `path`: the path itself when it is a folder, else its
// closest parent that is. None when that cannot be told; the later steps then meet
// the real problem and report it. `danglingLink` gets the first link met on the way
// up that leads nowhere (a drive that is not mounted), if any.
// The absolute form without a trailing separator, which would make lstat follow a link.
fs::path absoluteFolder(const fs::path& path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (!absolute.has_filename() && absolute != absolute.root_path())
        absolute = absolute.parent_path();
    return absolute;
}

std::optional<NearestFolder> nearestFolder(const fs::path& path, fs::path* danglingLink = nullptr)
{
    fs::path current = absoluteFolder(path);
    if (current.empty())
        return std::nullopt;
    for (;;) {
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) {
                NearestFolder nearest{current, {}};
                if (::statvfs(current.c_str(), &nearest.facts) != 0)
                    return std::nullopt;
                return nearest;
            }
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return std::nullopt;
        } else if (danglingLink && danglingLink->empty() && ::lstat(current.c_str(), &info) == 0 &&
                   S_ISLNK(info.st_mode)) {
            *danglingLink = current;
        }
        if (current == current.root_path() || !current.has_parent_path())
            return std::nullopt;
        current = current.parent_path();
    }
}

std::optional<struct statvfs> nearestFileSystem(const fs::path& path)
{
    const std::optional<NearestFolder> nearest = nearestFolder(path);
    if (!nearest)
        return std::nullopt;
    return nearest->facts;
}

// Both figures of a refusal, so that the message explains it: what is needed with
// the margin, and what is free to users.
struct Shortfall {
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
};

// `bytes` plus the margin against the free space of `folder`'s nearest file system.
// None when there is room, or when the free space cannot be told.
std::optional<Shortfall> roomShortfall(const fs::path& folder, std::uint64_t bytes)
{
    const std::optional<struct statvfs> facts = nearestFileSystem(folder);
    if (!facts)
        return std::nullopt;
    // Saturating, so that an absurd table cannot wrap round to a small need.
    const std::uint64_t needed = bytes > UINT64_MAX - SPACE_MARGIN ? UINT64_MAX : bytes + SPACE_MARGIN;
    const std::uint64_t available =
        static_cast<std::uint64_t>(facts->f_bavail) * static_cast<std::uint64_t>(facts->f_frsize);
    if (available >= needed)
        return std::nullopt;
    return Shortfall{needed, available};
}

} // namespace

std::string formatDecimalSize(std::uint64_t bytes)
{
    static constexpr const char* UNITS[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1000)
        return std::to_string(bytes) + " bytes";
    std::uint64_t unit = 1000;
    std::size_t index = 0;
    // The unit is the largest that leaves at least 1.0 of it once rounded to tenths.
    while (index + 1 < std::size(UNITS) && bytes / unit >= 1000) {
        unit *= 1000;
        ++index;
    }
    // Tenths, rounded half up; the remainder times 10 fits, since it is below 1e18.
    std::uint64_t tenths = bytes / unit * 10 + (bytes % unit * 10 + unit / 2) / unit;
    if (tenths >= 10000 && index + 1 < std::size(UNITS)) {
        unit *= 1000;
        ++index;
        tenths = bytes / unit * 10 + (bytes % unit * 10 + unit / 2) / unit;
    }
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + UNITS[index];
}

bool checkProgramsCanRun(const fs::path& installFolder, std::string& error)
{
    const std::optional<struct statvfs> facts = nearestFileSystem(installFolder);
    if (facts && (facts->f_flag & ST_NOEXEC) != 0)
        return fail(error, std::string("The install folder ") + quotedPath(installFolder) +
                               " is on a file system that does not allow programs to run (mounted noexec), so the "
                               "game could not start from it. Choose another folder.");
    return true;
}

bool checkInstallFolderWritable(const fs::path& installFolder, std::string& error)
{
    fs::path danglingLink;
    const std::optional<NearestFolder> nearest = nearestFolder(installFolder, &danglingLink);
    if (!danglingLink.empty()) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(danglingLink, ec);
        const std::string where = danglingLink == absoluteFolder(installFolder)
                                      ? std::string("The install folder ") + quotedPath(installFolder)
                                      : std::string("The folder ") + quotedPath(danglingLink) +
                                            " on the way to the install folder";
        return fail(error, where + " is a link to " + quotedPath(target) +
                               ", which does not exist. Connect the drive it leads to, or choose another folder.");
    }
    if (!nearest)
        return true;
    const bool readOnly = (nearest->facts.f_flag & ST_RDONLY) != 0;
    if (!readOnly && ::access(nearest->folder.c_str(), W_OK | X_OK) == 0)
        return true;
    const std::string reason = readOnly ? std::string("its file system is mounted read-only")
                                        : "you may not write in " + quotedPath(nearest->folder) + " (" +
                                              systemErrorText(errno) + ")";
    return fail(error, std::string("The install folder ") + quotedPath(installFolder) + " cannot be written: " +
                           reason + ". Choose another folder.");
}

bool checkInstallSpace(DiscImage& image, const fs::path& installFolder, std::string& error)
{
    const FileTable* table = nullptr;
    std::string tableError;
    if (!image.sizeKnown() || !image.fileTable(table, tableError))
        return true;
    const std::optional<std::uint64_t> bytes = fileBytesToWrite(*table, image.size());
    if (!bytes)
        return true;
    if (const std::optional<Shortfall> shortfall = roomShortfall(installFolder, *bytes))
        return fail(error, std::string("Not enough free space in ") + quotedPath(installFolder) +
                               ": the game data needs " + formatDecimalSize(shortfall->needed) + ", and " +
                               formatDecimalSize(shortfall->available) + " are free.");
    return true;
}

bool checkConversionSpace(std::optional<std::uint64_t> isoSize, bool inFlatpakCache, std::string& error)
{
    if (!isoSize)
        return true;
    // A Flatpak's dolphin-tool writes into the cache folder, which may not exist yet:
    // its nearest existing parent counts.
    std::error_code ec;
    const fs::path folder = inFlatpakCache ? flatpakConversionParent() : fs::temp_directory_path(ec);
    if (ec || folder.empty())
        return true;
    if (const std::optional<Shortfall> shortfall = roomShortfall(folder, *isoSize))
        return fail(error, std::string("Not enough free space in the ") +
                               (inFlatpakCache ? "cache folder " : "temporary folder ") + quotedPath(folder) +
                               ": converting this image needs " + formatDecimalSize(shortfall->needed) + ", and " +
                               formatDecimalSize(shortfall->available) + " are free. Set " +
                               (inFlatpakCache ? "XDG_CACHE_HOME" : "TMPDIR") + " to a folder with more room.");
    return true;
}

} // namespace gravik
