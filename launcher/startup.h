#pragma once

#include "base/launch_options.h"
#include "ui/installer_window.h"

namespace gravik {

// Runs the launcher after the command line was parsed: the start-up decision and
// the setup passes. Returns main's exit status unless the game replaces the process.
// The window owner belongs to main, so the window is closed whenever main returns.
int runStartup(LaunchOptions& options, InstallerWindowOwner& window);

} // namespace gravik
