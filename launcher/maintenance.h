#pragma once

#include "base/launch_options.h"

#include <filesystem>
#include <string>

namespace gravik {

// The install folder a check, repair, removal or --where is about: the one
// --install-dir names, else the launcher's own folder when it holds an installation,
// else the one installation known elsewhere (where installs went, the menu entry's),
// which a line on standard output names, else the default install folder. False when
// several are known: the message names them and asks for --install-dir.
[[nodiscard]] bool findMaintenanceFolder(const LaunchOptions& options, std::filesystem::path& folder,
                                         std::string& error);

// The same, with the message on standard error.
[[nodiscard]] bool maintenanceFolder(const LaunchOptions& options, std::filesystem::path& folder);

// Runs options.task (anything but the install) and returns main's exit status.
int runMaintenanceTask(LaunchOptions& options);

} // namespace gravik
