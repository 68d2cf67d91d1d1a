#pragma once

#include "base/launch_options.h"
#include "ui/installer_window.h"

#include <filesystem>
#include <string>

namespace gravik {

// How an install attempt ended, when it did not start the game. Interrupted: a
// signal or the player (base/interrupt.h) stopped it, everything temporary is gone,
// and main ends with 128 + interruptSignal(), or 1 when the player asked.
// InstallAnyway: the player chose to install without the check that failed; the
// options name the disc as chosen, with skipVerify set, for the next attempt.
enum class AttemptOutcome { Done, BackToSetup, Failed, Interrupted, InstallAnyway };

enum class AttemptForm { Full, FinishingOnly };

// Interactive: the player chose the install folder in the window or the text installer,
// so the attempt may ask what an install still lacks and adds the menu entry. Plain:
// a start of an installed game, or a folder named on the command line.
enum class SetupKind { Interactive, Plain };

// One install attempt. Returns only when the game was not started.
AttemptOutcome runInstallAttempt(LaunchOptions& options, const std::filesystem::path& packageFolder,
                                 InstallerWindowOwner& window, AttemptForm form, SetupKind setup);

// Shows the message in the window (true: back to setup) or on standard error (false).
bool reportInstallError(InstallerWindowOwner& window, const std::string& message);

} // namespace gravik
