#pragma once

#include "base/file_list.h"

#include <filesystem>
#include <string>
#include <vector>

namespace gravik {

// The error text of an uninstall that stopped for an interruption.
inline constexpr const char* UNINSTALL_INTERRUPTED_MESSAGE = "Uninstall interrupted.";

// The list's name once an uninstall has taken everything else of assets: moved to the
// install folder, it tells a run after an interruption that only folders are left to
// remove and that the folder is ours. It goes last.
inline constexpr std::string_view UNINSTALL_MARK_NAME = ".mobrik-uninstalling";

// What an uninstall removed and what it kept, for the closing report.
struct UninstallReport {
    std::size_t gameFiles = 0;
    bool menuEntryRemoved = false;
    bool folderRemoved = false;
    std::vector<std::string> kept; // names left in the install folder (and in assets)
};

// Whether the folder holds anything an install of ours leaves (the game data markers,
// the list, our starter scripts, our lib) or an interrupted uninstall's mark; an
// uninstall touches no other folder.
bool holdsOurInstallation(const std::filesystem::path& installFolder);

// Whether an uninstall was stopped after it had taken the game files and the list.
bool uninstallUnderway(const std::filesystem::path& installFolder);

// Removes exactly what the launcher put into `installFolder`: the listed game files
// that still hold the listed content, the folders of assets that are then empty, the
// programs, starter scripts and marked lib of the package layout, the leftovers of
// interrupted runs, the menu entry under `dataFolder` when it starts this
// installation, and last the markers and the list, so that a run killed at any step
// can be run again and finishes. Everything else stays, a file the player replaced
// among it; the folder itself goes only when nothing is left in it. No link is
// followed and no mount is crossed: a listed name that leads through a link is left
// alone, and a mount point is kept with all behind it and named among the kept.
// Stops between removals when an interruption is asked for (the error is then
// UNINSTALL_INTERRUPTED_MESSAGE).
[[nodiscard]] bool uninstallGame(const std::filesystem::path& installFolder, const std::vector<ListedFile>& files,
                                 const std::filesystem::path& dataFolder, UninstallReport& report,
                                 std::string& error);

} // namespace gravik
