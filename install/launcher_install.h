#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace gravik {

// Whether the game-data markers in an install folder were there before the run that
// looks at them wrote any: only then do they vouch for an unmarked lib beside them,
// since every run writes them before its lib.
enum class MarkerAge { Earlier, WrittenNow };

// What a run notes before it writes anything into the install folder.
MarkerAge gameDataMarkerAge(const std::filesystem::path& installFolder);

// Copies the launcher, the disc's game executable and (loader layout) lib and the
// starter scripts from the package folder into the install folder. `markers` tells
// whether the game-data markers there predate the run.
[[nodiscard]] bool installLauncherAndGame(const std::filesystem::path& packageFolder,
                                          const std::filesystem::path& installFolder, std::string& error,
                                          MarkerAge markers = MarkerAge::Earlier);

// Whether an install of `gameExecutable` from the package may put its lib into the
// install folder: a lib already there must be ours. Asked before anything is written,
// with the same message as the finishing step.
[[nodiscard]] bool checkLibFolderIsOurs(const std::filesystem::path& packageFolder, std::string_view gameExecutable,
                                        const std::filesystem::path& installFolder, std::string& error);

// Where a killed finishing step left no lib but its folders on their way in or out,
// puts one of them back at lib: the new one when it is complete (it carries our mark),
// else the old one. Only folders nobody holds are taken. Returns whether one was.
bool restoreLibFromLeftovers(const std::filesystem::path& installFolder);

// Whether the package holds what an install of `gameExecutable` (a disc's game
// program, as the supported-disc table names it) needs; the same messages as the
// install itself, so that a package without that game fails before any long work.
[[nodiscard]] bool checkPackageHasGame(const std::filesystem::path& packageFolder, std::string_view gameExecutable,
                                       std::string& error);

// Whether the lib folder `lib` is the one an install of ours left in `installFolder`:
// it carries the launcher's mark, or (made before the mark) holds the loader beside our
// starter script or beside game-data markers of an earlier run.
bool isOurLibFolder(const std::filesystem::path& lib, MarkerAge markers, const std::filesystem::path& installFolder);

// Whether `lib` carries the mark file this launcher writes into every lib it installs.
bool libHasOurMark(const std::filesystem::path& lib);

std::string defaultExecutableName();
std::string normalizeExecutableName(std::string_view name);
std::string executableFileName(std::string_view name, std::string_view suffix);
std::filesystem::path findPackageExecutable(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view suffix);

} // namespace gravik
