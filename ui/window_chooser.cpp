#include "ui/window_chooser.h"

#include "base/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

namespace gravik {

namespace fs = std::filesystem;

namespace {

// A folder of tens of thousands of files must not stall the window.
constexpr std::size_t MAX_ENTRIES_PER_FOLDER = 4000;
// Each file looked into costs a few reads; a folder of thousands of files (a
// download folder, a camera card) is looked into for its newest ones only.
constexpr std::size_t MAX_PROBED_PER_FOLDER = 200;

struct Found {
    fs::path path;
    fs::file_time_type modified;
};

// The entries of a folder, hidden ones left out; files and folders apart.
void readFolder(const fs::path& folder, std::vector<Found>& folders, std::vector<Found>& files)
{
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    std::size_t seen = 0;
    for (; !ec && it != fs::directory_iterator() && seen < MAX_ENTRIES_PER_FOLDER; it.increment(ec), ++seen) {
        const fs::path& path = it->path();
        if (path.filename().string().rfind('.', 0) == 0)
            continue;
        std::error_code statError;
        if (it->is_directory(statError))
            folders.push_back({path, {}});
        else if (it->is_regular_file(statError))
            files.push_back({path, it->last_write_time(statError)});
    }
}

template <typename File>
void newestFirst(std::vector<File>& files)
{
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
    newestFirst(files);
    if (files.size() > MAX_PROBED_PER_FOLDER)
        files.resize(MAX_PROBED_PER_FOLDER);
    std::vector<Image> images;
    if (!noteImage)
        return images;
    for (Found& file : files) {
        if (std::optional<std::string> note = noteImage(file.path))
            images.push_back({std::move(file.path), file.modified, std::move(*note)});
    }
    return images;
}

std::string folderLabel(const fs::path& folder)
{
    std::string label = folder.string();
    if (label.empty() || label.back() != '/')
        label += '/';
    return label;
}

} // namespace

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
    std::vector<fs::path> candidates;
    if (!packageFolder.empty())
        candidates.push_back(packageFolder);
    const char* homeValue = std::getenv("HOME");
    const fs::path home = homeValue && *homeValue ? fs::path(homeValue) : fs::path();
    if (!home.empty()) {
        candidates.push_back(home);
        for (const char* sub : {"Downloads", "Desktop", "Emulation/roms/gc", "Emulation/roms/gamecube", "ROMs",
                                "ROMs/gc", "ROMs/gamecube", "roms", "roms/gc", "roms/gamecube", "Games"})
            candidates.push_back(home / sub);
    }
    // Removable media, mounted per user by the desktop.
    const char* user = std::getenv("USER");
    if (user && *user && std::strchr(user, '/') == nullptr) {
        for (const char* media : {"/run/media", "/media"}) {
            std::vector<Found> mounts;
            std::vector<Found> ignored;
            readFolder(fs::path(media) / user, mounts, ignored);
            for (const Found& mount : mounts)
                candidates.push_back(mount.path);
        }
    }
    std::vector<fs::path> places;
    std::set<fs::path> seen;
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
    if (kind == ChooserKind::DiscImage) {
        rows = findDiscImages(places, noteImage);
    } else if (kind == ChooserKind::DolphinTool) {
        for (const fs::path& place : places) {
            const fs::path tool = place / DOLPHIN_TOOL_NAME;
            std::error_code ec;
            if (fs::is_regular_file(tool, ec))
                rows.push_back({ChooserRow::Kind::Program, tool, tool.string(), {}});
        }
    } else if (!proposedFolder.empty()) {
        rows.push_back({ChooserRow::Kind::ChooseHere, proposedFolder, "Install in " + proposedFolder.string(), {}});
    }
    for (const fs::path& place : places)
        rows.push_back({ChooserRow::Kind::Folder, place, folderLabel(place), {}});
    return rows;
}

std::vector<ChooserRow> folderRows(ChooserKind kind, const fs::path& folder, const ImageNoter& noteImage)
{
    std::vector<ChooserRow> rows;
    if (kind == ChooserKind::Folder)
        rows.push_back({ChooserRow::Kind::ChooseHere, folder, "Install in " + folder.string(), {}});
    if (folder.has_parent_path() && folder.parent_path() != folder)
        rows.push_back(
            {ChooserRow::Kind::Up, folder.parent_path(), "../ (" + folderLabel(folder.parent_path()) + ")", {}});
    std::vector<Found> folders;
    std::vector<Found> files;
    readFolder(folder, folders, files);
    std::sort(folders.begin(), folders.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
    for (const Found& sub : folders)
        rows.push_back({ChooserRow::Kind::Folder, sub.path, sub.path.filename().string() + "/", {}});
    if (kind == ChooserKind::DiscImage) {
        for (Image& image : imagesAmong(std::move(files), noteImage))
            rows.push_back(
                {ChooserRow::Kind::Image, image.path, image.path.filename().string(), std::move(image.note)});
    }
    if (kind == ChooserKind::DolphinTool) {
        for (const Found& file : files) {
            if (file.path.filename() == DOLPHIN_TOOL_NAME)
                rows.push_back({ChooserRow::Kind::Program, file.path, file.path.filename().string(), {}});
        }
    }
    return rows;
}

} // namespace gravik
