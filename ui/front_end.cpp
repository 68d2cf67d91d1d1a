/*
 * Connects the installer window to the launcher's flow. runGraphicalSetup opens the window on
 * first use and runs its setup screen with browse callbacks that try a dialog program before the
 * window's own chooser. The progress and tick factories return callbacks that capture the owner by
 * reference. They reach the window only while the owner holds one, so resetting the owner silences
 * them, but they must not outlive it.
 */
#include "ui/front_end.h"

#include "ui/dialogs.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <memory>

namespace gravik {


GraphicalSetupResult runGraphicalSetup(InstallerWindowOwner& owner, LaunchOptions& options,
                                       const std::filesystem::path& packageFolder, const ImageNoter& noteImage,
                                       const InstallFolderRule& folders)
{
    // The window is made once per run; later setup passes reuse it.
    if (!owner) {
        owner = std::make_unique<InstallerWindow>();
        setPackageFolder(*owner, packageFolder);
        setImageNoter(*owner, noteImage);
        std::string error;
        if (!openInstallerWindow(*owner, error)) {
            std::cerr << "Could not open the installer: " << error << "\n";
            return GraphicalSetupResult::CannotOpen;
        }
    }

    // A dialog program asks unless it cannot show its dialog here; then the window's
    // own chooser does.
    InstallerWindow& window = *owner;
    const BrowseCallback browseDiscImage = [&window] {
        if (!choosesInWindow(window)) {
            // Falls back only when no dialog could be shown: a cancelled dialog gives an empty
            // path, which is returned as it is.
            if (const std::optional<std::filesystem::path> chosen = askDiscImage())
                return chosen->string();
        }
        return chooseInWindow(window, ChooserKind::DiscImage, {});
    };
    // The chooser opens at the folder proposed, and the field shows where the
    // install will go, a subfolder of what was chosen where that is needed.
    const BrowseCallback browseInstallFolder = [&window, &folders] {
        const std::string& shown = shownInstallFolder(window);
        std::optional<std::filesystem::path> chosen;
        if (!choosesInWindow(window))
            chosen = askInstallFolder(folders.chooserStart(shown));
        // A cancelled dialog program yields an empty path, not none, so the window's chooser opens
        // only when no dialog could appear or the window chooses for itself.
        if (!chosen)
            chosen = chooseInWindow(window, ChooserKind::Folder, folders.proposed(shown));
        return folders.installsTo(*chosen).string();
    };
    std::string disc;
    std::string folder;
    // disc and folder are filled only when the screen ends with Install; a closed window leaves
    // the options untouched.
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

std::filesystem::path chooseDolphinToolFor(InstallerWindow& window)
{
    // The window's chooser is the fallback, and choosesInWindow makes it go first in game mode or
    // after controller input.
    return chooseDolphinTool(
        [&window] { return std::filesystem::path(chooseInWindow(window, ChooserKind::DolphinTool, {})); },
        choosesInWindow(window));
}

bool reportInstallErrorInWindow(InstallerWindow& window, const std::string& message)
{
    return showInstallError(window, message);
}

} // namespace gravik
