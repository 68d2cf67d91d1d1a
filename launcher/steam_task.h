#pragma once

// The game in Steam's library: the offer after an interactive install, the
// --add-to-steam and --remove-from-steam runs, and what --uninstall and --where do
// about it. The file work is install/steam_shortcuts.h; here are the questions, the
// closing of a running Steam and the messages.

#include "base/process.h"
#include "install/steam_shortcuts.h"
#include "ui/installer_window.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace gravik {

inline constexpr std::chrono::seconds STEAM_CLOSE_LIMIT{60};

// How a change of Steam's shortcuts talks to the player: a question (none when
// nobody can answer), what went well, what did not, and what to keep alive while
// Steam closes.
struct SteamTalk {
    std::function<bool(const std::string& question)> ask;
    std::function<void(const std::string& line)> tell;
    std::function<void(const std::string& line)> warn;
    WaitService wait;
    std::chrono::milliseconds closeLimit = STEAM_CLOSE_LIMIT;
};

enum class SteamAction { Add, Remove };

// Adds or removes our shortcut in every account under `home`, closing a running
// Steam first when the player agrees and starting it again afterwards. True when
// every account holds (or no longer holds) the shortcut.
bool changeSteamShortcuts(SteamAction action, const SteamShortcut& shortcut, const std::filesystem::path& home,
                          const std::filesystem::path& artworkFolder, const std::filesystem::path& installFolder,
                          const SteamTalk& talk);

// The home folder that holds the player's Steam; empty when HOME is not absolute.
std::filesystem::path steamHome();

// Our shortcut for an installation, with the menu icon when there is one.
[[nodiscard]] bool steamShortcutFor(const std::filesystem::path& installFolder, SteamShortcut& shortcut,
                                    std::string& error);

// After an interactive install: offers to add the game to Steam when Steam is found
// and an account lacks it, in the window when there is one, else on the terminal.
void offerSteamAfterInstall(const std::filesystem::path& installFolder, InstallerWindowOwner& window);

// For --uninstall: takes our shortcut out of every account that holds it (computed
// before the folder went); silent when none does.
void removeSteamShortcutsAfterUninstall(const SteamShortcut& shortcut, const std::filesystem::path& folder,
                                        bool assumeYes);

// For --where: the Steam accounts that hold our shortcut.
void printSteamWhere(std::ostream& out, const std::filesystem::path& installFolder);

} // namespace gravik
