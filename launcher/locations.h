#pragma once

#include <filesystem>
#include <string>

namespace gravik {

std::filesystem::path executablePath();
std::filesystem::path packageFolder();
bool hasLoaderLayout(const std::filesystem::path& folder);
bool isRunnableInstall(const std::filesystem::path& folder);
std::filesystem::path defaultInstallFolder();
std::filesystem::path findDolphinTool();

// The launcher's own state, kept between runs: "gravik-launcher" in XDG_STATE_HOME
// when that is an absolute path, else in HOME's ".local/state"; empty when HOME is not
// absolute either.
std::filesystem::path stateFolder();

// Where the logs of the runs go: "logs" in the state folder; empty when there is none.
std::filesystem::path logFolder();

// Where an install chosen in the window's setup screen goes. A player who presses
// Return at once in the folder chooser picks the folder it opened in; the game's
// files must not land loose among their own.

inline constexpr const char* INSTALL_SUBFOLDER = "Mobrik";

// The folder chosen, unless it is the home folder itself or holds other files and
// neither a package nor an installation of ours: then its subfolder Mobrik.
std::filesystem::path installFolderFor(const std::filesystem::path& chosen);

// The install folder proposed to the player: the one shown, else Mobrik in the home
// folder; empty when neither is known.
std::filesystem::path proposedInstallFolder(const std::string& shown);

// Where the folder chooser opens: at the proposed install folder, or at the folder
// that will hold it while it does not exist yet; empty when neither exists.
std::filesystem::path folderChooserStart(const std::string& shown);

} // namespace gravik
