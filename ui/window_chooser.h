#pragma once

// What the chooser drawn inside the installer window lists: used where dialog
// programs fail (a handheld's game mode, none installed, none starting). Finding
// and listing only; the window draws and drives it.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gravik {

// A handheld's game mode, where other programs' windows open behind the game or not
// at all.
bool gamescopeSession();

// What the launcher makes of a file, by its content and whatever its name: a short
// note for a disc image of the game ("Mobrik USA Rev. 1", "RVZ"), none for anything
// else. The window lists only what it notes.
using ImageNoter = std::function<std::optional<std::string>(const std::filesystem::path& file)>;

enum class ChooserKind { DiscImage, Folder, List, DolphinTool };

// The program the DolphinTool chooser looks for.
inline constexpr const char* DOLPHIN_TOOL_NAME = "dolphin-tool";

struct ChooserRow {
    enum class Kind { Image, Folder, Up, ChooseHere, Item, Program };
    Kind kind;
    std::filesystem::path path;
    std::string label;
    std::string note; // what an image is, drawn at the row's end
};

// The folders a user-dirs.dirs text names, by their names without "XDG_" and
// "_DIR" ("DOWNLOAD" for XDG_DOWNLOAD_DIR). The file is read, never run: a value
// counts only when it is quoted and is "$HOME/" and a path in the home folder, or
// an absolute path, with nothing else for a shell to expand and no "..".
std::map<std::string, std::filesystem::path> parseUserDirs(std::string_view text, const std::filesystem::path& home);

// The user's folders from $XDG_CONFIG_HOME/user-dirs.dirs (an absolute
// XDG_CONFIG_HOME, else ~/.config); none when there is no such file.
std::map<std::string, std::filesystem::path> userDirs();

// Where players keep disc images: the package folder, the home folder, the user's
// download and desktop folders (by the desktop's names, such as "Téléchargements",
// then the English ones), removable media, and the usual emulation folders in the
// home folder. Only folders that exist.
std::vector<std::filesystem::path> usualImagePlaces(const std::filesystem::path& packageFolder);

// Where a Dolphin that did not come with the system is kept (its own folders in the
// home folder and /opt), then the places of usualImagePlaces. Only folders that exist.
std::vector<std::filesystem::path> usualToolPlaces(const std::filesystem::path& packageFolder);

// The disc images directly inside the places, each once, newest first, labelled
// with their paths and noted by `noteImage`. Only the newest files of a crowded
// folder are looked into.
std::vector<ChooserRow> findDiscImages(const std::vector<std::filesystem::path>& places, const ImageNoter& noteImage);

// The rows of the first list: for disc images (or dolphin-tool), those found, then
// the places to walk from; for a folder, the proposed one first, then the places.
std::vector<ChooserRow> startRows(ChooserKind kind, const std::vector<std::filesystem::path>& places,
                                  const std::filesystem::path& proposedFolder, const ImageNoter& noteImage);

// The rows of a folder: for a folder choice, the folder itself first; then the one
// above it, its folders by name and, for disc images, its images newest first (for
// dolphin-tool, the file of that name).
// Hidden entries are left out.
std::vector<ChooserRow> folderRows(ChooserKind kind, const std::filesystem::path& folder,
                                   const ImageNoter& noteImage);

} // namespace gravik
