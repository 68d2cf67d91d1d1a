#pragma once

#include "base/process.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace gravik {

// The emulator's application in Flatpak installations, which carries dolphin-tool
// inside its sandbox instead of on PATH.
inline constexpr const char* DOLPHIN_FLATPAK_APP = "org.DolphinEmu.dolphin-emu";

// The Flatpak application to run dolphin-tool from, or empty when there is none.
using FlatpakLookup = std::function<std::string()>;

// The emulator's application when `flatpak` is on PATH and `flatpak info` knows it;
// empty otherwise. Without flatpak on PATH nothing is started.
std::string findFlatpakDolphinTool();
// The same, calling `serve` while flatpak answers (a window kept alive).
std::string findFlatpakDolphinToolServing(const std::function<void()>& serve);

// Where conversions for a Flatpak's dolphin-tool go: the sandbox has a /tmp of its
// own, so they go to "gravik-launcher" in XDG_CACHE_HOME, or in ~/.cache when that is
// unset, empty or relative. Empty when neither is known.
std::filesystem::path flatpakConversionParent();

// The command that runs the application's dolphin-tool with `arguments`, allowed to
// read `readFolder` and to write `writeFolder` and nothing else of the player's.
ProcessOptions flatpakDolphinToolCommand(const std::string& app, const std::filesystem::path& readFolder,
                                         const std::filesystem::path& writeFolder,
                                         const std::vector<std::string>& arguments);

// How --where names it: "flatpak run --command=dolphin-tool <app>".
std::string flatpakDolphinToolName(const std::string& app);

} // namespace gravik
