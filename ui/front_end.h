#pragma once

#include "base/launch_options.h"
#include "base/progress.h"
#include "ui/installer_window.h"

#include <string>

namespace gravik {

enum class GraphicalSetupResult { Chosen, Closed, CannotOpen };

// Opens the window on first use and runs its setup screen; on Chosen the options'
// discImage and installFolder are set.
GraphicalSetupResult runGraphicalSetup(InstallerWindowOwner& owner, LaunchOptions& options);

// Callbacks that forward to the window when the owner holds one at call time.
PercentCallback verificationProgress(InstallerWindowOwner& owner);
ProgressCallback extractionProgress(InstallerWindowOwner& owner);
// Keeps the window responsive between progress calls, through long files.
WorkTick windowTick(InstallerWindowOwner& owner);

// The window branch of the error reporter: true for "Back to setup".
bool reportInstallErrorInWindow(InstallerWindow& window, const std::string& message);

} // namespace gravik
