#include "launcher/install_sequence.h"

#include "base/interrupt.h"
#include "base/package_layout.h"
#include "base/run_log.h"
#include "base/text.h"
#include "convert/conversion_step.h"
#include "disc/assets.h"
#include "disc/disc_header.h"
#include "disc/disc_image.h"
#include "disc/identify.h"
#include "disc/installed_files.h"
#include "disc/verify.h"
#include "install/launcher_install.h"
#include "install/menu_entry.h"
#include "install/settings_file.h"
#include "launcher/conversion_progress.h"
#include "launcher/disc_console.h"
#include "launcher/game_start.h"
#include "launcher/install_progress.h"
#include "launcher/known_installations.h"
#include "launcher/last_image.h"
#include "launcher/locations.h"
#include "launcher/preflight.h"
#include "launcher/prepare_image.h"
#include "launcher/run_record.h"
#include "launcher/steam_task.h"
#include "launcher/support_report.h"
#include "launcher/text_installer.h"
#include "ui/dialogs.h"
#include "ui/front_end.h"
#include "ui/icon.h"

#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

namespace gravik {

namespace {

constexpr const char* TERMINAL_QUESTION_STATUS =
    "Answer the question in the terminal window: which language to play in";

// On a terminal the terminal asks, even with the window open; the window says so and
// stays served, and takes the question over once the player turns to it.
std::int32_t askLanguage(std::int32_t count, const std::vector<std::string>& names, InstallerWindowOwner& window)
{
    if (!stdinIsTerminal())
        return chooseLanguage(names);
    if (!window)
        return askLanguageText(count, names);
    askedInTerminal(*window, TERMINAL_QUESTION_STATUS);
    const std::optional<std::int32_t> answered =
        askLanguageTextUnless(count, names, [&window] { return window && playerTurnedToWindow(*window); });
    if (answered)
        return *answered;
    return chooseLanguageInWindow(*window, names);
}

// Asks for the language of a multi-language disc and records it. Nothing here
// ends the attempt: an unwritable settings file is silent.
void askAndRecordLanguage(const LaunchOptions& options, const DiscProfile& profile, InstallerWindowOwner& window)
{
    if (profile.languageCount <= 1)
        return;

    std::vector<std::string> names;
    for (std::string_view code : profile.languages)
        names.emplace_back(languageDisplayName(code));
    std::int32_t index = askLanguage(profile.languageCount, names, window);
    // A question cut short by a signal has no answer to record.
    if (interruptRequested())
        return;
    if (index < 0 || index >= profile.languageCount)
        index = 0;

    const auto position = static_cast<std::size_t>(index);
    if (writeSetting(options.installFolder, "language", std::string(profile.languages[position])))
        std::cout << "Language: " << names[position] << "  (change it in mobrik_settings.conf, key 'language')\n";
}

void chooseAndRecordLanguage(const LaunchOptions& options, const DiscImage& image, InstallerWindowOwner& window)
{
    DiscHeader header;
    std::string ignored;
    if (!readDiscHeader(image, header, ignored))
        return;
    if (const DiscProfile* profile = findDiscProfile(header))
        askAndRecordLanguage(options, *profile, window);
}

// A check that the command line skips with --skip-verify, offered in the window as
// a button instead: the message without the option's advice, and the warning that
// goes with the button.
struct SkipOffer {
    std::string message;
    std::string warning;
};

std::optional<SkipOffer> skipOfferFor(const std::string& error)
{
    if (error.ends_with(MISMATCH_SKIP_ADVICE))
        return SkipOffer{error.substr(0, error.size() - MISMATCH_SKIP_ADVICE.size()),
                         "Install anyway skips this check: a damaged copy may make the game fail."};
    if (error.ends_with(WRONG_SIZE_SKIP_ADVICE))
        return SkipOffer{error.substr(0, error.size() - WRONG_SIZE_SKIP_ADVICE.size()) +
                             " A trimmed image may still hold every file of the game.",
                         "Install anyway tries it unchecked: missing data may make the game fail."};
    return std::nullopt;
}

// The game program the disc needs must be in the package, and a lib already in the
// install folder must be ours: found now, not after the whole image was hashed and
// extracted, and before this run writes the markers that tell ours apart. A header
// that cannot be read or names no supported disc is left to the verification, which
// reports it.
bool checkPackageForDisc(const std::filesystem::path& packageFolder, const DiscImage& image,
                         const std::filesystem::path& installFolder, std::string& error)
{
    DiscHeader header;
    std::string ignored;
    if (!readDiscHeader(image, header, ignored))
        return true;
    const DiscProfile* profile = findDiscProfile(header);
    if (!profile)
        return true;
    const std::string_view game = profile->gameExecutable.empty() ? GAME_PROGRAM : profile->gameExecutable;
    return checkPackageHasGame(packageFolder, game, error) &&
           checkLibFolderIsOurs(packageFolder, game, installFolder, error);
}

// With the window, the check and the extraction run on a thread of their own and this
// one serves the window, which so shows a drive that stopped answering and can be
// closed meanwhile. Without it they run here, as the console needs nothing more.
bool checkAndExtract(LaunchOptions& options, DiscImage& image, InstallerWindowOwner& window,
                     InstallProgress& progress, std::string& error)
{
    if (window) {
        WorkGate gate;
        setWorkPause(*window, [&gate](bool paused) { gate.pause(paused); });
        struct Unpause {
            InstallerWindowOwner& window;
            ~Unpause()
            {
                if (window)
                    setWorkPause(*window, {});
            }
        } unpause{window};
        const WorkTick tick = [&gate] { gate.pass(); };
        const auto serve = [&window, &progress] {
            if (window)
                showProgressReading(*window, progress.reading(), progress.detail());
        };
        serve();
        if (!options.skipVerify &&
            !workWhileServing([&] { return verifyImage(image, error, {}, tick, progress.checkBytes()); }, serve))
            return false;
        const AssetsProgress assetsProgress = consoleAssetsProgress([&progress](unsigned, const std::string& text) {
            if (text == FINISHING_INSTALLATION_TEXT)
                progress.finishing(text);
            else
                progress.setDetail(text);
        });
        return workWhileServing(
            [&] {
                return installAssets(image, options.installFolder, error, assetsProgress, tick,
                                     progress.extractionBytes());
            },
            serve);
    }

    // On a terminal the time left follows each line, and is drawn anew between lines.
    const bool terminal = stdoutIsTerminal();
    const TimeLeftText timeLeft = [&progress] { return progress.reading().timeLeft; };
    if (!options.skipVerify) {
        ConsoleCheckLine console("Checking the image...");
        if (terminal)
            console.setTimeLeft(timeLeft);
        const WorkTick tick = [&console] { console.refresh(); };
        if (!verifyImage(image, error, console.progress(), tick, progress.checkBytes())) {
            console.failed();
            return false;
        }
        console.succeeded();
    }
    ConsoleProgressLine line(terminal ? timeLeft : TimeLeftText());
    const WorkTick tick = [&line] { line.refresh(); };
    const AssetsProgress assetsProgress = consoleAssetsProgress(
        [&progress](unsigned, const std::string& text) {
            if (text == FINISHING_INSTALLATION_TEXT)
                progress.finishing(text);
        },
        terminal ? &line : nullptr);
    return installAssets(image, options.installFolder, error, assetsProgress, tick, progress.extractionBytes());
}

// The steps of the full form up to the language question. The temporary ISO of a
// conversion lives only inside this call, so it is gone on every way out,
// before any error is shown.
bool installGameData(LaunchOptions& options, const std::filesystem::path& packageFolder,
                     InstallerWindowOwner& window, std::optional<InstallProgress>& progress, std::string& error)
{
    // What killed runs left is swept before the space checks, so that the room the
    // launcher itself held counts as free.
    sweepAbandonedExtractions(options.installFolder);
    sweepAbandonedConversions();

    // What the file is, from its first bytes, before anything long; its content, not
    // its name, decides whether it is converted.
    PrepareSteps steps;
    steps.beforeConversion = [&options, &window](const ImageProbe& probe, std::string& checkError) {
        // The tool found decides where the conversion goes, and so whose room counts.
        const WorkTick serveWindow = windowTick(window);
        lookUpDolphinTool(options, probe.format, findDolphinTool,
                          [&serveWindow] { return findFlatpakDolphinToolServing(serveWindow); });
        return checkInstallFolderWritable(options.installFolder, checkError) &&
               checkProgramsCanRun(options.installFolder, checkError) &&
               checkConversionSpace(probe.convertedSize, convertsThroughFlatpak(options, probe.format), checkError);
    };
    // Looked up before the conversion already; only the player may still be asked.
    // Everything below reads the one open plain image, so a path replaced meanwhile
    // changes nothing: what is installed is what was checked. The temporary ISO of a
    // conversion lives only inside this call.
    PreparedImage prepared;
    // Without the window the console is the front end, and shows a conversion at work.
    ConsoleConversionLine conversionLine([&prepared] { return prepared.iso.isoPath(); },
                                         [&prepared] { return prepared.probe.convertedSize; });
    WindowConversionProgress windowConversion(
        window, [&prepared] { return prepared.iso.isoPath(); }, [&prepared] { return prepared.probe.convertedSize; });
    const ConversionPrompts prompts = window ? withWindowProgress(windowConversionPrompts(window), windowConversion)
                                             : withConsoleLine(windowConversionPrompts(window), conversionLine);
    const bool imageReady = prepareImage(options, prompts, steps, prepared, error);
    conversionLine.finish(imageReady);
    windowConversion.finish(imageReady);
    recordLastImage(stateFolder(), prepared, imageReady ? std::string() : error);
    if (!imageReady)
        return false;
    DiscImage& image = prepared.image();
    if (!checkInstallFolderWritable(options.installFolder, error) ||
        !checkProgramsCanRun(options.installFolder, error) ||
        !checkPackageForDisc(packageFolder, image, options.installFolder, error) ||
        !checkInstallSpace(image, options.installFolder, error))
        return false;

    // One measure for the rest of the attempt, over the steps that will run.
    InstallProgress::Plan plan;
    plan.check = !options.skipVerify;
    plan.imageBytes = image.size();
    // An image read from a compressed container is decoded as it is read.
    plan.compressed = !image.concurrentReads();
    plan.finishingBytes = packageFilesSize(packageFolder);
    progress.emplace(plan);
    if (!checkAndExtract(options, image, window, *progress, error))
        return false;
    // The game data is in place; an interruption that came meanwhile ends the run here,
    // before a question whose answer would be thrown away. The next run finishes.
    if (interruptRequested())
        return false;

    chooseAndRecordLanguage(options, image, window);
    return true;
}

} // namespace

bool reportInstallError(InstallerWindowOwner& window, const std::string& message)
{
    if (window)
        return reportInstallErrorInWindow(*window, message);
    std::cerr << "Installation error: " << message << "\n";
    if (const std::string where = run_log::pathLine(); !where.empty())
        std::cerr << where << "\n";
    return false;
}

AttemptOutcome runInstallAttempt(LaunchOptions& options, const std::filesystem::path& packageFolder,
                                 InstallerWindowOwner& window, AttemptForm form, SetupKind setup)
{
    // Only while the install writes: elsewhere (a box waiting for the player, the game)
    // the signals end the launcher as usual, and there is nothing to clean up.
    std::optional<InterruptScope> interruptible;
    interruptible.emplace();
    // The image as the player chose it: a conversion points the options at its
    // temporary ISO, which is gone once the attempt ends.
    const std::filesystem::path chosenImage = options.discImage;
    auto report = [&window, &interruptible, &options, &chosenImage](const std::string& message) {
        interruptible.reset();
        if (window)
            setReportWriter(*window, windowReportWriter(options));
        const std::optional<SkipOffer> offer = window && !options.skipVerify ? skipOfferFor(message) : std::nullopt;
        if (!offer)
            return reportInstallError(window, message) ? AttemptOutcome::BackToSetup : AttemptOutcome::Failed;
        switch (showInstallErrorOffering(*window, offer->message, offer->warning)) {
        case InstallErrorAnswer::InstallAnyway:
            options.discImage = chosenImage;
            options.skipVerify = true;
            return AttemptOutcome::InstallAnyway;
        case InstallErrorAnswer::BackToSetup:
            return AttemptOutcome::BackToSetup;
        case InstallErrorAnswer::Close:
            break;
        }
        return AttemptOutcome::Failed;
    };
    auto interrupted = [&interruptible]() {
        interruptible.reset();
        std::cerr << INTERRUPTED_MESSAGE << "\n";
        return AttemptOutcome::Interrupted;
    };

    run_log::line(std::string("install attempt: ") + (form == AttemptForm::Full ? "full" : "finishing only") +
                  (setup == SetupKind::Interactive ? ", folder chosen by the player" : ", folder given or its own") +
                  (window ? ", in the window" : ", without the window") +
                  (options.skipVerify ? ", image check skipped" : "") + (options.extractOnly ? ", extract only" : ""));
    if (form == AttemptForm::Full)
        run_log::line("disc image: " + quotedPath(chosenImage));
    logFolderFacts("install folder", options.installFolder);

    // Noted before anything is written: markers this run writes vouch for no lib.
    const MarkerAge markers = gameDataMarkerAge(options.installFolder);

    // What killed repairs left in an existing installation's game data, whichever form
    // this attempt takes.
    sweepAbandonedRepairCopies(options.installFolder, printRemovedLeftover);

    const bool assetsInstalledNow = form == AttemptForm::Full;
    const bool interactive = setup == SetupKind::Interactive;
    std::string error;
    std::optional<InstallProgress> progress;
    if (form == AttemptForm::Full) {
        const bool installed = installGameData(options, packageFolder, window, progress, error);
        if (interruptRequested())
            return interrupted();
        if (!installed)
            return report(error);
    } else {
        // A run killed after its game data moved into place may have left its converted
        // disc behind; no later full install may come to sweep it.
        sweepAbandonedConversions();
        // A setup pass that ends with the game data in place asks what an interrupted
        // one left unasked.
        if (interactive && !hasSetting(options.installFolder, "language")) {
            if (const DiscProfile* profile = installedDiscProfile(options.installFolder))
                askAndRecordLanguage(options, *profile, window);
        }
    }

    const std::string finishingDetail = "Installing the launcher and game";
    if (progress)
        progress->finishing(finishingDetail);
    if (window && progress)
        showProgressReading(*window, progress->reading(), finishingDetail);
    else if (window)
        showProgress(*window, 100, finishingDetail, "Finishing");
    const bool finished = !interruptRequested() && installLauncherAndGame(packageFolder, options.installFolder, error, markers);
    if (finished && progress)
        progress->done();
    if (interruptRequested())
        return interrupted();
    if (!finished)
        return report(error);
    // A player who chose the folder gets a menu entry; a script that named it did not
    // ask for one. A failure here costs only the entry, so it stays silent.
    // The list of where installs went is for the same player, who may later run the
    // maintenance commands from elsewhere; losing it costs only that.
    const bool inMenu =
        interactive && writeMenuEntry(userDataFolder(), options.installFolder, {ICON_SIZE, ICON_SIZE, iconPixels});
    if (interactive) {
        [[maybe_unused]] const bool remembered = rememberInstallation(stateFolder(), options.installFolder);
    }
    interruptible.reset();
    // Nothing is left to clean up: from here a signal ends the run at once, also while
    // the completion box waits, instead of starting the game once it is dismissed.
    const DefaultInterruptScope endOnSignal;

    if (assetsInstalledNow) {
        if (window) {
            showInstallComplete(*window, options.installFolder.string(), !options.extractOnly, inMenu);
        } else {
            std::cout << "Installed in: " << quotedPath(options.installFolder) << "\n";
            if (!options.extractOnly)
                std::cout << "The game will start now.\n";
        }
    }
    // A player who chose the folder is offered Steam's library too; a script asks
    // for it with --add-to-steam.
    if (interactive)
        offerSteamAfterInstall(options.installFolder, window);
    if (options.extractOnly)
        return AttemptOutcome::Done;

    std::filesystem::path gameProgram;
    if (!checkGameProgram(options.installFolder, gameProgram))
        return AttemptOutcome::Failed;
    window.reset();
    startGame(options.installFolder, gameProgram);
}

} // namespace gravik
