#pragma once

#include "base/file_list.h"

#include <filesystem>
#include <string>
#include <vector>

namespace gravik {

// What an uninstall removed and what it kept, for the closing report.
struct UninstallReport {
    std::size_t gameFiles = 0;
    bool menuEntryRemoved = false;
    bool folderRemoved = false;
    std::vector<std::string> kept; // names left in the install folder (and in assets)
};

// Whether the folder holds anything an install of ours leaves (the game data markers,
// our starter scripts, our lib); an uninstall touches no other folder.
bool holdsOurInstallation(const std::filesystem::path& installFolder);

// Removes exactly what the launcher put into `installFolder`: the listed game files,
// the markers and the list, the folders of assets that are then empty, the programs,
// starter scripts and lib of the package layout, the leftovers of interrupted runs,
// and the menu entry under `dataFolder` when it starts this installation. Everything
// else stays; the folder itself goes only when nothing is left in it. No link is
// followed: a listed name that leads through one is left alone.
[[nodiscard]] bool uninstallGame(const std::filesystem::path& installFolder, const std::vector<ListedFile>& files,
                                 const std::filesystem::path& dataFolder, UninstallReport& report,
                                 std::string& error);

} // namespace gravik
