/*
 * Runs the repair task. It resolves the install folder and makes sure it holds the game, then gets
 * a disc image from the command line, a dialog or a terminal prompt. It prepares and checks that
 * image, then rewrites only the game files that are missing or damaged. The image passes through
 * prepareImage as for an install, with conversion progress in the task window when one exists,
 * else on a console line. The disc must match the one the folder was installed from before
 * verifyImage and repairInstalledFiles run. The exit status is 0 on success, 1 on failure, and 128
 * plus the signal number when interrupted.
 */
#include "launcher/maintenance_tasks.h"

#include "base/file_list.h"
#include "base/interrupt.h"
#include "base/package_layout.h"
#include "base/text.h"
#include "disc/assets.h"
#include "disc/disc_header.h"
#include "disc/installed_files.h"
#include "disc/verify.h"
#include "install/uninstall.h"
#include "launcher/conversion_progress.h"
#include "launcher/disc_console.h"
#include "launcher/locations.h"
#include "launcher/maintenance.h"
#include "launcher/prepare_image.h"
#include "launcher/task_progress.h"
#include "launcher/text_installer.h"
#include "ui/dialogs.h"
#include "ui/front_end.h"

#include <iostream>

namespace gravik {

namespace fs = std::filesystem;

namespace {

// A folder a repair may mend: one with the launcher's programs, or with any mark the
// game data carries (either marker or the list), so that an installation that lost a
// marker is mended too. Any other folder (the default one while the game is
// elsewhere, say) would get a list and the disc's files that no command accepts.
bool holdsGameToRepair(const fs::path& folder)
{
    if (holdsOurInstallation(folder))
        return true;
    std::error_code ec;
    // Any one of the three files under ASSETS_FOLDER is enough. An error while checking counts as
    // the file being absent, since ec is never read.
    for (const std::string_view mark : {ASSETS_MARKER, BUILD_MARKER, FILE_LIST_NAME})
        if (fs::is_regular_file(folder / ASSETS_FOLDER / mark, ec))
            return true;
    return false;
}

} // namespace

int runRepair(LaunchOptions& options)
{
    fs::path folder;
    if (!maintenanceFolder(options, folder))
        return 1;
    // Later steps, including the conversion, see the folder that was resolved, not the one given.
    options.installFolder = folder;
    // Before any disc image is asked for or read: there is nothing here to mend.
    if (!holdsGameToRepair(folder)) {
        std::cerr << "There is no installation of Mobrik in " << quotedPath(folder)
                  << " to repair. Install it with:\n"
                  << installCommand(folder);
        return 1;
    }
    // Leftovers of an abandoned repair are removed before this one starts, each reported as it
    // goes.
    sweepAbandonedRepairCopies(folder, printRemovedLeftover);
    // Sources are tried in order: the command line, then a dialog, then a terminal prompt; each
    // only while no image has been chosen.
    if (options.discImage.empty() && dialogProgramAvailable())
        options.discImage = chooseDiscImage();
    if (options.discImage.empty() && stdinIsTerminal())
        options.discImage = askUsableDiscImageText(options.skipVerify);
    if (options.discImage.empty()) {
        std::cerr << "No disc image was chosen.\n";
        return 1;
    }

    InterruptScope interruptible;
    // The interrupt is checked first, so a failure caused by Ctrl-C reports the interruption:
    // SIGINT, signal 2, exits with 130.
    const auto failed = [](const std::string& message) {
        if (interruptRequested()) {
            std::cerr << INTERRUPTED_MESSAGE << "\n";
            return 128 + interruptSignal();
        }
        std::cerr << "Repair error: " << message << "\n";
        return 1;
    };
    std::string error;
    // Identified as for an install: a wrong file is named before anything long.
    PreparedImage prepared;
    DiscHeader header;
    InstallerWindowOwner& window =
        taskWindow({options.discImage.string(), folder.string(), "Repairing", "Preparing the disc image"});
    // Both read prepared when called, so they see the temporary ISO and expected size once the
    // probe and conversion have set them.
    const auto written = [&prepared] { return prepared.iso.isoPath(); };
    const auto expected = [&prepared] { return prepared.probe.convertedSize; };
    ConsoleConversionLine conversionLine(written, expected);
    WindowConversionProgress windowConversion(window, written, expected);
    const bool preparedImage =
        prepareImage(options, window ? withWindowProgress({}, windowConversion) : withConsoleLine({}, conversionLine),
                     {findDolphinTool, findFlatpakDolphinTool, {}}, prepared, error);
    // Both displays are finished whatever happened, so neither is left showing a conversion in
    // progress.
    conversionLine.finish(preparedImage);
    windowConversion.finish(preparedImage);
    // The header is read from image(), which is the converted ISO on the dolphin-tool path.
    if (!preparedImage || !readDiscHeader(prepared.image(), header, error) || !identifyDisc(header, error))
        return failed(error);
    DiscImage& image = prepared.image();
    // A folder with no record of its disc accepts any supported disc; one whose record names
    // another disc is refused before files are touched.
    if (const DiscProfile* installed = installedDiscProfile(folder);
        installed && installed != findDiscProfile(header))
        return failed("The installation in " + quotedPath(folder) + " is of " + std::string(installed->displayName) +
                      ", and this image is another disc. Choose the image it was installed from.");
    if (!options.skipVerify) {
        TaskProgress check("Checking the image...", "Checking disc", window, TaskProgress::Pipe::LabelAndOk);
        // Progress is measured against the whole image's size.
        if (!verifyImage(image, error, check.percentOf(image.size()), windowTick(window))) {
            check.failed();
            return failed(error);
        }
        check.succeeded();
    }

    RepairReport report;
    TaskProgress files("Checking the game files...", "Repairing the game files", window);
    const bool repaired = repairInstalledFiles(image, folder, report, files.bytes(), error);
    // Called before the outcome is tested, so it takes effect on failure as well.
    files.keep();
    if (!repaired)
        return failed(error);
    // Restored markers are listed before the game files, and in either outcome below.
    printNames(std::cout, report.restoredMarkers, "Restored: ");
    if (report.repaired.empty()) {
        // When no list existed before, the message notes that the repair has now written it.
        std::cout << "All " << report.fileCount << " game files were intact; nothing needed mending"
                  << (report.hadList ? "" : " (the list of the game files is written now)") << ".\n";
    } else {
        printNames(std::cout, report.repaired, "Repaired: ");
        std::cout << "Repaired " << report.repaired.size() << " of " << report.fileCount << " game files in "
                  << quotedPath(folder / ASSETS_FOLDER) << ".\n";
    }
    return 0;
}

} // namespace gravik
