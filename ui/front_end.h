#pragma once

#include "base/launch_options.h"
#include "base/progress.h"
#include "ui/installer_window.h"

#include <filesystem>
#include <functional>
#include <string>

namespace gravik {

enum class GraphicalSetupResult { Chosen, Closed, CannotOpen };

// Where an install chosen in the setup screen goes is the launcher's rule; the window
// only asks it. Left as they are, the folder shown and the folder chosen are taken
// as they are.
struct InstallFolderRule {
    // The folder the window's own chooser proposes, for the folder shown.
    std::function<std::filesystem::path(const std::string& shown)> proposed = [](const std::string& shown) {
        return std::filesystem::path(shown);
    };
    // Where a dialog program's folder chooser opens; empty for its own default.
    std::function<std::filesystem::path(const std::string& shown)> chooserStart = [](const std::string&) {
        return std::filesystem::path();
    };
    // Where the install goes for the folder chosen.
    std::function<std::filesystem::path(const std::filesystem::path& chosen)> installsTo =
        [](const std::filesystem::path& chosen) { return chosen; };
};

// Opens the window on first use and runs its setup screen; on Chosen the options'
// discImage and installFolder are set. The package folder, when known, and the
// noter serve the window (see setPackageFolder, setImageNoter); the folder shown and
// chosen go through `folders`.
GraphicalSetupResult runGraphicalSetup(InstallerWindowOwner& owner, LaunchOptions& options,
                                       const std::filesystem::path& packageFolder = {},
                                       const ImageNoter& noteImage = {}, const InstallFolderRule& folders = {});

// Callbacks that forward to the window when the owner holds one at call time.
PercentCallback verificationProgress(InstallerWindowOwner& owner);
ProgressCallback extractionProgress(InstallerWindowOwner& owner);
// Keeps the window responsive between progress calls, through long files.
WorkTick windowTick(InstallerWindowOwner& owner);

// dolphin-tool, asked of a dialog program, or in the window where none can ask (and
// always in a handheld's game mode).
std::filesystem::path chooseDolphinToolFor(InstallerWindow& window);

// The window branch of the error reporter: true for "Back to setup".
bool reportInstallErrorInWindow(InstallerWindow& window, const std::string& message);

} // namespace gravik
