/*
 * Finds the folders where disc images and a Dolphin tool are likely to be, and turns a folder or a
 * set of places into the rows of the chooser drawn inside the installer window. The window first
 * gets places from usualImagePlaces or usualToolPlaces, then shows startRows for them, and shows
 * folderRows each time the user opens a folder. Every listing goes through readFolder, which skips
 * hidden entries and stops after a fixed number of entries. For images, imagesAmong looks only at
 * the newest files and keeps those the caller's ImageNoter gives a note. The user's named folders
 * come from user-dirs.dirs, which is parsed as plain text.
 */
#include "ui/window_chooser.h"

#include "base/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

namespace gravik {

namespace fs = std::filesystem;

namespace {

// A folder of tens of thousands of files must not stall the window.
constexpr std::size_t MAX_ENTRIES_PER_FOLDER = 4000;
// Each file looked into costs a few reads; a folder of thousands of files (a
// download folder, a camera card) is looked into for its newest ones only.
constexpr std::size_t MAX_PROBED_PER_FOLDER = 200;

// A folder entry with its modification time; folders get a default time because only files are
// ever sorted by age.
struct Found {
    fs::path path;
    fs::file_time_type modified;
};

// The entries of a folder, hidden ones left out; files and folders apart.
void readFolder(const fs::path& folder, std::vector<Found>& folders, std::vector<Found>& files)
{
    // The error_code overloads keep this from throwing: a folder that cannot be opened, or a
    // failed step, ends the loop and keeps whatever was read so far.
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    std::size_t seen = 0;
    for (; !ec && it != fs::directory_iterator() && seen < MAX_ENTRIES_PER_FOLDER; it.increment(ec), ++seen) {
        const fs::path& path = it->path();
        // rfind with position 0 only matches at the start, so this is "the name begins with a
        // dot".
        if (path.filename().string().rfind('.', 0) == 0)
            continue;
        // If an entry's type cannot be read, both tests return false and the entry is dropped. A
        // file whose time cannot be read gets the earliest time and sorts last.
        std::error_code statError;
        if (it->is_directory(statError))
            folders.push_back({path, {}});
        else if (it->is_regular_file(statError))
            files.push_back({path, it->last_write_time(statError)});
    }
}

// A template because Found and Image both carry a `modified` field.
template <typename File>
void newestFirst(std::vector<File>& files)
{
    // A stable sort, so files with equal times keep the order the folder gave them.
    std::stable_sort(files.begin(), files.end(),
                     [](const File& a, const File& b) { return a.modified > b.modified; });
}

struct Image {
    fs::path path;
    fs::file_time_type modified;
    std::string note;
};

// The disc images among a folder's files, newest first.
std::vector<Image> imagesAmong(std::vector<Found> files, const ImageNoter& noteImage)
{
    // Sorting comes before cutting, so a folder of 1000 files has only its 200 newest looked into.
    newestFirst(files);
    if (files.size() > MAX_PROBED_PER_FOLDER)
        files.resize(MAX_PROBED_PER_FOLDER);
    std::vector<Image> images;
    // Without a noter nothing can count as an image, so the list is empty.
    if (!noteImage)
        return images;
    for (Found& file : files) {
        // Moving the path out is fine because `files` is this function's own copy.
        if (std::optional<std::string> note = noteImage(file.path))
            images.push_back({std::move(file.path), file.modified, std::move(*note)});
    }
    return images;
}

// user-dirs.dirs is a handful of lines; anything much larger is not one.
constexpr std::size_t MAX_USER_DIRS_SIZE = 64 * 1024;

// XDG_<NAME>_DIR: the name in capitals, digits and underscores.
bool userDirKey(std::string_view key, std::string& name)
{
    // The length test makes sure the middle part is not empty and that prefix and suffix do not
    // overlap, so "XDG_DIR" and "XDG__DIR" fail. "XDG_DOWNLOAD_DIR" gives "DOWNLOAD".
    constexpr std::string_view prefix = "XDG_";
    constexpr std::string_view suffix = "_DIR";
    if (key.size() <= prefix.size() + suffix.size() || !key.starts_with(prefix) || !key.ends_with(suffix))
        return false;
    const std::string_view middle = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
    for (const char c : middle) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    name = std::string(middle);
    return true;
}

// The folder a quoted value names, or none. Anything a shell would make more of
// than its letters (another variable, a command, an escape, a quotation mark) or
// a way out through ".." makes the value count for nothing.
std::optional<fs::path> userDirValue(std::string_view value, const fs::path& home)
{
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::nullopt;
    std::string_view inside = value.substr(1, value.size() - 2);
    fs::path base;
    constexpr std::string_view homePrefix = "$HOME/";
    // Only two forms count. "$HOME/Downloads" with home "/home/a" becomes /home/a/Downloads, and
    // "/mnt/x" stays absolute. "${HOME}/x" or a relative path gives nothing.
    if (inside.starts_with(homePrefix)) {
        if (home.empty())
            return std::nullopt;
        base = home;
        inside.remove_prefix(homePrefix.size());
    } else if (inside.starts_with('/')) {
        base = "/";
        inside.remove_prefix(1);
    } else {
        return std::nullopt;
    }
    for (const char c : inside) {
        const auto byte = static_cast<unsigned char>(c);
        // Control characters, DEL, a quotation mark, a backslash, a dollar sign or a backtick
        // anywhere reject the whole value.
        if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\' || c == '$' || c == '`')
            return std::nullopt;
    }
    fs::path folder = base;
    // A ".." part anywhere rejects the value. Empty and "." parts are skipped, so "$HOME/a/./b/"
    // becomes home/a/b.
    for (const fs::path& part : fs::path(inside)) {
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            folder /= part;
    }
    // "$HOME/" alone is how a folder is switched off; the home folder is a place anyway.
    if (folder == base)
        return std::nullopt;
    return folder;
}

// Adds a trailing slash unless one is there already: "/home/a" becomes "/home/a/" and "/" stays
// "/".
std::string folderLabel(const fs::path& folder)
{
    std::string label = folder.string();
    if (label.empty() || label.back() != '/')
        label += '/';
    return label;
}

} // namespace

std::map<std::string, fs::path> parseUserDirs(std::string_view text, const fs::path& home)
{
    std::map<std::string, fs::path> folders;
    // Splits the text into lines. When the last line has no newline, the npos case takes the rest
    // of the text.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string line = trimWhitespace(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Comment lines are recognised only after trimming, so an indented "#" also counts as a
        // comment.
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t equals = line.find('=');
        std::string name;
        // The key is everything before the first '=' and is not trimmed again, so "XDG_X_DIR =
        // ..." fails. Its key ends in a space, and its value starts with one.
        if (equals == std::string::npos || !userDirKey(std::string_view(line).substr(0, equals), name))
            continue;
        if (std::optional<fs::path> folder = userDirValue(std::string_view(line).substr(equals + 1), home))
            folders[name] = std::move(*folder);
    }
    return folders;
}

std::map<std::string, fs::path> userDirs()
{
    // An empty HOME counts as no home.
    const char* homeValue = std::getenv("HOME");
    const fs::path home = homeValue && *homeValue ? fs::path(homeValue) : fs::path();
    const char* configValue = std::getenv("XDG_CONFIG_HOME");
    fs::path config = configValue ? fs::path(configValue) : fs::path();
    // XDG_CONFIG_HOME counts only when it is absolute. Otherwise ~/.config is used, and with no
    // home either the result is an empty map.
    if (!config.is_absolute()) {
        if (home.empty())
            return {};
        config = home / ".config";
    }
    std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
    if (!in)
        return {};
    // Reads one byte more than the limit. If that extra byte arrives, the file is too large and is
    // ignored entirely rather than parsed cut short. A file of exactly 64 KiB is accepted.
    std::string text(MAX_USER_DIRS_SIZE + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    const auto size = static_cast<std::size_t>(in.gcount());
    if (size > MAX_USER_DIRS_SIZE)
        return {};
    text.resize(size);
    return parseUserDirs(text, home);
}

bool gamescopeSession()
{
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktop)
        return false;
    // A list of names separated by colons.
    std::string names = asciiLower(desktop);
    for (std::size_t start = 0;;) {
        const std::size_t colon = names.find(':', start);
        if (names.compare(start, colon == std::string::npos ? std::string::npos : colon - start, "gamescope") == 0)
            return true;
        if (colon == std::string::npos)
            return false;
        start = colon + 1;
    }
}

std::vector<fs::path> usualImagePlaces(const fs::path& packageFolder)
{
    // The order of candidates is the order of the result: package folder, home, the desktop's
    // download and desktop folders, the English names, then mounted media.
    std::vector<fs::path> candidates;
    if (!packageFolder.empty())
        candidates.push_back(packageFolder);
    const char* homeValue = std::getenv("HOME");
    const fs::path home = homeValue && *homeValue ? fs::path(homeValue) : fs::path();
    if (!home.empty())
        candidates.push_back(home);
    // The desktop's own names first: a French desktop downloads to ~/Téléchargements.
    const std::map<std::string, fs::path> named = userDirs();
    for (const char* name : {"DOWNLOAD", "DESKTOP"}) {
        if (const auto found = named.find(name); found != named.end())
            candidates.push_back(found->second);
    }
    if (!home.empty()) {
        for (const char* sub : {"Downloads", "Desktop", "Emulation/roms/gc", "Emulation/roms/gamecube", "ROMs",
                                "ROMs/gc", "ROMs/gamecube", "roms", "roms/gc", "roms/gamecube", "Games"})
            candidates.push_back(home / sub);
    }
    // Removable media, mounted per user by the desktop.
    const char* user = std::getenv("USER");
    // A USER containing '/' is skipped, so the name stays a single path part under the media
    // folder.
    if (user && *user && std::strchr(user, '/') == nullptr) {
        for (const char* media : {"/run/media", "/media"}) {
            std::vector<Found> mounts;
            std::vector<Found> ignored;
            // Lists the mount points themselves. Files there are ignored, as are hidden mounts.
            readFolder(fs::path(media) / user, mounts, ignored);
            for (const Found& mount : mounts)
                candidates.push_back(mount.path);
        }
    }
    std::vector<fs::path> places;
    std::set<fs::path> seen;
    // Duplicates are found by canonical path, so ~/Downloads named both by user-dirs.dirs and by
    // its English name appears once. The first spelling is the one kept. Missing or unresolvable
    // folders are dropped.
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        const fs::path canonical = fs::canonical(candidate, ec);
        if (!ec && fs::is_directory(canonical, ec) && seen.insert(canonical).second)
            places.push_back(candidate);
    }
    return places;
}

std::vector<fs::path> usualToolPlaces(const fs::path& packageFolder)
{
    std::vector<fs::path> places;
    const char* homeValue = std::getenv("HOME");
    const fs::path home = homeValue && *homeValue ? fs::path(homeValue) : fs::path();
    // The tool-only folders come first, in the order ~/Applications, ~/.local/bin, ~/bin, /opt,
    // followed by the image places.
    std::vector<fs::path> candidates = {"/opt"};
    if (!home.empty())
        candidates.insert(candidates.begin(), {home / "Applications", home / ".local/bin", home / "bin"});
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (fs::is_directory(candidate, ec))
            places.push_back(candidate);
    }
    for (fs::path& place : usualImagePlaces(packageFolder))
        places.push_back(std::move(place));
    return places;
}

std::vector<ChooserRow> findDiscImages(const std::vector<fs::path>& places, const ImageNoter& noteImage)
{
    std::vector<Image> images;
    // An image reached through two places, for example through a symlinked folder, is listed once.
    // If canonicalising fails, the path as written is the key.
    std::set<fs::path> seen;
    for (const fs::path& place : places) {
        std::vector<Found> folders;
        std::vector<Found> files;
        readFolder(place, folders, files);
        for (Image& image : imagesAmong(std::move(files), noteImage)) {
            std::error_code ec;
            const fs::path canonical = fs::weakly_canonical(image.path, ec);
            if (seen.insert(ec ? image.path : canonical).second)
                images.push_back(std::move(image));
        }
    }
    // Each place gave its own images newest first. This merges them all by age, and the stable
    // sort keeps place order for ties.
    newestFirst(images);
    std::vector<ChooserRow> rows;
    for (Image& image : images)
        rows.push_back({ChooserRow::Kind::Image, image.path, image.path.string(), std::move(image.note)});
    return rows;
}

std::vector<ChooserRow> startRows(ChooserKind kind, const std::vector<fs::path>& places,
                                  const fs::path& proposedFolder, const ImageNoter& noteImage)
{
    std::vector<ChooserRow> rows;
    // Folder and List both take the last branch and get a ChooseHere row only when a folder was
    // proposed.
    if (kind == ChooserKind::DiscImage) {
        rows = findDiscImages(places, noteImage);
    } else if (kind == ChooserKind::DolphinTool) {
        for (const fs::path& place : places) {
            const fs::path tool = place / DOLPHIN_TOOL_NAME;
            std::error_code ec;
            // Looks only directly inside each place, and the check follows symlinks. The file is
            // not checked for being executable.
            if (fs::is_regular_file(tool, ec))
                rows.push_back({ChooserRow::Kind::Program, tool, tool.string(), {}});
        }
    } else if (!proposedFolder.empty()) {
        rows.push_back({ChooserRow::Kind::ChooseHere, proposedFolder, "Install in " + proposedFolder.string(), {}});
    }
    // Every kind ends with the places themselves as rows to walk from.
    for (const fs::path& place : places)
        rows.push_back({ChooserRow::Kind::Folder, place, folderLabel(place), {}});
    return rows;
}

std::vector<ChooserRow> folderRows(ChooserKind kind, const fs::path& folder, const ImageNoter& noteImage)
{
    std::vector<ChooserRow> rows;
    if (kind == ChooserKind::Folder)
        rows.push_back({ChooserRow::Kind::ChooseHere, folder, "Install in " + folder.string(), {}});
    // The root's parent is itself, and a bare relative name has no parent, so neither gets an Up
    // row.
    if (folder.has_parent_path() && folder.parent_path() != folder)
        rows.push_back(
            {ChooserRow::Kind::Up, folder.parent_path(), "../ (" + folderLabel(folder.parent_path()) + ")", {}});
    std::vector<Found> folders;
    std::vector<Found> files;
    readFolder(folder, folders, files);
    // All entries share one parent, so ordering by path orders by name.
    std::sort(folders.begin(), folders.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
    for (const Found& sub : folders)
        rows.push_back({ChooserRow::Kind::Folder, sub.path, sub.path.filename().string() + "/", {}});
    if (kind == ChooserKind::DiscImage) {
        // The images are newest first, at most 200, and only those the noter recognised.
        for (Image& image : imagesAmong(std::move(files), noteImage))
            rows.push_back(
                {ChooserRow::Kind::Image, image.path, image.path.filename().string(), std::move(image.note)});
    }
    if (kind == ChooserKind::DolphinTool) {
        for (const Found& file : files) {
            // Only an exact filename match counts.
            if (file.path.filename() == DOLPHIN_TOOL_NAME)
                rows.push_back({ChooserRow::Kind::Program, file.path, file.path.filename().string(), {}});
        }
    }
    return rows;
}

} // namespace gravik
