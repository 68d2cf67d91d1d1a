#pragma once

#include "install/lib_folder.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace gravik {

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

// Whether the package holds what an install of `gameExecutable` (a disc's game
// program, as the supported-disc table names it) needs; the same messages as the
// install itself, so that a package without that game fails before any long work.
[[nodiscard]] bool checkPackageHasGame(const std::filesystem::path& packageFolder, std::string_view gameExecutable,
                                       std::string& error);

// A game program's name as the build marker or the disc table gives it, without the
// spaces around it and a ".exe" of any case; the default game when nothing is left.
std::string normalizeExecutableName(std::string_view name);
// The package's file name of that program, with `suffix` (REAL_SUFFIX in a loader package).
std::string executableFileName(std::string_view name, std::string_view suffix);
// That file in `folder` when it is there; else nothing, except for the default game,
// whose path is always given so that a package without it reads as incomplete.
std::filesystem::path findPackageExecutable(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view suffix);

} // namespace gravik
