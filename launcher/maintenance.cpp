#include "launcher/maintenance.h"

#include "base/desktop_id.h"
#include "base/file_list.h"
#include "base/interrupt.h"
#include "base/package_layout.h"
#include "base/text.h"
#include "convert/conversion_step.h"
#include "disc/assets.h"
#include "disc/disc_header.h"
#include "disc/disc_image.h"
#include "disc/installed_files.h"
#include "disc/verify.h"
#include "install/menu_entry.h"
#include "install/uninstall.h"
#include "launcher/identify_step.h"
#include "launcher/locations.h"
#include "launcher/text_installer.h"
#include "ui/dialogs.h"
#include "ui/installer_window.h"

#include <unistd.h>

#include <iostream>
#include <optional>

namespace gravik {

namespace fs = std::filesystem;

namespace {

// Files named one per line, this many at most, then a count of the rest.
constexpr std::size_t NAMED_AT_MOST = 20;

std::string launcherCommand()
{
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

// A folder a repair may mend: one with the launcher's programs, or with any mark the
// game data carries (either marker or the list), so that an installation that lost a
// marker is mended too. Any other folder (the default one while the game is
// elsewhere, say) would get a list and the disc's files that no command accepts.
bool holdsGameToRepair(const fs::path& folder)
{
    if (holdsOurInstallation(folder))
        return true;
    std::error_code ec;
    for (const std::string_view mark : {std::string_view(".mobrik-assets"), std::string_view(".mobrik-build"),
                                        FILE_LIST_NAME})
        if (fs::is_regular_file(folder / "assets" / mark, ec))
            return true;
    return false;
}

// A whole-percent progress line on a terminal; nothing for a script.
ByteProgress consoleProgress(const std::string& label)
{
    if (!::isatty(STDOUT_FILENO))
        return {};
    return [label, last = 101u](std::uint64_t done, std::uint64_t total) mutable {
        const unsigned percent = total == 0 ? 100u : static_cast<unsigned>(done * 100 / total);
        if (percent == last)
            return;
        last = percent;
        std::cout << "\r" << label << " " << percent << "%" << std::flush;
    };
}

void endProgressLine()
{
    if (::isatty(STDOUT_FILENO))
        std::cout << "\n" << std::flush;
}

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
    return "";
}

void printNames(std::ostream& out, const std::vector<std::string>& names, const std::string& label)
{
    for (std::size_t i = 0; i < names.size() && i < NAMED_AT_MOST; ++i)
        out << label << quotedPath(names[i]) << "\n";
    if (names.size() > NAMED_AT_MOST)
        out << "... and " << names.size() - NAMED_AT_MOST << " more.\n";
}

std::string installationName(const fs::path& folder)
{
    const DiscProfile* profile = installedDiscProfile(folder);
    return profile ? std::string(profile->displayName) : "an unknown disc";
}

int runWhere(const LaunchOptions& options)
{
    const fs::path folder = maintenanceFolder(options);
    std::cout << "Install folder: " << quotedPath(folder);
    if (hasInstalledAssets(folder))
        std::cout << " (a complete installation of " << installationName(folder) << ")\n";
    else if (holdsOurInstallation(folder))
        std::cout << " (an installation without its game data)\n";
    else
        std::cout << " (no installation)\n";

    std::error_code ec;
    const auto presence = [&ec](const fs::path& path) {
        return fs::exists(path, ec) ? " (present)" : " (not there)";
    };
    const fs::path settings = folder / "mobrik_settings.conf";
    std::cout << "Settings file: " << quotedPath(settings) << presence(settings) << "\n";
    const fs::path data = userDataFolder();
    if (data.empty()) {
        std::cout << "Menu entry: none (neither XDG_DATA_HOME nor HOME is set)\n";
    } else {
        const fs::path entry = data / "applications" / (std::string(DESKTOP_ID) + ".desktop");
        const fs::path icon = data / "icons" / "hicolor" / "64x64" / "apps" / (std::string(DESKTOP_ID) + ".png");
        std::cout << "Menu entry: " << quotedPath(entry) << presence(entry) << "\n";
        std::cout << "Menu icon: " << quotedPath(icon) << presence(icon) << "\n";
    }
    // The tool decides where conversions go: a Flatpak's cannot see the temporary folder.
    LaunchOptions tool = options;
    lookUpDolphinTool(tool, findDolphinTool, findFlatpakDolphinTool);
    const bool flatpak = !tool.dolphinToolFlatpak.empty() && tool.dolphinTool.empty();
    const fs::path conversions = flatpak ? flatpakConversionParent() : fs::temp_directory_path(ec);
    std::cout << "Temporary folder for conversions: "
              << (ec || conversions.empty() ? std::string("none found") : quotedPath(conversions)) << "\n";
    if (flatpak)
        std::cout << "dolphin-tool: " << flatpakDolphinToolName(tool.dolphinToolFlatpak) << "\n";
    else if (tool.dolphinTool.empty())
        std::cout << "dolphin-tool: none found (give one with --dolphin-tool PATH to install from RVZ, WIA or GCZ)\n";
    else
        std::cout << "dolphin-tool: " << quotedPath(tool.dolphinTool) << "\n";
    return 0;
}

int runVerifyInstall(const LaunchOptions& options)
{
    const fs::path folder = maintenanceFolder(options);
    if (!hasInstalledAssets(folder)) {
        std::cerr << "There is no complete installation of Mobrik in " << quotedPath(folder) << ".\n";
        return 1;
    }
    sweepAbandonedRepairCopies(folder);
    InterruptScope interruptible;
    InstalledFilesCheck check;
    std::string error;
    const bool checked = checkInstalledFiles(folder, check, consoleProgress("Checking the game files..."), error);
    endProgressLine();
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
        std::cout << "All " << check.files.size() << " game files are intact in " << quotedPath(folder / "assets")
                  << ".\n";
        return 0;
    }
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
    if (!listed && fs::exists(folder / "assets") && !uninstallUnderway(folder)) {
        std::cerr << "This installation has no list of its game files (an older launcher made it), so the game "
                     "files cannot be told from yours, and nothing was removed. Make the list with:\n"
                  << repairCommand(folder);
        return 1;
    }
    if (!confirmUninstall(options, folder)) {
        std::cerr << "Nothing was removed.\n";
        return 1;
    }

