#pragma once

// This run's log as the launcher keeps it: opened for every run that does work, with
// the facts that decide the run's course, a copy of every line written to standard
// output and standard error, and the line that tells a player where it is.

#include "base/launch_options.h"

#include <filesystem>
#include <string>

namespace gravik {

// Whether a run with these options does work worth a log: everything but --where.
bool runDoesWork(const LaunchOptions& options);

// Opens the log in logFolder() when the run does work and writes the launcher's
// version, its command line and the facts of the machine it runs on; from here on,
// every line written to standard output and standard error is also written to the log.
void startRunLog(int argc, const char* const* argv, const LaunchOptions& options);

// For a run that ends with `status`: when it failed and wrote something to standard
// error, writes pathLine there, unless that was the last line already. Returns the
// status, so that a task's result passes through.
int nameLogAfterFailure(int status);

// The file system of a folder (or of its nearest existing parent when it is not there
// yet) and the room free there, e.g. "ext4, 12.3 GiB free of 100.0 GiB"; for the log.
std::string folderFacts(const std::filesystem::path& folder);

// Writes a folder with its facts to the log, as "label: "path" (facts)".
void logFolderFacts(const std::string& label, const std::filesystem::path& folder);

} // namespace gravik
