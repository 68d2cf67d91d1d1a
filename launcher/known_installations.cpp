/*
 * Keeps a list of install folders in the state folder and joins it with the menu entry's folder to
 * find installations. Reading treats the file as untrusted: it must be a regular file, it is read
 * up to MAX_FILE_BYTES, and only plain absolute lines survive, each once, at most
 * REMEMBERED_AT_MOST of them. rememberInstallation and forgetInstallation each re-read the list,
 * edit it in memory and hand the whole text to writeList, so the header is rewritten and rejected
 * lines vanish on every write. knownInstallations keeps only candidates that still hold an
 * installation, telling folders apart by device and inode.
 */
#include "launcher/known_installations.h"

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "disc/assets.h"
#include "install/menu_entry.h"
#include "install/replacement_file.h"
#include "install/uninstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

namespace gravik {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_FILE_BYTES = 64 * 1024;
constexpr std::size_t MAX_PATH_BYTES = 4096;
constexpr std::string_view HEADER = "# Where Mobrik was installed, most recent first; kept by gravik-launcher.\n";

// A line that can name a folder: absolute, already in its plain form, and without
// control characters (which also keeps every name on one line of the file).
bool isPlainFolderName(std::string_view line)
{
    // The header line fails here too, since it starts with '#'.
    if (line.empty() || line.size() > MAX_PATH_BYTES || line.front() != '/')
        return false;
    for (const char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    const fs::path path(line);
    // lexically_normal must leave the path unchanged, so "/a/./b" is refused; a trailing slash
    // gives an empty filename, so "/games/" and "/" are refused too.
    return path.lexically_normal() == path && path.filename() != "";
}

bool sameFolder(const fs::path& a, const fs::path& b)
{
    struct stat first {};
    struct stat second {};
    // Two names for one folder share device and inode; when either cannot be stat'ed, as for a
    // removed folder, only equal spellings match.
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return a == b;
}

// The folder as the list keeps it: resolved, so that a folder reached through a link
// is named once.
fs::path resolved(const fs::path& folder)
{
    std::error_code ec;
    // canonical fails for a folder that does not exist yet; its absolute, normalized form is kept
    // instead.
    fs::path path = fs::canonical(folder, ec);
    if (ec)
        path = fs::absolute(folder, ec).lexically_normal();
    // The empty path fails isPlainFolderName in rememberInstallation.
    return ec ? fs::path() : path;
}

bool writeList(const fs::path& stateFolder, const std::vector<fs::path>& folders)
{
    std::error_code ec;
    fs::create_directories(stateFolder, ec);
    if (ec)
        return false;
    std::string text(HEADER);
    for (const fs::path& folder : folders)
        text += folder.native() + "\n";
    ReplacementFile file;
    // These calls report failure with a true result, so success needs all three false; a failed
    // open or write never reaches commit.
    return !file.open(stateFolder / INSTALLATIONS_FILE) && !file.write(text.data(), text.size()) && !file.commit();
}

bool holdsInstallation(const fs::path& folder)
{
    return hasInstalledAssets(folder) || holdsOurInstallation(folder);
}

} // namespace

std::vector<fs::path> rememberedInstallations(const fs::path& stateFolder)
{
    if (stateFolder.empty())
        return {};
    // Non-blocking, so that a pipe of that name cannot hold up the launcher.
    const UniqueFd fd(::open((stateFolder / INSTALLATIONS_FILE).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // A missing file, a failed stat, or a folder, pipe or device gives an empty list.
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    std::string content;
    // A longer file is read as far as the limit; its last line may be cut, and is dropped.
    const bool whole = !readToEnd(fd.get(), content, MAX_FILE_BYTES);
    std::vector<fs::path> folders;
    std::string_view rest(content);
    while (!rest.empty() && folders.size() < REMEMBERED_AT_MOST) {
        const std::size_t end = rest.find('\n');
        // With no newline left, the fragment is used only when the file was read whole.
        if (end == std::string_view::npos && !whole)
            break;
        const std::string_view line = rest.substr(0, end);
        // npos marks the last line, so the loop ends after it.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!isPlainFolderName(line))
            continue;
        const fs::path folder(line);
        // Only exact duplicates are dropped, the earlier, more recent one kept.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    return folders;
}

bool rememberInstallation(const fs::path& stateFolder, const fs::path& folder)
{
    const fs::path path = resolved(folder);
    if (stateFolder.empty() || !isPlainFolderName(path.native()))
        return false;
    std::vector<fs::path> folders = rememberedInstallations(stateFolder);
    if (!folders.empty() && folders.front() == path)
        return true;
    // Moves an existing entry to the front rather than listing it twice: [A, B, C] with B gives
    // [B, A, C].
    std::erase(folders, path);
    folders.insert(folders.begin(), path);
    if (folders.size() > REMEMBERED_AT_MOST)
        folders.resize(REMEMBERED_AT_MOST);
    return writeList(stateFolder, folders);
}

bool forgetInstallation(const fs::path& stateFolder, const fs::path& folder)
{
    if (stateFolder.empty())
        return false;
    std::vector<fs::path> folders = rememberedInstallations(stateFolder);
    const fs::path path = resolved(folder);
    // An entry is removed when it equals the resolved path or names the same folder by inode, so a
    // folder given through a link is still found.
    const auto gone = std::erase_if(folders, [&](const fs::path& known) { return known == path || sameFolder(known, folder); });
    // Nothing removed counts as success, and the file is left alone.
    return gone == 0 || writeList(stateFolder, folders);
}

std::vector<fs::path> knownInstallations(const fs::path& stateFolder, const fs::path& dataFolder)
{
    std::vector<fs::path> candidates = rememberedInstallations(stateFolder);
    const fs::path entry = menuEntryFolder(dataFolder);
    if (isPlainFolderName(entry.native()))
        candidates.push_back(entry);
    std::vector<fs::path> known;
    for (const fs::path& folder : candidates) {
        // Entries that no longer hold an installation are skipped here but stay in the file.
        if (!holdsInstallation(folder))
            continue;
        // Merges a remembered folder with the menu entry's folder when they are one folder named
        // two ways; the first seen is kept.
        if (std::none_of(known.begin(), known.end(), [&](const fs::path& k) { return sameFolder(k, folder); }))
            known.push_back(folder);
    }
    return known;
}

} // namespace gravik