    // Before the game files go, so that what a killed repair left is not kept as the player's.
    sweepAbandonedRepairCopies(folder);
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
    return 0;
}

int runRepair(LaunchOptions& options)
{
    const fs::path folder = maintenanceFolder(options);
    options.installFolder = folder;
    // Before any disc image is asked for or read: there is nothing here to mend.
    if (!holdsGameToRepair(folder)) {
        std::cerr << "There is no installation of Mobrik in " << quotedPath(folder)
                  << " to repair. Install it with:\n"
                  << installCommand(folder);
        return 1;
    }
    sweepAbandonedRepairCopies(folder);
    if (options.discImage.empty() && dialogProgramAvailable())
        options.discImage = chooseDiscImage();
    if (options.discImage.empty() && stdinIsTerminal())
        options.discImage = askDiscImageText();
    if (options.discImage.empty()) {
        std::cerr << "No disc image was chosen.\n";
        return 1;
    }

    InterruptScope interruptible;
    const auto failed = [](const std::string& message) {
        if (interruptRequested()) {
            std::cerr << INTERRUPTED_MESSAGE << "\n";
            return 128 + interruptSignal();
        }
        std::cerr << "Repair error: " << message << "\n";
        return 1;
    };
    std::string error;
    InstallerWindowOwner noWindow;
    TemporaryIso iso;
    // Identified as for an install: a wrong file is named before anything long.
    CompressedFormat format = CompressedFormat::None;
    if (!identifyImageFile(options.discImage, options.skipVerify, format, error))
        return failed(error);
    if (format != CompressedFormat::None &&
        !runConversionStep(options, noWindow, iso, findDolphinTool, findFlatpakDolphinTool, error))
        return failed(error);
    DiscImage image;
    DiscHeader header;
    if (!image.open(options.discImage, error) || !identifyOpenImage(image, options.skipVerify, error) ||
        !readDiscHeader(image, header, error) || !identifyDisc(header, error))
        return failed(error);
    if (const DiscProfile* installed = installedDiscProfile(folder);
        installed && installed != findDiscProfile(header))
        return failed("The installation in " + quotedPath(folder) + " is of " + std::string(installed->displayName) +
                      ", and this image is another disc. Choose the image it was installed from.");
    if (!options.skipVerify) {
        std::cout << "Checking the image..." << std::flush;
        if (!verifyImage(image, error, {})) {
            std::cout << "\n";
            return failed(error);
        }
        std::cout << " ok.\n";
    }

    RepairReport report;
    const bool repaired = repairInstalledFiles(image, folder, report, consoleProgress("Checking the game files..."),
                                               error);
    endProgressLine();
    if (!repaired)
        return failed(error);
    printNames(std::cout, report.restoredMarkers, "Restored: ");
    if (report.repaired.empty()) {
        std::cout << "All " << report.fileCount << " game files were intact; nothing needed mending"
                  << (report.hadList ? "" : " (the list of the game files is written now)") << ".\n";
    } else {
        printNames(std::cout, report.repaired, "Repaired: ");
        std::cout << "Repaired " << report.repaired.size() << " of " << report.fileCount << " game files in "
                  << quotedPath(folder / "assets") << ".\n";
    }
    return 0;
}

} // namespace

fs::path maintenanceFolder(const LaunchOptions& options)
{
    if (options.installFolderGiven)
        return options.installFolder.empty() ? defaultInstallFolder() : options.installFolder;
    const fs::path package = packageFolder();
    if (hasInstalledAssets(package) || holdsOurInstallation(package))
        return package;
    return defaultInstallFolder();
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
    case LaunchTask::Install:
        break;
    }
    return 2;
}

} // namespace gravik
