#pragma once

#include <filesystem>
#include <string>

namespace gravik {

// Whether the game-data markers in an install folder were there before the run that
// looks at them wrote any: only then do they vouch for an unmarked lib beside them,
// since every run writes them before its lib.
enum class MarkerAge { Earlier, WrittenNow };

// What a run notes before it writes anything into the install folder.
MarkerAge gameDataMarkerAge(const std::filesystem::path& installFolder);

// Where a killed finishing step left no lib but its folders on their way in or out,
// puts one of them back at lib: the new one when it is complete (it carries our mark),
// else the old one. Only folders nobody holds are taken. Returns whether one was.
bool restoreLibFromLeftovers(const std::filesystem::path& installFolder);

// Whether the lib folder `lib` is the one an install of ours left in `installFolder`:
// it carries the launcher's mark, or (made before the mark) holds the loader beside our
// starter script or beside game-data markers of an earlier run.
bool isOurLibFolder(const std::filesystem::path& lib, MarkerAge markers, const std::filesystem::path& installFolder);

// Whether `lib` carries the mark file this launcher writes into every lib it installs.
bool libHasOurMark(const std::filesystem::path& lib);

// Whether what is at the install folder's lib may be replaced by `packageLib`: nothing,
// or a folder of ours. `same` tells that it already is the package's lib.
[[nodiscard]] bool checkLibReplaceable(const std::filesystem::path& packageLib,
                                       const std::filesystem::path& installFolder, MarkerAge markers, bool& same,
                                       std::string& error);

// Replaces the install folder's lib with a copy of `packageLib` carrying our mark, as
// a whole, after checkLibReplaceable; nothing is done when it already is that lib.
[[nodiscard]] bool installLibFolder(const std::filesystem::path& packageLib,
                                    const std::filesystem::path& installFolder, MarkerAge markers,
                                    std::string& error);

} // namespace gravik
