#pragma once

#include <filesystem>

namespace gravik {

// The parsed command line; owned by main for the whole run. The install attempt
// and the conversion step change discImage and dolphinTool. It lives in base
// because the launcher, the conversion step and the window's setup all use it.
struct LaunchOptions {
    std::filesystem::path discImage;
    std::filesystem::path installFolder;
    bool installFolderGiven = false;
    std::filesystem::path dolphinTool; // absolute once parsed
    bool skipVerify = false;
    bool extractOnly = false;
    // --check-image: tell what this file is and print its digests, installing nothing.
    std::filesystem::path checkImage;
    bool checkImageGiven = false;
};

} // namespace gravik
