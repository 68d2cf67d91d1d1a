#pragma once

#include <filesystem>
#include <string>

namespace gravik {

// The parsed command line; owned by main for the whole run. The install attempt
// and the conversion step change discImage and dolphinTool. It lives in base
// because the launcher, the conversion step and the window's setup all use it.
// What a run does besides the install (the default): a look at an installation, its
// repair from the disc, its removal, where its parts are, or its shortcut in Steam.
enum class LaunchTask { Install, VerifyInstall, Repair, Uninstall, Where, AddToSteam, RemoveFromSteam, SupportReport };

struct LaunchOptions {
    std::filesystem::path discImage;
    std::filesystem::path installFolder;
    bool installFolderGiven = false;
    std::filesystem::path dolphinTool; // absolute once parsed
    // --dolphin-tool was on the command line: that player chose the tool, so it
    // converts compressed images instead of the launcher's own readers.
    bool dolphinToolGiven = false;
    // With no dolphinTool: the Flatpak application whose dolphin-tool converts, when
    // one was found.
    std::string dolphinToolFlatpak;
    bool skipVerify = false;
    bool extractOnly = false;
    LaunchTask task = LaunchTask::Install;
    bool assumeYes = false; // --yes: the uninstall's and Steam's questions are answered for a script
    // --check-image: tell what this file is and print its digests, installing nothing.
    std::filesystem::path checkImage;
    bool checkImageGiven = false;
    // --support-report FILE: where the report goes; empty for the default name here.
    std::filesystem::path supportReport;
};

} // namespace gravik
