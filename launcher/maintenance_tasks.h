#pragma once

// The maintenance tasks, one file each, and what they print alike: commands to run
// next, lists of file names.

#include "base/launch_options.h"
#include "disc/installed_files.h"

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace gravik {

int runWhere(const LaunchOptions& options);
int runVerifyInstall(const LaunchOptions& options);
int runUninstall(const LaunchOptions& options);
int runRepair(LaunchOptions& options);
int runAddToSteam(const LaunchOptions& options);
int runRemoveFromSteam(const LaunchOptions& options);

// The command lines a message proposes, indented for a line of their own.
std::string launcherCommand();
std::string repairCommand(const std::filesystem::path& folder);
std::string installCommand(const std::filesystem::path& folder);

// Files named one per line, this many at most, then a count of the rest.
inline constexpr std::size_t NAMED_AT_MOST = 20;

// Files named one per line after `label`, the first NAMED_AT_MOST of them, then a count
// of the rest.
void printNames(std::ostream& out, const std::vector<std::string>& names, const std::string& label);

} // namespace gravik
