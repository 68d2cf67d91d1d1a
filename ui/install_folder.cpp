/*
 * Decides where an install goes from the folder the player picks, and where a folder chooser
 * opens. Both read HOME. The folder checks pass error codes, so a folder that cannot be read
 * counts as empty.
 */
#include "ui/install_folder.h"

#include "base/package_layout.h"
#include "disc/assets.h"

#include <cstdlib>

namespace gravik {

namespace fs = std::filesystem;

namespace {

bool isHome(const fs::path& folder)
{
    const char* home = std::getenv("HOME");
    std::error_code ec;
    // equivalent fails when either path is missing; with an error code it returns false rather
    // than throwing.
    return home && *home && fs::equivalent(folder, home, ec);
}

// A package unpacked there or an earlier install: installing there again is meant.
bool holdsOurInstallation(const fs::path& folder)
{
    std::error_code ec;
    return hasInstalledAssets(folder) || fs::exists(folder / LAUNCHER_PROGRAM, ec) ||
           fs::exists(folder / realProgramName(LAUNCHER_PROGRAM), ec);
}

bool holdsAnything(const fs::path& folder)
{
    std::error_code ec;
    const fs::directory_iterator entries(folder, ec);
    return !ec && entries != fs::directory_iterator();
}

} // namespace

fs::path installFolderFor(const fs::path& chosen)
{
    if (chosen.empty())
        return chosen;
    // For example, a chosen /data/games holding other files but no launcher becomes
    // /data/games/Mobrik; an empty folder or an earlier install is used as chosen.
    if (isHome(chosen) || (holdsAnything(chosen) && !holdsOurInstallation(chosen)))
        return chosen / INSTALL_SUBFOLDER;
    return chosen;
}

fs::path folderChooserStart(const std::string& shown)
{
    fs::path proposed = shown;
    if (proposed.empty()) {
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            return {};
        proposed = fs::path(home) / INSTALL_SUBFOLDER;
    }
    std::error_code ec;
    if (fs::is_directory(proposed, ec))
        return proposed;
    // A proposed folder that does not exist yet opens at its parent.
    if (fs::is_directory(proposed.parent_path(), ec))
        return proposed.parent_path();
    return {};
}

} // namespace gravik
