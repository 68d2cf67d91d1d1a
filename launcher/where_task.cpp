/*
 * Prints where each part of an installation lives and whether it is there: the install folder and
 * its state, the settings file, the menu entry and icon, the logs and Steam. It then tells how a
 * given disc image would be read and where conversions would go. Only a failure to find the folder
 * returns 1. Every later line is printed whatever it finds.
 */
#include "launcher/maintenance_tasks.h"

#include "base/desktop_id.h"
#include "base/package_layout.h"
#include "base/text.h"
#include "convert/conversion_step.h"
#include "disc/assets.h"
#include "disc/disc_header.h"
#include "disc/image_probe.h"
#include "install/menu_entry.h"
#include "install/uninstall.h"
#include "launcher/locations.h"
#include "launcher/maintenance.h"
#include "launcher/prepare_image.h"
#include "launcher/steam_task.h"

#include <iostream>

namespace gravik {

namespace fs = std::filesystem;

namespace {

std::string installationName(const fs::path& folder)
{
    const DiscProfile* profile = installedDiscProfile(folder);
    // A folder whose disc profile is unknown is still named, as "an unknown disc".
    return profile ? std::string(profile->displayName) : "an unknown disc";
}

} // namespace

int runWhere(const LaunchOptions& options)
{
    fs::path folder;
    if (!maintenanceFolder(options, folder))
        return 1;
    std::cout << "Install folder: " << quotedPath(folder);
    // The checks go from most to least complete: installed assets first, then any other trace of
    // an installation.
    if (hasInstalledAssets(folder))
        std::cout << " (a complete installation of " << installationName(folder) << ")\n";
    else if (holdsOurInstallation(folder))
        std::cout << " (an installation without its game data)\n";
    else
        std::cout << " (no installation)\n";

    std::error_code ec;
    // Every check shares ec, so a path that cannot be examined reads as not there instead of
    // stopping the report.
    const auto presence = [&ec](const fs::path& path) {
        return fs::exists(path, ec) ? " (present)" : " (not there)";
    };
    const fs::path settings = folder / SETTINGS_FILE_NAME;
    std::cout << "Settings file: " << quotedPath(settings) << presence(settings) << "\n";
    const fs::path data = userDataFolder();
    // An empty data folder comes with neither variable set, so no entry or icon path can be named.
    if (data.empty()) {
        std::cout << "Menu entry: none (neither XDG_DATA_HOME nor HOME is set)\n";
    } else {
        const fs::path entry = data / "applications" / (std::string(DESKTOP_ID) + ".desktop");
        const fs::path icon = data / "icons" / "hicolor" / "64x64" / "apps" / (std::string(DESKTOP_ID) + ".png");
        std::cout << "Menu entry: " << quotedPath(entry) << presence(entry) << "\n";
        std::cout << "Menu icon: " << quotedPath(icon) << presence(icon) << "\n";
    }
    const fs::path logs = logFolder();
    if (logs.empty())
        std::cout << "Logs: none (neither XDG_STATE_HOME nor HOME is an absolute path)\n";
    else
        std::cout << "Logs: " << quotedPath(logs) << presence(logs) << "\n";
    printSteamWhere(std::cout, folder);
    // The tool decides where conversions go: a Flatpak's cannot see the temporary folder.
    LaunchOptions tool = options;
    ImageProbe probe;
    std::string ignored;
    // Only a given image is probed, and a failed probe is silent. The report then goes on as if
    // the image were not compressed.
    const bool probed = !options.discImage.empty() && probeImage(options.discImage, false, probe, ignored);
    if (probed && probe.format != CompressedFormat::None) {
        const std::string format(compressedFormatName(probe.format));
        std::cout << "Compressed image: " << format;
        switch (compressedPath(probe, options.dolphinToolGiven)) {
        case CompressedPath::ReadByLauncher:
            std::cout << ", read by the launcher itself (no dolphin-tool, no temporary ISO)\n";
            break;
        case CompressedPath::DolphinTool:
            if (options.dolphinToolGiven)
                std::cout << ", converted by the dolphin-tool given with --dolphin-tool\n";
            else
                std::cout << ", converted by dolphin-tool: the launcher cannot read it (" << probe.containerProblem
                          << ")\n";
            break;
        case CompressedPath::Damaged:
            std::cout << ", damaged (" << probe.containerProblem << "), so it cannot be installed\n";
            break;
        }
    }
    lookUpDolphinTool(tool, probed ? probe.format : CompressedFormat::None, findDolphinTool, findFlatpakDolphinTool);
    // The Flatpak tool counts only when no ordinary dolphin-tool was found. Only then do
    // conversions go under flatpakConversionParent instead of the system's temporary folder.
    const bool flatpak = !tool.dolphinToolFlatpak.empty() && tool.dolphinTool.empty();
    const fs::path conversions = flatpak ? flatpakConversionParent() : fs::temp_directory_path(ec);
    std::cout << "Temporary folder for conversions: "
              << (ec || conversions.empty() ? std::string("none found") : quotedPath(conversions)) << "\n";
    if (flatpak)
        std::cout << "dolphin-tool: " << flatpakDolphinToolName(tool.dolphinToolFlatpak) << "\n";
    else if (tool.dolphinTool.empty())
        std::cout << "dolphin-tool: none found (optional: the launcher reads RVZ, WIA and GCZ itself; --dolphin-tool "
                     "PATH converts with one instead)\n";
    else
        std::cout << "dolphin-tool: " << quotedPath(tool.dolphinTool) << "\n";
    return 0;
}

} // namespace gravik
