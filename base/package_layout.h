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

// The loader package's program behind the starter script `program`.
inline std::string realProgramName(std::string_view program)
{
    return std::string(program) + std::string(REAL_SUFFIX);
}

} // namespace gravik
