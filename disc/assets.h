#pragma once

#include <filesystem>

namespace gravik {

// True when the folder's assets folder is complete: the assets marker, the
// dataDir folder and dataDir/parms/gamePrms.bin.
bool hasInstalledAssets(const std::filesystem::path& folder);

} // namespace gravik
