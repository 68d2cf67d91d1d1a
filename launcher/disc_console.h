#pragma once

#include "base/progress.h"
#include "disc/assets.h"

#include <filesystem>

namespace gravik {

// The console's account of an install of the game data: a line when the extraction
// starts, one rewritten line with the percentage and the entry, its end, and where
// the game data went. Each entry and the last step are passed on to `window` (which
// may be empty) after the console has its line.
AssetsProgress consoleAssetsProgress(ProgressCallback window);

// The console line for a killed repair's copy that a sweep removed.
void printRemovedLeftover(const std::filesystem::path& removed);

} // namespace gravik
