#pragma once

#include "base/launch_options.h"
#include "base/progress.h"
#include "ui/installer_window.h"

#include <filesystem>
#include <string>

namespace gravik {

enum class GraphicalSetupResult { Chosen, Closed, CannotOpen };

// Opens the window on first use and runs its setup screen; on Chosen the options'
// discImage and installFolder are set. The package folder, when known, and the
// noter serve the window (see setPackageFolder, setImageNoter).
GraphicalSetupResult runGraphicalSetup(InstallerWindowOwner& owner, LaunchOptions& options,
                                       const std::filesystem::path& packageFolder = {},
                                       const ImageNoter& noteImage = {});

// Callbacks that forward to the window when the owner holds one at call time.
PercentCallback verificationProgress(InstallerWindowOwner& owner);
ProgressCallback extractionProgress(InstallerWindowOwner& owner);
// Keeps the window responsive between progress calls, through long files.
WorkTick windowTick(InstallerWindowOwner& owner);

// dolphin-tool, asked of a dialog program, or in the window where none can ask (and
// always in a handheld's game mode).
std::filesystem::path chooseDolphinToolFor(InstallerWindow& window);

// The window branch of the error reporter: true for "Back to setup".
bool reportInstallErrorInWindow(InstallerWindow& window, const std::string& message);

} // namespace gravik
