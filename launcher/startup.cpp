#include "launcher/startup.h"

#include "base/interrupt.h"
#include "base/run_log.h"
#include "base/text.h"
#include "disc/assets.h"
#include "install/lib_folder.h"
#include "launcher/install_sequence.h"
#include "launcher/locations.h"
#include "launcher/prepare_image.h"
#include "launcher/text_installer.h"
#include "ui/dialogs.h"
#include "ui/front_end.h"
#include "ui/window_chooser.h"

#include <iostream>
#include <optional>
#include <utility>

namespace gravik {

namespace {

constexpr const char* NO_DISC_IMAGE = "No disc image was chosen.\n";

// Gathers the disc image and install folder when none was given on the command
// line. Returns main's status when the run ends here, nothing when it goes on.
std::optional<int> chooseFrontEnd(LaunchOptions& options, InstallerWindowOwner& window)
{
    // In a handheld's game mode the window asks everything itself.
    if (dialogProgramAvailable() || gamescopeSession()) {
        run_log::line(dialogProgramAvailable() ? "front end: the installer window (a dialog program is on PATH)"
                                               : "front end: the installer window (a game mode session)");
        const InstallFolderRule folders{proposedInstallFolder, folderChooserStart, installFolderFor};
        switch (runGraphicalSetup(window, options, packageFolder(), discImageNote, folders)) {
        case GraphicalSetupResult::Chosen:
            return std::nullopt;
        case GraphicalSetupResult::Closed:
            return 0;
        case GraphicalSetupResult::CannotOpen:
            return 1;
        }
        return 1;
    }
    if (stdinIsTerminal()) {
        run_log::line("front end: the text installer (no dialog program, standard input is a terminal)");
        options.discImage = askUsableDiscImageText(options.skipVerify);
        if (options.discImage.empty()) {
            std::cerr << NO_DISC_IMAGE;
            return 1;
        }
        // The window's proposal and its rule for the folder chosen, so that both front
        // ends install into the same place.
        std::filesystem::path proposed = proposedInstallFolder({});
        if (proposed.empty())
            proposed = defaultInstallFolder();
        const std::filesystem::path answer = askInstallFolderText(proposed);
        options.installFolder = installFolderFor(answer);
        if (options.installFolder != answer)
            std::cout << "That folder holds other files, so the game goes into its own folder: "
                      << quotedPath(options.installFolder) << "\n";
        return std::nullopt;
    }
    run_log::line("front end: a terminal emulator, if one is found (no dialog program, no terminal)");
    if (relaunchInTerminal())
        return 0;
    std::cerr << "The graphical installer needs Zenity or KDialog.\n"
                 "Install zenity (Debian/Ubuntu: sudo apt install zenity; Arch: sudo pacman -S zenity)\n"
                 "or run gravik-launcher from a terminal to use the text installer.\n";
    return 1;
}

} // namespace

int runStartup(LaunchOptions& options, InstallerWindowOwner& window)
{
    const std::filesystem::path package = packageFolder();
    // A finishing step killed between its two renames left no lib, without which an
    // installed launcher is not taken for one; its folders hold a whole one.
    restoreLibFromLeftovers(package);
    const bool startsInstalled = isRunnableInstall(package);
    if (startsInstalled)
        run_log::line("front end: none, the launcher's own folder holds a runnable installation");
    else if (options.installFolderGiven)
        run_log::line("front end: the command line (--install-dir given)");
    // Install anyway skips the check for one disc only; a new setup pass checks again.
    const bool skipVerifyGiven = options.skipVerify;
    bool sameChoicesAgain = false;

    for (;;) {
        if (startsInstalled) {
            options.installFolder = package;
        } else {
            if (!options.installFolderGiven && !std::exchange(sameChoicesAgain, false)) {
                if (const auto status = chooseFrontEnd(options, window))
                    return *status;
            }
            if (options.installFolder.empty())
                options.installFolder = defaultInstallFolder();
        }

        AttemptForm form = AttemptForm::FinishingOnly;
        if (!hasInstalledAssets(options.installFolder)) {
            form = AttemptForm::Full;
            if (options.discImage.empty() && dialogProgramAvailable())
                options.discImage = chooseDiscImage();
            if (options.discImage.empty() && stdinIsTerminal())
                options.discImage = askUsableDiscImageText(options.skipVerify);
            if (options.discImage.empty()) {
                std::cerr << NO_DISC_IMAGE;
                return 1;
            }
        }

        const SetupKind setup =
            !startsInstalled && !options.installFolderGiven ? SetupKind::Interactive : SetupKind::Plain;
        switch (runInstallAttempt(options, package, window, form, setup)) {
        case AttemptOutcome::Done:
            return 0;
        case AttemptOutcome::Failed:
            return 1;
        case AttemptOutcome::BackToSetup:
            options.skipVerify = skipVerifyGiven;
            continue;
        case AttemptOutcome::InstallAnyway:
            sameChoicesAgain = true;
            continue;
        case AttemptOutcome::Interrupted:
            // The window's close button, confirmed, is a failure of the run, not a signal.
            return interruptSignal() != 0 ? 128 + interruptSignal() : 1;
        }
        return 1;
    }
}

} // namespace gravik
