#pragma once

// Where an install chosen in the window's setup screen goes. A player who presses
// Return at once in the folder chooser picks the folder it opened in; the game's
// files must not land loose among their own.

#include <filesystem>
#include <string>

namespace gravik {

inline constexpr const char* INSTALL_SUBFOLDER = "Mobrik";

// The folder chosen, unless it is the home folder itself or holds other files and
// no installation of ours: then its subfolder Mobrik.
std::filesystem::path installFolderFor(const std::filesystem::path& chosen);

// Where the folder chooser opens: at the proposed install folder (the one shown,
// else Mobrik in the home folder), or at the folder that will hold it while it does
// not exist yet; empty when neither exists.
std::filesystem::path folderChooserStart(const std::string& shown);

} // namespace gravik
