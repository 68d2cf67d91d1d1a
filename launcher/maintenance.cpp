/*
 * Dispatches the maintenance tasks and decides which install folder they act on.
 * findMaintenanceFolder tries --install-dir, then the launcher's own folder, then installations
 * known from the state folder and the menu entry, then the default folder. Only several known
 * installations make it fail, with a message whose example command uses taskOption.
 * maintenanceFolder logs the chosen folder or prints that message on standard error. The command
 * helpers quote the launcher's path in the package folder for lines a message proposes.
 */
#include "launcher/maintenance.h"

#include "base/package_layout.h"
#include "base/text.h"
#include "disc/assets.h"
#include "install/uninstall.h"
#include "install/menu_entry.h"
#include "launcher/known_installations.h"
#include "launcher/locations.h"
#include "launcher/maintenance_tasks.h"
#include "launcher/run_record.h"
#include "launcher/support_report.h"

#include <iostream>

namespace gravik {

namespace fs = std::filesystem;

std::string launcherCommand()
{
    // Quoted so a path with spaces can be pasted as one argument.
    return quotedPath(packageFolder() / LAUNCHER_PROGRAM);
}

std::string repairCommand(const fs::path& folder)
{
    return "  " + launcherCommand() + " --repair --rom YOUR-DISC-IMAGE --install-dir " + quotedPath(folder) + "\n";
}

std::string installCommand(const fs::path& folder)
{
    return "  " + launcherCommand() + " --rom YOUR-DISC-IMAGE --install-dir " + quotedPath(folder) + "\n";
}

void printNames(std::ostream& out, const std::vector<std::string>& names, const std::string& label)
{
    // With 25 names, 20 lines are printed, then "... and 5 more."
    for (std::size_t i = 0; i < names.size() && i < NAMED_AT_MOST; ++i)
        out << label << quotedPath(names[i]) << "\n";
    if (names.size() > NAMED_AT_MOST)
        out << "... and " << names.size() - NAMED_AT_MOST << " more.\n";
}

namespace {

const char* taskOption(LaunchTask task)
{
    switch (task) {
    case LaunchTask::Where:
        return "--where";
    case LaunchTask::VerifyInstall:
        return "--verify-install";
    case LaunchTask::Uninstall:
        return "--uninstall";
    case LaunchTask::Repair:
        return "--repair";
    case LaunchTask::AddToSteam:
        return "--add-to-steam";
    case LaunchTask::RemoveFromSteam:
        return "--remove-from-steam";
    case LaunchTask::SupportReport:
        return "--support-report";
    case LaunchTask::Install:
        // Install has no option of its own and gets the empty string below.
        break;
    }
    return "";
}

} // namespace

bool findMaintenanceFolder(const LaunchOptions& options, fs::path& folder, std::string& error)
{
    if (options.installFolderGiven) {
        // --install-dir given with an empty value means the default folder.
        folder = options.installFolder.empty() ? defaultInstallFolder() : options.installFolder;
        return true;
    }
    const fs::path package = packageFolder();
    // The same test knownInstallations applies, so the package folder wins whenever it holds an
    // installation.
    if (hasInstalledAssets(package) || holdsOurInstallation(package)) {
        folder = package;
        return true;
    }
    const std::vector<fs::path> known = knownInstallations(stateFolder(), userDataFolder());
    if (known.empty()) {
        folder = defaultInstallFolder();
        return true;
    }
    // A single known installation is used and announced, flushed so the line comes before the
    // task's own output.
    if (known.size() == 1) {
        folder = known.front();
        std::cout << "Using the installation in " << quotedPath(folder)
                  << " (the launcher's own folder holds none; give --install-dir for another).\n"
                  << std::flush;
        return true;
    }
    std::string message = "Mobrik is installed in more than one folder, and the launcher's own folder holds none:\n";
    for (const fs::path& each : known)
        message += "  " + quotedPath(each) + "\n";
    message += "Name the one you mean with --install-dir, for example:\n  " + launcherCommand() + " " +
               taskOption(options.task) + " --install-dir " + quotedPath(known.front());
    error = message;
    return false;
}

bool maintenanceFolder(const LaunchOptions& options, fs::path& folder)
{
    std::string error;
    if (findMaintenanceFolder(options, folder, error)) {
        // The chosen folder is logged before any task uses it.
        logFolderFacts("install folder", folder);
        return true;
    }
    std::cerr << error << "\n";
    return false;
}

int runMaintenanceTask(LaunchOptions& options)
{
    switch (options.task) {
    case LaunchTask::Where:
        return runWhere(options);
    case LaunchTask::VerifyInstall:
        return runVerifyInstall(options);
    case LaunchTask::Uninstall:
        return runUninstall(options);
    case LaunchTask::Repair:
        return runRepair(options);
    case LaunchTask::AddToSteam:
        return runAddToSteam(options);
    case LaunchTask::RemoveFromSteam:
        return runRemoveFromSteam(options);
    case LaunchTask::SupportReport:
        return runSupportReport(options);
    case LaunchTask::Install:
        break;
    }
    // Install is no maintenance task and gets status 2.
    return 2;
}

} // namespace gravik
