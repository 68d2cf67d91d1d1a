#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace gravik {

// Copies the launcher, the disc's game executable and (loader layout) lib and the
// starter scripts from the package folder into the install folder.
[[nodiscard]] bool installLauncherAndGame(const std::filesystem::path& packageFolder,
                                          const std::filesystem::path& installFolder, std::string& error);

// Whether the package holds what an install of `gameExecutable` (a disc's game
// program, as the supported-disc table names it) needs; the same messages as the
// install itself, so that a package without that game fails before any long work.
[[nodiscard]] bool checkPackageHasGame(const std::filesystem::path& packageFolder, std::string_view gameExecutable,
                                       std::string& error);

// Whether the lib folder `lib` is the one an install of ours left in `installFolder`:
// it carries the launcher's mark, or (made before the mark) holds the loader or only
// names of `packageLib` (none when empty) beside our starter script or game data.
bool isOurLibFolder(const std::filesystem::path& lib, const std::filesystem::path& packageLib,
                    const std::filesystem::path& installFolder);

// Whether `lib` carries the mark file this launcher writes into every lib it installs.
bool libHasOurMark(const std::filesystem::path& lib);

std::string defaultExecutableName();
std::string normalizeExecutableName(std::string_view name);
std::string executableFileName(std::string_view name, std::string_view suffix);
std::filesystem::path findPackageExecutable(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view suffix);

} // namespace gravik
