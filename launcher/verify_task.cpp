/*
 * Checks an installation's game files against its file list and reports the outcome. When every
 * file is intact it exits with 0. Otherwise it names the missing, changed and unreadable files,
 * prints a repair command and exits with 1. Progress goes through a TaskProgress, whose window is
 * empty unless a TaskWindowScope is open around the task.
 */
#include "launcher/maintenance_tasks.h"

#include "base/interrupt.h"
#include "base/package_layout.h"
#include "base/text.h"
#include "disc/assets.h"
#include "disc/installed_files.h"
#include "launcher/disc_console.h"
#include "launcher/maintenance.h"
#include "launcher/task_progress.h"

#include <iostream>

namespace gravik {

namespace fs = std::filesystem;

namespace {

const char* problemLabel(FileProblem::Kind kind)
{
    switch (kind) {
    case FileProblem::Kind::Missing:
        return "Missing: ";
    case FileProblem::Kind::Changed:
        return "Changed: ";
    case FileProblem::Kind::Unreadable:
        return "Unreadable: ";
    }
    // Reached only for a kind outside the three enumerators, which then prints with no label.
    return "";
}

} // namespace

int runVerifyInstall(const LaunchOptions& options)
{
    fs::path folder;
    if (!maintenanceFolder(options, folder))
        return 1;
    if (!hasInstalledAssets(folder)) {
        std::cerr << "There is no complete installation of Mobrik in " << quotedPath(folder) << ".\n";
        return 1;
    }
    sweepAbandonedRepairCopies(folder, printRemovedLeftover);
    InterruptScope interruptible;
    InstalledFilesCheck check;
    std::string error;
    InstallerWindowOwner& window = taskWindow({{}, folder.string(), "Checking", "Checking the game files"});
    TaskProgress progress("Checking the game files...", "Checking the game files", window);
    const bool checked = checkInstalledFiles(folder, check, progress.bytes(), error);
    // The progress line is ended before anything else is printed, so every message below starts on
    // a line of its own.
    progress.keep();
    // An interruption is checked before the result, because it also makes the check fail. With
    // SIGINT, which is 2, the exit status is 130.
    if (interruptRequested()) {
        std::cerr << INTERRUPTED_MESSAGE << "\n";
        return 128 + interruptSignal();
    }
    if (!checked) {
        std::cerr << error << "\nMake a new list with:\n" << repairCommand(folder);
        return 1;
    }
    if (!check.hasList) {
        std::cerr << "This installation has no list of its game files (an older launcher made it), so it cannot be "
                     "checked. Make the list with:\n"
                  << repairCommand(folder);
        return 1;
    }
    if (check.problems.empty()) {
        std::cout << "All " << check.files.size() << " game files are intact in " << quotedPath(folder / ASSETS_FOLDER)
                  << ".\n";
        return 0;
    }
    // At most NAMED_AT_MOST problems are listed. With a limit of 20 and 25 problems, 20 lines
    // follow and then "... and 5 more."
    for (std::size_t i = 0; i < check.problems.size() && i < NAMED_AT_MOST; ++i) {
        const FileProblem& problem = check.problems[i];
        std::cerr << problemLabel(problem.kind) << quotedPath(problem.path);
        if (!problem.reason.empty())
            std::cerr << " (" << problem.reason << ")";
        std::cerr << "\n";
    }
    if (check.problems.size() > NAMED_AT_MOST)
        std::cerr << "... and " << check.problems.size() - NAMED_AT_MOST << " more.\n";
    std::cerr << check.problems.size() << " of " << check.files.size()
              << " game files are missing or damaged. Mend them from your disc image with:\n"
              << repairCommand(folder);
    return 1;
}

} // namespace gravik
