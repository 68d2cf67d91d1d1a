#pragma once

#include "base/launch_options.h"

#include <functional>
#include <string>

namespace gravik {

// Whether a task's result must be shown in a box: the player started it without a
// terminal (no terminal on standard input, output or error) in a desktop session, and
// no script answered for them with --yes (a script waits for no box).
bool showsResultInBox(const LaunchOptions& options);

// Runs a task (a maintenance task or --check-image) and returns its exit status. Where
// showsResultInBox holds, everything it writes to standard output and standard error
// is still written, and shown in a box afterwards.
int runTaskShowingResult(const LaunchOptions& options, const std::function<int()>& task);

} // namespace gravik
