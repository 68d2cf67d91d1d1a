#pragma once

#include "base/launch_options.h"

#include <filesystem>

namespace gravik {

// The install folder a check, repair, removal or --where is about: the one
// --install-dir names, else the launcher's own folder when it holds an installation,
// else the default install folder.
std::filesystem::path maintenanceFolder(const LaunchOptions& options);

// Runs options.task (anything but the install) and returns main's exit status.
int runMaintenanceTask(LaunchOptions& options);

} // namespace gravik
