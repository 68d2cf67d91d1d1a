#pragma once

#include "base/launch_options.h"
#include "convert/flatpak_tool.h"
#include "convert/temporary_iso.h"
#include "disc/compressed_header.h"

#include <filesystem>
#include <functional>
#include <string>

namespace gravik {

// Finds dolphin-tool beside the launcher or on PATH; empty when there is none.
using ToolLookup = std::function<std::filesystem::path()>;

// What the conversion may show and ask, built by whoever runs it; an empty callable
// means nothing to show, or nobody to ask.
struct ConversionPrompts {
    // Called while the conversion runs, and once before it starts.
    BusyTick busy;
    // Asked when no dolphin-tool was given or found; an empty path is no answer.
    std::function<std::filesystem::path()> askForDolphinTool;
};

// For an options.discImage of `format` that dolphin-tool converts and none was given:
// the program found, else the Flatpak application found. Asks nobody.
void lookUpDolphinTool(LaunchOptions& options, CompressedFormat format, const ToolLookup& findTool,
                       const FlatpakLookup& findFlatpak);

// Whether the conversion of an image of `format` runs a Flatpak's dolphin-tool, and
// so writes into flatpakConversionParent() instead of the temporary folder.
bool convertsThroughFlatpak(const LaunchOptions& options, CompressedFormat format);

// The conversion step of an install attempt, for an options.discImage of the
// compressed `format`: finds (or asks for) dolphin-tool, converts into `iso`, and on
// success points options.discImage at the temporary ISO. On failure the error text
// holds the message to report, and the tool is forgotten when the conversion itself
// failed.
[[nodiscard]] bool runConversionStep(LaunchOptions& options, CompressedFormat format,
                                     const ConversionPrompts& prompts, TemporaryIso& iso, const ToolLookup& findTool,
                                     const FlatpakLookup& findFlatpak, std::string& error);

} // namespace gravik
