#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace gravik {

// Where installations went, so that the maintenance commands find the player's game
// when run from elsewhere (the package folder, say): the list of install folders in
// the state folder, most recent first, and the folder the menu entry starts.

inline constexpr const char* INSTALLATIONS_FILE = "installations";
// More than a player keeps; a longer list is cut, the oldest going first.
inline constexpr std::size_t REMEMBERED_AT_MOST = 16;

// The folders the state folder's list names, most recent first. The file is anyone's
// to edit: only absolute, plain paths are taken, from at most 64 KiB of it; anything
// else in it is passed over.
std::vector<std::filesystem::path> rememberedInstallations(const std::filesystem::path& stateFolder);

// Puts the folder (resolved, links and all) first in the list, replacing the file in
// one step. Nothing is written when it is first already. False when it could not be.
bool rememberInstallation(const std::filesystem::path& stateFolder, const std::filesystem::path& folder);

// Takes the folder out of the list; nothing is written when it is not in it.
bool forgetInstallation(const std::filesystem::path& stateFolder, const std::filesystem::path& folder);

// The remembered folders, then the menu entry's folder under dataFolder, that still
// hold an installation of ours; each folder once, however it is named.
std::vector<std::filesystem::path> knownInstallations(const std::filesystem::path& stateFolder,
                                                      const std::filesystem::path& dataFolder);

} // namespace gravik
