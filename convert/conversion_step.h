#pragma once

#include "base/launch_options.h"
#include "convert/temporary_iso.h"
#include "ui/installer_window.h"

#include <filesystem>
#include <functional>
#include <string>

namespace gravik {

// Finds dolphin-tool beside the launcher or on PATH; empty when there is none.
using ToolLookup = std::function<std::filesystem::path()>;

// The conversion step of an install attempt, for a compressed options.discImage:
// finds (or, with the window, asks for) dolphin-tool, converts into `iso`, and on
// success points options.discImage at the temporary ISO. On failure the error text
// holds the message to report, and options.dolphinTool is cleared when the
// conversion itself failed.
[[nodiscard]] bool runConversionStep(LaunchOptions& options, InstallerWindowOwner& window, TemporaryIso& iso,
                                     const ToolLookup& findTool, std::string& error);

} // namespace gravik
