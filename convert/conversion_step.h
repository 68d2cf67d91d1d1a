#pragma once

#include "base/launch_options.h"
#include "convert/flatpak_tool.h"
#include "convert/temporary_iso.h"
#include "ui/installer_window.h"

#include <filesystem>
#include <functional>
#include <string>

namespace gravik {

// Finds dolphin-tool beside the launcher or on PATH; empty when there is none.
using ToolLookup = std::function<std::filesystem::path()>;

// For a compressed options.discImage that dolphin-tool converts and none was given:
// the program found, else the Flatpak application found. Asks nobody.
void lookUpDolphinTool(LaunchOptions& options, const ToolLookup& findTool, const FlatpakLookup& findFlatpak);

// Whether the conversion runs a Flatpak's dolphin-tool, and so writes into
// flatpakConversionParent() instead of the temporary folder.
bool convertsThroughFlatpak(const LaunchOptions& options);

// The conversion step of an install attempt, for a compressed options.discImage:
// finds (or, with the window, asks for) dolphin-tool, converts into `iso`, and on
// success points options.discImage at the temporary ISO. On failure the error text
// holds the message to report, and the tool is forgotten when the conversion itself
// failed.
[[nodiscard]] bool runConversionStep(LaunchOptions& options, InstallerWindowOwner& window, TemporaryIso& iso,
                                     const ToolLookup& findTool, const FlatpakLookup& findFlatpak,
                                     std::string& error);

} // namespace gravik
