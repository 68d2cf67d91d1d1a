/*
 * Turns the launcher's command line into LaunchOptions and prints its usage text. parseCommandLine
 * walks argv once from the first argument after the program name. It sets flags, takes the next
 * argument as the value of the options that need one, and lets taskOption map the maintenance
 * flags to a LaunchTask. The first argument it cannot use prints the usage through printUsage and
 * ends the parse. So do --version, a second task, and an empty or unresolvable --dolphin-tool
 * path, each with its exit status; whatever was read before stays in options.
 */
#include "launcher/options.h"

#include "base/error.h"
#include "base/version.h"

#include <iostream>
#include <optional>
#include <string>
#include <system_error>

namespace gravik {

namespace {

// Maps each maintenance flag to its task; any other argument gives none, so the caller goes on to
// test it against the remaining options.
std::optional<LaunchTask> taskOption(std::string_view argument)
{
    if (argument == "--verify-install")
        return LaunchTask::VerifyInstall;
    if (argument == "--repair")
        return LaunchTask::Repair;
    if (argument == "--uninstall")
        return LaunchTask::Uninstall;
    if (argument == "--where")
        return LaunchTask::Where;
    if (argument == "--add-to-steam")
        return LaunchTask::AddToSteam;
    if (argument == "--remove-from-steam")
        return LaunchTask::RemoveFromSteam;
    if (argument == "--support-report")
        return LaunchTask::SupportReport;
    return std::nullopt;
}

} // namespace

void printUsage(std::ostream& out, std::string_view programName)
{
    out << "Usage: " << programName << " [--rom FILE.iso] [--install-dir DIR] [--extract-only]\n"
        << "With no arguments it opens the graphical installer (needs zenity or kdialog);\n"
        << "from a terminal without those it falls back to the text installer.\n"
        << "The disc image must come from your own copy of Mobrik: USA Rev 1 or Europe.\n"
        << "--skip-verify skips the image integrity check.\n"
        << "--dolphin-tool PATH converts RVZ/WIA/GCZ with that dolphin-tool; optional, the launcher reads them itself.\n"
        << "In game, F1 opens graphics, controls and gameplay settings.\n"
        << "--check-image FILE tells what FILE is and prints its SHA-256, SHA-1, MD5 and CRC32; it installs nothing.\n"
        << "--verify-install checks the installed game files against the list the install made.\n"
        << "--repair --rom FILE.iso extracts again only the game files that are missing or damaged.\n"
        << "--uninstall removes what the launcher installed and keeps your settings and saves (--yes skips the "
           "question).\n"
        << "--where shows the install folder, the settings file, the menu entry and the dolphin-tool in use.\n"
        << "--add-to-steam puts the game into Steam's library for every account; --remove-from-steam takes it out.\n"
        << "--version prints the launcher's version.\n"
        << "--support-report [FILE] writes a small report to send for help into FILE (taken only when it does not "
           "start with \"--\"), else gravik-support-DATE-TIME.tar.gz here.\n";
    // Flushed at once, so the text is out before the caller returns its exit status.
    out.flush();
}

int parseCommandLine(int argc, const char* const* argv, LaunchOptions& options)
{
    // A missing argv[0] gives an empty program name in the usage line instead of reading a null
    // pointer.
    const std::string_view programName = argc > 0 && argv[0] ? argv[0] : "";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Options that take a value are matched only when one follows; "--rom" as the last
        // argument falls through to the usage and status 2.
        const bool hasValue = i + 1 < argc;
        if (argument == "--version") {
            // Asked for by itself, so that a player can quote it whatever else is wrong.
            std::cout << "gravik-launcher " << launcherVersion() << "\n" << std::flush;
            return 0;
        }
        // The plain flags may come in any order and any number of times; repeating one changes
        // nothing.
        if (argument == "--skip-verify") {
            options.skipVerify = true;
        } else if (argument == "--extract-only") {
            options.extractOnly = true;
        } else if (argument == "--yes") {
            options.assumeYes = true;
        } else if (const std::optional<LaunchTask> task = taskOption(argument)) {
            // Install counts as no task chosen yet, so the first task is taken and repeating the
            // same one is accepted; "--repair --uninstall" is refused with status 2.
            if (options.task != LaunchTask::Install && options.task != *task) {
                std::cerr << "Choose one of --verify-install, --repair, --uninstall, --where, --add-to-steam, "
                             "--remove-from-steam and --support-report.\n";
                return 2;
            }
            options.task = *task;
            // Its FILE may be left out, so an option that follows is never taken for one.
            if (*task == LaunchTask::SupportReport && hasValue && !std::string_view(argv[i + 1]).starts_with("--"))
                options.supportReport = argv[++i];
        } else if (hasValue && argument == "--check-image") {
            options.checkImage = argv[++i];
            options.checkImageGiven = true;
        } else if (hasValue && argument == "--rom") {
            options.discImage = argv[++i];
        } else if (hasValue && (argument == "--install-dir" || argument == "--data-dir")) {
            options.installFolder = argv[++i];
            options.installFolderGiven = true;
        } else if (hasValue && argument == "--dolphin-tool") {
            const std::string_view value = argv[++i];
            if (value.empty()) {
                // An empty path names no program; guessing one would run the wrong thing.
                std::cerr << "--dolphin-tool needs the path of the dolphin-tool program; it was given an empty one.\n";
                return 2;
            }
            std::error_code ec;
            // Made absolute while parsing, so the path still names the same program if the working
            // folder changes later.
            options.dolphinTool = std::filesystem::absolute(value, ec);
            options.dolphinToolGiven = true;
            if (ec) {
                std::cerr << "Could not resolve the --dolphin-tool path: " << systemErrorText(ec) << "\n";
                return 2;
            }
        } else {
            // "--help" and "-h" reach this branch too, since nothing above matches them; they exit
            // with 0 and any other unknown argument with 2.
            printUsage(std::cout, programName);
            return argument == "--help" || argument == "-h" ? 0 : 2;
        }
    }
    // Means the run goes on: every argument was used.
    return -1;
}

} // namespace gravik
