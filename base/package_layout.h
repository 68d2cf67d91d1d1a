#pragma once

#include <string>
#include <string_view>

namespace gravik {

// The file names of a package and of an install folder. In base because install
// makes this layout, the launcher recognises it and disc names the default game.

// The game and the launcher themselves in a direct package; in a loader package, the
// starter scripts that run the `.real` programs through the bundled loader.
inline constexpr std::string_view GAME_PROGRAM = "gravik";
inline constexpr std::string_view LAUNCHER_PROGRAM = "gravik-launcher";
inline constexpr std::string_view REAL_SUFFIX = ".real";
inline constexpr std::string_view LIB_FOLDER = "lib";
inline constexpr std::string_view LOADER_FILE = "ld-linux-x86-64.so.2";
// The file that marks a lib folder as the one this launcher installed, written last.
inline constexpr std::string_view LIB_MARK_FILE = ".gravik-launcher-lib";

// The install folder's own names. The game reads assets and the settings file; the
// rest marks what the launcher made.
inline constexpr std::string_view ASSETS_FOLDER = "assets";
inline constexpr std::string_view SETTINGS_FILE_NAME = "mobrik_settings.conf";
// In assets: the disc's game code and revision, and the game program it needs.
inline constexpr std::string_view ASSETS_MARKER = ".mobrik-assets";
inline constexpr std::string_view BUILD_MARKER = ".mobrik-build";
// In assets: the list of the game files with their digests.
inline constexpr std::string_view FILE_LIST_NAME = ".mobrik-files";
// Beside assets and lib: the working folders of an install, marked and locked while
// in use.
inline constexpr std::string_view ASSETS_STAGING_PREFIX = "assets.partial.";
inline constexpr std::string_view LIB_STAGING_PREFIX = "lib.partial.";
inline constexpr std::string_view LIB_OLD_PREFIX = "lib.old.";

// Whether a name directly in assets is one of the launcher's own, never a disc file's.
inline bool isInstallMarkerName(std::string_view name)
{
    return name == ASSETS_MARKER || name == BUILD_MARKER || name == FILE_LIST_NAME;
}

// The loader package's program behind the starter script `program`.
inline std::string realProgramName(std::string_view program)
{
    return std::string(program) + std::string(REAL_SUFFIX);
}

} // namespace gravik
