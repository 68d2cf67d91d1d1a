#include "install/uninstall.h"

#include "base/claimed_folder.h"
#include "base/error.h"
#include "base/inside_folder.h"
#include "base/package_layout.h"
#include "base/remove_tree.h"
#include "base/unique_fd.h"
#include "install/launcher_install.h"
#include "install/menu_entry.h"
#include "install/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace gravik {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view MARKERS[] = {".mobrik-assets", ".mobrik-build", FILE_LIST_NAME};

// Removes `relative` below the open folder when it is a file or a link (never what
// a link leads to); true when it went or was not there.
bool removeFileBelow(int folder, std::string_view relative)
{
    std::error_code ec;
    std::string_view name;
    const UniqueFd parent = openParentBelow(folder, relative, name, ec);
    if (!parent)
        return ec == std::errc::no_such_file_or_directory;
    const std::string last(name);
    struct stat info {};
    if (::fstatat(parent.get(), last.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISDIR(info.st_mode))
        return false;
    return ::unlinkat(parent.get(), last.c_str(), 0) == 0 || errno == ENOENT;
}

void removeEmptyFolderBelow(int folder, std::string_view relative)
{
    std::error_code ec;
    std::string_view name;
    const UniqueFd parent = openParentBelow(folder, relative, name, ec);
    if (parent)
        ::unlinkat(parent.get(), std::string(name).c_str(), AT_REMOVEDIR); // only when empty
}

bool isRegularOrLink(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
}

} // namespace

bool holdsOurInstallation(const fs::path& installFolder)
{
    std::error_code ec;
    return fs::is_regular_file(installFolder / "assets" / ".mobrik-assets", ec) ||
           isOurLibFolder(installFolder / LIB_FOLDER, {}, installFolder);
}

bool uninstallGame(const fs::path& installFolder, const std::vector<ListedFile>& files, const fs::path& dataFolder,
                   UninstallReport& report, std::string& error)
{
    report = {};
    const fs::path assets = installFolder / "assets";
    UniqueFd assetsFd(::open(assets.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!assetsFd && errno != ENOENT)
        return fail(error, "Could not open the game data folder " + assets.string(),
                    std::error_code(errno, std::generic_category()));

    if (assetsFd) {
        for (const ListedFile& file : files)
            if (removeFileBelow(assetsFd.get(), file.path))
                ++report.gameFiles;
        for (const std::string_view marker : MARKERS)
            removeFileBelow(assetsFd.get(), marker);
        // Then every folder that is empty now, deepest first: the disc's folders, and
        // none that still holds a save or a file of the player's.
        std::vector<std::pair<std::size_t, std::string>> folders;
        std::error_code walkError;
        for (fs::recursive_directory_iterator it(assets, walkError), end; !walkError && it != end;
             it.increment(walkError)) {
            std::error_code entryError;
            if (fs::is_directory(it->symlink_status(entryError)))
                folders.emplace_back(it.depth(), it->path().lexically_relative(assets).string());
        }
        std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [depth, folder] : folders)
            removeEmptyFolderBelow(assetsFd.get(), folder);
        assetsFd.reset();
        // What is left in assets (saves, the player's own files) stays, and so does assets.
        // The report names the files kept there (a save, say), not the folders holding them.
        if (::rmdir(assets.c_str()) != 0) {
            std::error_code listed;
            for (fs::recursive_directory_iterator it(assets, listed), end; !listed && it != end;
                 it.increment(listed)) {
                std::error_code entryError;
                if (!fs::is_directory(it->symlink_status(entryError)))
                    report.kept.push_back("assets/" + it->path().lexically_relative(assets).string());
            }
        }
    }

    if (isOurLibFolder(installFolder / LIB_FOLDER, {}, installFolder))
        removeLeftover(installFolder / LIB_FOLDER);
    for (const std::string_view program : {GAME_PROGRAM, LAUNCHER_PROGRAM}) {
        for (const std::string& name : {std::string(program), realProgramName(program)}) {
            if (isRegularOrLink(installFolder / name))
                ::unlink((installFolder / name).c_str());
        }
    }
    sweepAbandonedFolders(installFolder, "assets.partial.");
    sweepAbandonedFolders(installFolder, "lib.partial.");
    sweepAbandonedFolders(installFolder, "lib.old.");
    sweepAbandonedProgramCopies(installFolder);
    report.menuEntryRemoved = removeMenuEntry(dataFolder, installFolder);

    std::error_code ec;
    for (fs::directory_iterator it(installFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name != "assets")
            report.kept.push_back(name);
    }
    std::sort(report.kept.begin(), report.kept.end());
    if (report.kept.empty() && !fs::exists(assets, ec))
        report.folderRemoved = ::rmdir(installFolder.c_str()) == 0;
    return true;
}

} // namespace gravik
