/*
 * Adds the game's shortcut to each signed-in Steam account under the home folder, or removes it,
 * either from the command line, after an install or after an uninstall, and prints where it is
 * held. Every change goes through changeSteamShortcuts, which finds the accounts, closes a running
 * Steam once asked, changes each account and starts Steam again if it closed it. How to ask, tell
 * and warn comes in a SteamTalk. consoleTalk fills it for --yes, a terminal or a dialog program,
 * and offerSteamAfterInstall fills it for the installer window, gathering all messages into one
 * box.
 */
#include "launcher/steam_task.h"

#include "base/desktop_id.h"
#include "base/package_layout.h"
#include "base/text.h"
#include "disc/assets.h"
#include "install/menu_entry.h"
#include "launcher/locations.h"
#include "launcher/maintenance.h"
#include "launcher/maintenance_tasks.h"
#include "launcher/text_installer.h"
#include "ui/dialogs.h"
#include "ui/window_chooser.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace gravik {

namespace fs = std::filesystem;

namespace {

constexpr const char* OFFER_TITLE = "Add Mobrik to Steam";

std::string closeQuestion(SteamAction action)
{
    return action == SteamAction::Add ? "Steam must close for a moment to add Mobrik. Close Steam now?"
                                      : "Steam must close for a moment to remove Mobrik. Close Steam now?";
}

// The command that does it later, with the installed launcher.
std::string laterCommand(SteamAction action, const fs::path& installFolder)
{
    // Indented by two spaces and ending in a line feed, so it can follow a warning's last line.
    return "  " + quotedPath(installFolder / LAUNCHER_PROGRAM) +
           (action == SteamAction::Add ? " --add-to-steam" : " --remove-from-steam") + " --install-dir " +
           quotedPath(installFolder) + "\n";
}

std::string accountName(const SteamAccount& account)
{
    return "account " + account.id + " (" + quotedPath(account.steam) + ")";
}

// The artwork the package brings; an installed launcher finds it in its own folder.
fs::path artworkFolder(const fs::path& installFolder)
{
    std::error_code ec;
    // The package's own artwork is preferred; an empty path comes back when neither folder exists.
    for (const fs::path& folder : {packageFolder() / "artwork", installFolder / "artwork"}) {
        if (fs::is_directory(folder, ec))
            return folder;
    }
    return {};
}

bool answeredYes(const std::string& answer)
{
    // Case is ignored, so "Y" and "YES" count; anything else, empty included, is a no.
    const std::string lower = asciiLower(answer);
    return lower == "y" || lower == "yes";
}

// A script's run: --yes answers, else the terminal, else a dialog program; nobody
// else may close the player's Steam.
SteamTalk consoleTalk(bool assumeYes)
{
    SteamTalk talk;
    // When none of the three applies, ask stays empty. changeSteamShortcuts takes that as a no, so
    // Steam is not closed.
    if (assumeYes) {
        talk.ask = [](const std::string&) { return true; };
    } else if (stdinIsTerminal()) {
        talk.ask = [](const std::string& question) { return answeredYes(promptLine(question + " [y/N] ")); };
    } else if (dialogProgramAvailable()) {
        talk.ask = [](const std::string& question) { return askYesNoInDialog("Steam", question, "Close Steam"); };
    }
    talk.tell = [](const std::string& line) { std::cout << line << "\n"; };
    talk.warn = [](const std::string& line) { std::cerr << line << "\n"; };
    return talk;
}

int runSteamTask(SteamAction action, const LaunchOptions& options)
{
    const fs::path folder = maintenanceFolder(options);
    std::error_code ec;
    // Only adding needs a complete installation. Removing goes on whatever is left in the folder.
    if (action == SteamAction::Add &&
        (!hasInstalledAssets(folder) || !fs::is_regular_file(folder / LAUNCHER_PROGRAM, ec))) {
        std::cerr << "There is no complete installation of Mobrik in " << quotedPath(folder)
                  << "; nothing was added to Steam. Install it with:\n"
                  << installCommand(folder);
        return 1;
    }
    SteamShortcut shortcut;
    std::string error;
    if (!steamShortcutFor(folder, shortcut, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    return changeSteamShortcuts(action, shortcut, steamHome(), artworkFolder(folder), folder,
                                consoleTalk(options.assumeYes))
               ? 0
               : 1;
}

} // namespace

fs::path steamHome()
{
    const char* home = std::getenv("HOME");
    // An unset or relative HOME gives an empty path rather than a home relative to the working
    // folder.
    if (!home || !fs::path(home).is_absolute())
        return {};
    return home;
}

bool steamShortcutFor(const fs::path& installFolder, SteamShortcut& shortcut, std::string& error)
{
    fs::path icon;
    const fs::path data = userDataFolder();
    std::error_code ec;
    if (!data.empty()) {
        icon = data / "icons" / "hicolor" / "64x64" / "apps" / (std::string(DESKTOP_ID) + ".png");
        // The icon is optional: when no such file exists, an empty path goes to makeSteamShortcut.
        if (!fs::is_regular_file(icon, ec))
            icon.clear();
    }
    return makeSteamShortcut(installFolder, icon, shortcut, error);
}

bool changeSteamShortcuts(SteamAction action, const SteamShortcut& shortcut, const fs::path& home,
                          const fs::path& artwork, const fs::path& installFolder, const SteamTalk& talk)
{
    const std::vector<SteamAccount> accounts = steamAccounts(home);
    if (accounts.empty()) {
        if (action == SteamAction::Add)
            talk.warn("No Steam installation with a signed-in account was found; nothing was added to Steam.");
        else
            talk.tell("No Steam installation with a signed-in account was found; there is nothing to remove.");
        // With no account, adding fails, while removing has nothing to do and succeeds.
        return action == SteamAction::Remove;
    }
    // Checked before Steam is looked at, so a removal with nothing to remove never asks to close
    // Steam.
    if (action == SteamAction::Remove &&
        std::none_of(accounts.begin(), accounts.end(),
                     [&](const SteamAccount& account) { return accountHoldsShortcut(account, shortcut.appId); })) {
        talk.tell("No Steam account holds Mobrik; there is nothing to remove.");
        return true;
    }

    // Steam writes its own list over the file while it runs, so it must be closed first.
    const std::optional<RunningSteam> running = runningSteam(home);
    // Steam is closed only when it runs; each account is then changed while Steam is stopped.
    if (running) {
        if (gamescopeSession()) {
            talk.warn("Steam runs the game mode and cannot be closed from inside it, so nothing was changed in "
                      "Steam. Switch to the desktop mode (Steam menu, Power, Switch to Desktop), close Steam there "
                      "and run:\n" +
                      laterCommand(action, installFolder));
            return false;
        }
        // An empty ask counts as a no, the same as a refusal.
        if (!talk.ask || !talk.ask(closeQuestion(action))) {
            talk.warn("Steam was left running, so nothing was changed in Steam. To do it later, run:\n" +
                      laterCommand(action, installFolder));
            return false;
        }
        std::string error;
        // closeLimit and wait are passed through; the installer window sets wait.serve so it keeps
        // responding while Steam closes.
        if (!closeSteam(*running, talk.closeLimit, talk.wait, error)) {
            talk.warn(error);
            return false;
        }
    }

    bool allDone = true;
    // A failing account is warned about and skipped. The others are still changed, and the result
    // is false.
    for (const SteamAccount& account : accounts) {
        AccountChange change = AccountChange::Unchanged;
        std::string error;
        const bool done = action == SteamAction::Add ? addSteamShortcut(account, shortcut, artwork, change, error)
                                                     : removeSteamShortcut(account, shortcut.appId, change, error);
        if (!done) {
            talk.warn(error);
            allDone = false;
            continue;
        }
        switch (change) {
        case AccountChange::Added:
            talk.tell("Added Mobrik to Steam for " + accountName(account) + ".");
            break;
        case AccountChange::Updated:
            talk.tell("Updated Mobrik in Steam for " + accountName(account) + ".");
            break;
        case AccountChange::Removed:
            talk.tell("Removed Mobrik from Steam for " + accountName(account) + ".");
            break;
        case AccountChange::Unchanged:
            break;
        }
    }
    // Steam is started again only when this call closed it; every path that failed to close it has
    // already returned.
    if (running)
        startSteam(*running);
    else if (action == SteamAction::Add && allDone)
        talk.tell("Steam shows it the next time it starts.");
    return allDone;
}

int runAddToSteam(const LaunchOptions& options)
{
    return runSteamTask(SteamAction::Add, options);
}

int runRemoveFromSteam(const LaunchOptions& options)
{
    return runSteamTask(SteamAction::Remove, options);
}

void offerSteamAfterInstall(const fs::path& installFolder, InstallerWindowOwner& window)
{
    // Without a window and without a terminal there is no way to ask, so nothing is offered.
    if (!window && !stdinIsTerminal())
        return;
    const fs::path home = steamHome();
    const std::vector<SteamAccount> accounts = steamAccounts(home);
    SteamShortcut shortcut;
    std::string ignored;
    // Any error is dropped and nothing is offered.
    if (accounts.empty() || !steamShortcutFor(installFolder, shortcut, ignored))
        return;
    const auto lacking = std::count_if(accounts.begin(), accounts.end(), [&](const SteamAccount& account) {
        return !accountHoldsShortcut(account, shortcut.appId);
    });
    // Every account already holds the shortcut, so there is no offer.
    if (lacking == 0)
        return;

    // E.g. two accounts read "each of the 2 Steam accounts here".
    const std::string offer = "Add Mobrik to Steam?\n\nIt then shows in the library of " +
                              std::string(accounts.size() == 1 ? "your Steam account"
                                                               : "each of the " + std::to_string(accounts.size()) +
                                                                     " Steam accounts here") +
                              ", also in game mode.";
    // In game mode Steam runs and cannot be closed from inside: the player learns the
    // way from the desktop mode rather than a question whose yes cannot be done.
    const bool cannotClose = gamescopeSession() && runningSteam(home).has_value();
    if (!window) {
        // When Steam cannot be closed, the question is skipped and changeSteamShortcuts runs at
        // once, only to warn with the steps through desktop mode.
        if (!cannotClose && !askYesNoText("Add Mobrik to Steam? [y/N] "))
            return;
        changeSteamShortcuts(SteamAction::Add, shortcut, home, artworkFolder(installFolder), installFolder,
                             consoleTalk(false));
        return;
    }

    InstallerWindow& shown = *window;
    if (!cannotClose && !askInWindow(shown, OFFER_TITLE, offer, "Not now", "Add to Steam"))
        return;
    // What happened goes into one box at the end.
    std::string report;
    SteamTalk talk;
    talk.ask = [&shown](const std::string& question) {
        return askInWindow(shown, OFFER_TITLE, question, "Not now", "Close Steam");
    };
    // Both tell and warn append to one report, with lines joined by line feeds, so it can be shown
    // once at the end.
    talk.tell = talk.warn = [&report](const std::string& line) { report += (report.empty() ? "" : "\n") + line; };
    talk.wait.serve = [&shown] { keepInstallerWindowResponsive(shown); };
    changeSteamShortcuts(SteamAction::Add, shortcut, home, artworkFolder(installFolder), installFolder, talk);
    std::cout << report << "\n";
    tellInWindow(shown, OFFER_TITLE, report);
}

void removeSteamShortcutsAfterUninstall(const SteamShortcut& shortcut, const fs::path& folder, bool assumeYes)
{
    const fs::path home = steamHome();
    const std::vector<SteamAccount> accounts = steamAccounts(home);
    // Acts only when some account holds the shortcut, so an uninstall without one never touches
    // Steam.
    if (std::none_of(accounts.begin(), accounts.end(),
                     [&](const SteamAccount& account) { return accountHoldsShortcut(account, shortcut.appId); }))
        return;
    // No artwork folder is needed to remove.
    changeSteamShortcuts(SteamAction::Remove, shortcut, home, {}, folder, consoleTalk(assumeYes));
}

void printSteamWhere(std::ostream& out, const fs::path& installFolder)
{
    const std::vector<SteamAccount> accounts = steamAccounts(steamHome());
    if (accounts.empty()) {
        out << "Steam: no installation with a signed-in account found\n";
        return;
    }
    SteamShortcut shortcut;
    std::string error;
    if (!steamShortcutFor(installFolder, shortcut, error)) {
        out << "Steam shortcut: none (" << error << ")\n";
        return;
    }
    bool any = false;
    for (const SteamAccount& account : accounts) {
        if (!accountHoldsShortcut(account, shortcut.appId))
            continue;
        out << "Steam shortcut: " << accountName(account) << ", id " << shortcut.appId << "\n";
        any = true;
    }
    if (!any)
        out << "Steam shortcut: in none of the " << accounts.size() << " accounts (add it with --add-to-steam)\n";
}

} // namespace gravik
