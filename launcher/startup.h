#pragma once

#include "launcher/options.h"

namespace gravik {

// Runs the launcher after the command line was parsed; returns main's exit status
// unless the game replaces the process.
int runStartup(LaunchOptions& options);

} // namespace gravik
