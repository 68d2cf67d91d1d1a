#include "install/uninstall.h"

#include "base/claimed_folder.h"
#include "base/error.h"
#include "base/inside_folder.h"
#include "base/interrupt.h"
#include "base/package_layout.h"
#include "base/remove_tree.h"
#include "base/unique_fd.h"
#include "disc/sha256.h"
#include "install/lib_folder.h"
#include "install/menu_entry.h"
#include "install/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace gravik {

namespace fs = std::filesystem;

namespace {

// The markers go after everything else of assets, and the list after them.
constexpr std::string_view GAME_MARKERS[] = {BUILD_MARKER, ASSETS_MARKER};
constexpr std::size_t CHUNK = 1'048'576;

bool stopped(std::string& error)
{
    if (!interruptRequested())
        return false;
    error = UNINSTALL_INTERRUPTED_MESSAGE;
    return true;
}

bool holdsDigest(int fd, std::string_view hexDigest)
{
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(CHUNK);
    Sha256Context context;
    sha256Init(context);
    for (std::uint64_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer.get(), CHUNK, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        sha256Update(context, buffer.get(), static_cast<std::uint64_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return digestToHex(sha256Final(context)) == hexDigest;
}

// Removes a listed file below the open assets folder while it is what the list names:
// a link goes (never what it leads to), a plain file only while it holds the listed
// content and is still the file at that name. A file the player replaced stays, and
// so does anything behind a link or a mount. True when the name went.
bool removeListedFile(int assets, const ListedFile& file)
{
    std::error_code ec;
    std::string_view name;
    const UniqueFd parent = openParentBelow(assets, file.path, name, ec);
    if (!parent || !onSameMount(parent.get(), assets))
        return false;
    const std::string last(name);
    struct stat info {};
    if (::fstatat(parent.get(), last.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK(info.st_mode))
        return ::unlinkat(parent.get(), last.c_str(), 0) == 0;
    if (!S_ISREG(info.st_mode))
        return false;
    const UniqueFd fd(::openat(parent.get(), last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || !onSameMount(fd.get(), parent.get()) ||
        !holdsDigest(fd.get(), file.digest))
        return false;
    // The name may have been given another file while this one was read.
    struct stat now {};
    if (::fstatat(parent.get(), last.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != opened.st_dev ||
        now.st_ino != opened.st_ino)
        return false;
    return ::unlinkat(parent.get(), last.c_str(), 0) == 0;
}

// What lies below the open folder `root` on its own mount, found without recursion.
struct FolderContents {
    std::vector<std::string> folders; // each after everything inside it
    std::vector<std::string> others;  // files, links and the like
    std::vector<std::string> mounts;  // mount points, not entered
};

FolderContents contentsBelow(int root)
{
    FolderContents contents;
    std::vector<std::string> pending = {""};
    std::vector<std::string> visited;
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        const UniqueFd fd = folder.empty() ? UniqueFd(::fcntl(root, F_DUPFD_CLOEXEC, 0))
                                           : openBelow(root, folder, O_RDONLY | O_DIRECTORY, ec);
        if (!fd)
            continue;
        if (!onSameMount(fd.get(), root)) {
            contents.mounts.push_back(folder);
            continue;
        }
        if (!folder.empty())
            visited.push_back(folder);
        for (const std::string& name : folderEntryNames(fd.get(), ec)) {
            const std::string relative = folder.empty() ? name : folder + "/" + name;
            struct stat info {};
            if (::fstatat(fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(info.st_mode))
                pending.push_back(relative);
            else
                contents.others.push_back(relative);
        }
    }
    // A stack visits a folder before all inside it, so the reverse order is deepest first.
    contents.folders.assign(visited.rbegin(), visited.rend());
    return contents;
}

// Every folder below assets that is empty now, deepest first: the disc's folders, and
// none that still holds a save, a file of the player's or a mount.
bool removeEmptyFolders(int assets, std::string& error)
{
    for (const std::string& folder : contentsBelow(assets).folders) {
        if (stopped(error))
            return false;
        std::error_code ec;
        std::string_view name;
        const UniqueFd parent = openParentBelow(assets, folder, name, ec);
        if (parent && onSameMount(parent.get(), assets))
            ::unlinkat(parent.get(), std::string(name).c_str(), AT_REMOVEDIR); // only when empty
    }
    return true;
}

// Our lib goes with its mark last, so that a run killed on the way still finds it
// ours. A lib without the mark belongs to someone else and stays, unless it is empty
// (what a run killed after the mark leaves).
bool removeOurLib(int install, const fs::path& installFolder, std::string& error)
{
    const fs::path lib = installFolder / LIB_FOLDER;
    const std::string libName(LIB_FOLDER);
    if (!libHasOurMark(lib)) {
        ::unlinkat(install, libName.c_str(), AT_REMOVEDIR); // only when empty
        return true;
    }
    const UniqueFd fd(::openat(install, libName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || !onSameMount(fd.get(), install))
        return true;
    std::error_code ec;
    bool whole = true;
    for (const std::string& name : folderEntryNames(fd.get(), ec)) {
        if (stopped(error))
            return false;
        if (name != LIB_MARK_FILE && removeTree(lib / name))
            whole = false;
    }
    // What would not go (a mount inside, say) keeps the mark beside it.
    if (whole && !ec && ::unlinkat(fd.get(), std::string(LIB_MARK_FILE).c_str(), 0) == 0)
        ::unlinkat(install, libName.c_str(), AT_REMOVEDIR);
    return true;
}

// A name directly in the open folder when it is a file or a link (never followed).
void removeFileIn(int folder, std::string_view name)
{
    const std::string last(name);
    struct stat info {};
    if (::fstatat(folder, last.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
        ::unlinkat(folder, last.c_str(), 0);
}

bool isRegularFile(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

bool uninstallUnderway(const fs::path& installFolder)
{
    return isRegularFile(installFolder / UNINSTALL_MARK_NAME);
}

bool holdsOurInstallation(const fs::path& installFolder)
{
    std::error_code ec;
    return fs::is_regular_file(installFolder / ASSETS_FOLDER / ASSETS_MARKER, ec) ||
           isRegularFile(installFolder / ASSETS_FOLDER / FILE_LIST_NAME) || uninstallUnderway(installFolder) ||
           isOurLibFolder(installFolder / LIB_FOLDER, {}, installFolder);
}

bool uninstallGame(const fs::path& installFolder, const std::vector<ListedFile>& files, const fs::path& dataFolder,
                   UninstallReport& report, std::string& error)
{
    report = {};
    const UniqueFd installFd(::open(installFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!installFd)
        return fail(error, "Could not open the install folder " + installFolder.string(),
                    std::error_code(errno, std::generic_category()));
    const fs::path assets = installFolder / ASSETS_FOLDER;
    UniqueFd assetsFd(::openat(installFd.get(), std::string(ASSETS_FOLDER).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!assetsFd && errno != ENOENT)
        return fail(error, "Could not open the game data folder " + assets.string(),
                    std::error_code(errno, std::generic_category()));

    if (assetsFd) {
        for (const ListedFile& file : files) {
            if (stopped(error))
                return false;
            if (removeListedFile(assetsFd.get(), file))
                ++report.gameFiles;
        }
        if (!removeEmptyFolders(assetsFd.get(), error))
            return false;
    }

    if (!removeOurLib(installFd.get(), installFolder, error) || stopped(error))
        return false;
    for (const std::string_view program : {GAME_PROGRAM, LAUNCHER_PROGRAM}) {
        for (const std::string& name : {std::string(program), realProgramName(program)}) {
            if (stopped(error))
                return false;
            removeFileIn(installFd.get(), name);
        }
    }
    sweepAbandonedFolders(installFolder, ASSETS_STAGING_PREFIX);
    sweepAbandonedFolders(installFolder, LIB_STAGING_PREFIX);
    sweepAbandonedFolders(installFolder, LIB_OLD_PREFIX);
    sweepAbandonedProgramCopies(installFolder);
    report.menuEntryRemoved = removeMenuEntry(dataFolder, installFolder);

    if (assetsFd) {
        for (const std::string_view marker : GAME_MARKERS) {
            if (stopped(error))
                return false;
            removeFileIn(assetsFd.get(), marker);
        }
        if (stopped(error))
            return false;
        // The list leaves assets last, for the mark that lets a rerun finish.
        const std::string list(FILE_LIST_NAME);
        const std::string mark(UNINSTALL_MARK_NAME);
        if (isRegularFile(assets / FILE_LIST_NAME) &&
            ::renameat(assetsFd.get(), list.c_str(), installFd.get(), mark.c_str()) != 0)
            removeFileIn(assetsFd.get(), list);
        // What is left in assets (saves, the player's own files) stays, and so does
        // assets. The report names the files kept there (a save, say), not the folders
        // holding them, and a mount point with all behind it.
        if (stopped(error))
            return false;
        if (::unlinkat(installFd.get(), std::string(ASSETS_FOLDER).c_str(), AT_REMOVEDIR) != 0) {
            const FolderContents left = contentsBelow(assetsFd.get());
            for (const std::vector<std::string>* names : {&left.others, &left.mounts})
                for (const std::string& name : *names)
                    report.kept.push_back(std::string(ASSETS_FOLDER) + "/" + name);
        }
        assetsFd.reset();
    }
    if (stopped(error))
        return false;
    ::unlinkat(installFd.get(), std::string(UNINSTALL_MARK_NAME).c_str(), 0);

    std::error_code ec;
    for (fs::directory_iterator it(installFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name != ASSETS_FOLDER)
            report.kept.push_back(name);
    }
    std::sort(report.kept.begin(), report.kept.end());
    if (report.kept.empty() && !fs::exists(assets, ec))
        report.folderRemoved = ::rmdir(installFolder.c_str()) == 0;
    return true;
}

} // namespace gravik
