#include "ui/front_end.h"

#include "ui/dialogs.h"
#include "ui/install_folder.h"

#include <iostream>
#include <memory>

namespace gravik {

GraphicalSetupResult runGraphicalSetup(InstallerWindowOwner& owner, LaunchOptions& options)
{
    // The window is made once per run; later setup passes reuse it.
    if (!owner) {
        owner = std::make_unique<InstallerWindow>();
        std::string error;
        if (!openInstallerWindow(*owner, error)) {
            std::cerr << "Could not open the installer: " << error << "\n";
            return GraphicalSetupResult::CannotOpen;
        }
    }

    const BrowseCallback browseDiscImage = [] { return chooseDiscImage().string(); };
    // The chooser opens at the folder proposed, and the field shows where the
    // install will go, a subfolder of what was chosen where that is needed.
    InstallerWindow& window = *owner;
    const BrowseCallback browseInstallFolder = [&window] {
        const std::filesystem::path chosen = chooseInstallFolder(folderChooserStart(shownInstallFolder(window)));
        return installFolderFor(chosen).string();
    };
    std::string disc;
    std::string folder;
    if (!runSetupScreen(*owner, browseDiscImage, browseInstallFolder, disc, folder))
        return GraphicalSetupResult::Closed;
    options.discImage = disc;
    options.installFolder = folder;
    return GraphicalSetupResult::Chosen;
}

PercentCallback verificationProgress(InstallerWindowOwner& owner)
{
    return [&owner](unsigned percent) {
        if (owner)
            showProgress(*owner, percent, "", "Checking disc");
    };
}

ProgressCallback extractionProgress(InstallerWindowOwner& owner)
{
    return [&owner](unsigned percent, const std::string& text) {
        if (owner)
            showProgress(*owner, percent, text, text == FINISHING_INSTALLATION_TEXT ? "Finishing" : "Extracting");
    };
}

WorkTick windowTick(InstallerWindowOwner& owner)
{
    return [&owner] {
        if (owner)
            keepInstallerWindowResponsive(*owner);
    };
}

bool reportInstallErrorInWindow(InstallerWindow& window, const std::string& message)
{
    return showInstallError(window, message);
}

} // namespace gravik
