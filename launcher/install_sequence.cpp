#include "launcher/install_sequence.h"

#include "base/interrupt.h"
#include "base/text.h"
#include "convert/conversion_step.h"
#include "disc/assets.h"
#include "disc/disc_header.h"
#include "disc/disc_image.h"
#include "disc/verify.h"
#include "install/launcher_install.h"
#include "install/menu_entry.h"
#include "install/settings_file.h"
#include "launcher/game_start.h"
#include "launcher/identify_step.h"
#include "launcher/locations.h"
#include "launcher/preflight.h"
#include "launcher/text_installer.h"
#include "ui/dialogs.h"
#include "ui/front_end.h"
#include "ui/icon.h"

#include <iostream>
#include <vector>

namespace gravik {

namespace {

// Asks for the language of a multi-language disc and records it. Nothing here
// ends the attempt: an unreadable header or an unwritable settings file is silent.
void chooseAndRecordLanguage(const LaunchOptions& options, const DiscImage& image)
{
    DiscHeader header;
    std::string ignored;
    if (!readDiscHeader(image, header, ignored))
        return;
    const DiscProfile* profile = findDiscProfile(header);
    if (!profile || profile->languageCount <= 1)
        return;

    std::vector<std::string> names;
    for (std::string_view code : profile->languages)
        names.emplace_back(languageDisplayName(code));
    std::int32_t index = stdinIsTerminal() ? askLanguageText(profile->languageCount, names) : chooseLanguage(names);
    // A question cut short by a signal has no answer to record.
    if (interruptRequested())
        return;
    if (index < 0 || index >= profile->languageCount)
        index = 0;

    const auto position = static_cast<std::size_t>(index);
    if (writeSetting(options.installFolder, "language", std::string(profile->languages[position])))
        std::cout << "Language: " << names[position] << "  (change it in mobrik_settings.conf, key 'language')\n";
}

// The steps of the full form up to the language question. The temporary ISO of a
// conversion lives only inside this call, so it is gone on every way out,
// before any error is shown.
bool installGameData(LaunchOptions& options, InstallerWindowOwner& window, std::string& error)
{
    TemporaryIso iso;
    // What the file is, from its first bytes, before anything long; its content, not
    // its name, decides whether it is converted.
    CompressedFormat format = CompressedFormat::None;
    if (!identifyImageFile(options.discImage, options.skipVerify, format, error))
        return false;
    if (format != CompressedFormat::None) {
        if (!checkProgramsCanRun(options.installFolder, error) || !checkConversionSpace(options.discImage, error))
            return false;
        if (!runConversionStep(options, window, iso, findDolphinTool, error))
            return false;
    }

    // Everything below reads this one open file, so a path replaced meanwhile
    // changes nothing: what is installed is what was checked.
    DiscImage image;
    if (!image.open(options.discImage, error))
        return false;
    if (!identifyOpenImage(image, options.skipVerify, error))
        return false;
    if (!checkProgramsCanRun(options.installFolder, error) || !checkInstallSpace(image, options.installFolder, error))
        return false;

    const WorkTick tick = windowTick(window);
    if (!options.skipVerify) {
        if (window) {
            showProgress(*window, 0, "", "Checking disc");
        } else {
            std::cout << "Checking the image..." << std::flush;
        }
        if (!verifyImage(image, error, verificationProgress(window), tick)) {
            if (!window)
                std::cout << "\n";
            return false;
        }
        if (!window)
            std::cout << " ok.\n";
    }

    if (!installAssets(image, options.installFolder, error, extractionProgress(window), tick))
        return false;

    chooseAndRecordLanguage(options, image);
    return true;
}

} // namespace

bool reportInstallError(InstallerWindowOwner& window, const std::string& message)
{
    if (window)
        return reportInstallErrorInWindow(*window, message);
    std::cerr << "Installation error: " << message << "\n";
    return false;
}

AttemptOutcome runInstallAttempt(LaunchOptions& options, const std::filesystem::path& packageFolder,
                                 InstallerWindowOwner& window, AttemptForm form)
{
    auto report = [&window](const std::string& message) {
        return reportInstallError(window, message) ? AttemptOutcome::BackToSetup : AttemptOutcome::Failed;
    };

    const bool assetsInstalledNow = form == AttemptForm::Full;
    std::string error;
    if (form == AttemptForm::Full) {
        bool installed = false;
        {
            // Only while game data is written: elsewhere the signals end the launcher
            // as usual, and there is nothing of an install to clean up.
            InterruptScope interruptible;
            installed = installGameData(options, window, error);
        }
        if (interruptRequested()) {
            std::cerr << INTERRUPTED_MESSAGE << "\n";
            return AttemptOutcome::Interrupted;
        }
        if (!installed)
            return report(error);
    }

    if (window)
        showProgress(*window, 100, "Installing the launcher and game", "Finishing");
    if (!installLauncherAndGame(packageFolder, options.installFolder, error))
        return report(error);
    // A player who chose the folder gets a menu entry; a script that named it did not
    // ask for one. A failure here costs only the entry, so it stays silent.
    if (assetsInstalledNow && !options.installFolderGiven) {
        [[maybe_unused]] const bool added =
            writeMenuEntry(userDataFolder(), options.installFolder, {ICON_SIZE, ICON_SIZE, iconPixels});
    }

    if (assetsInstalledNow) {
        if (window) {
            showInstallComplete(*window, options.installFolder.string(), !options.extractOnly);
        } else {
            std::cout << "Installed in: " << quotedPath(options.installFolder) << "\n";
            if (!options.extractOnly)
                std::cout << "The game will start now.\n";
        }
    }
    if (options.extractOnly)
        return AttemptOutcome::Done;

    std::filesystem::path gameProgram;
    if (!checkGameProgram(options.installFolder, gameProgram))
        return AttemptOutcome::Failed;
    window.reset();
    startGame(options.installFolder, gameProgram);
}

} // namespace gravik
