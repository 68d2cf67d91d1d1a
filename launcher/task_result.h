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

// Runs the install (the start-up and its setup passes) and returns main's status.
// Where showsResultInBox holds and it failed (status 1) without ever opening the
// installer window, which shows its own errors, what it wrote to standard error is
// shown in a box afterwards: its progress lines on standard output are not news to
// anyone who needs that box.
int runInstallShowingFailure(const LaunchOptions& options, const std::function<int()>& install,
                             const std::function<bool()>& windowWasOpened);

} // namespace gravik
