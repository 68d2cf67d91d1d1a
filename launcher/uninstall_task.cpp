#include "launcher/maintenance_tasks.h"

#include "base/file_list.h"
#include "base/interrupt.h"
#include "base/package_layout.h"
#include "base/text.h"
#include "convert/temporary_iso.h"
#include "disc/installed_files.h"
#include "install/menu_entry.h"
#include "install/uninstall.h"
#include "launcher/disc_console.h"
#include "launcher/maintenance.h"
#include "launcher/steam_task.h"
#include "launcher/text_installer.h"
#include "ui/dialogs.h"

#include <iostream>

namespace gravik {

namespace fs = std::filesystem;

namespace {

bool confirmUninstall(const LaunchOptions& options, const fs::path& folder)
{
    if (options.assumeYes)
        return true;
    const std::string question = "Remove Mobrik from " + quotedPath(folder) + "?";
    if (stdinIsTerminal()) {
        const std::string answer = asciiLower(promptLine(question + " [y/N] "));
        return answer == "y" || answer == "yes";
    }
    if (dialogProgramAvailable())
        return askYesNoInDialog("Uninstall Mobrik",
                                question + "\n\nYour settings, saves and files of your own stay in the folder.",
                                "Remove");
    return false;
}

} // namespace

int runUninstall(const LaunchOptions& options)
{
    const fs::path folder = maintenanceFolder(options);
    if (!holdsOurInstallation(folder)) {
        std::cerr << "There is no installation of Mobrik in " << quotedPath(folder) << "; nothing was removed.\n";
        return 1;
    }
    std::vector<ListedFile> files;
    bool listed = false;
    std::string error;
    if (!readFileList(folder, files, listed, error)) {
        std::cerr << error << "\nNothing was removed.\n";
        return 1;
    }
    // Once an uninstall has taken the list, only empty folders of ours can be left.
    if (!listed && fs::exists(folder / ASSETS_FOLDER) && !uninstallUnderway(folder)) {
        std::cerr << "This installation has no list of its game files (an older launcher made it), so the game "
                     "files cannot be told from yours, and nothing was removed. Make the list with:\n"
                  << repairCommand(folder);
        return 1;
    }
    if (!confirmUninstall(options, folder)) {
        std::cerr << "Nothing was removed.\n";
        return 1;
    }

    // The shortcut's id comes from the folder's resolved path, which is gone afterwards.
    SteamShortcut steamShortcut;
    std::string steamError;
    const bool steamShortcutKnown = steamShortcutFor(folder, steamShortcut, steamError);

    // Before the game files go, so that what a killed repair left is not kept as the player's.
    sweepAbandonedRepairCopies(folder, printRemovedLeftover);
    // Every step leaves what a rerun finishes, so an interruption only stops between
    // them; one that comes after the last step changes nothing.
    InterruptScope interruptible;
    UninstallReport report;
    const bool removed = uninstallGame(folder, files, userDataFolder(), report, error);
    if (!removed && interruptRequested()) {
        std::cerr << UNINSTALL_INTERRUPTED_MESSAGE << "\n";
        return 128 + interruptSignal();
    }
    if (!removed) {
        std::cerr << error << "\n";
        return 1;
    }
    sweepAbandonedConversions();
    std::cout << "Removed Mobrik from " << quotedPath(folder) << ": " << report.gameFiles
              << " game files, the programs and the libraries" << (report.menuEntryRemoved ? ", and the menu entry" : "")
              << ".\n";
    if (report.folderRemoved) {
        std::cout << "Nothing else was in the folder, so it is gone too.\n";
    } else {
        std::cout << "Kept in " << quotedPath(folder) << ":\n";
        printNames(std::cout, report.kept, "  ");
    }
    if (steamShortcutKnown)
        removeSteamShortcutsAfterUninstall(steamShortcut, folder, options.assumeYes);
    return 0;
}

} // namespace gravik
