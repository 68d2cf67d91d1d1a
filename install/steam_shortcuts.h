#pragma once

// The game as a non-Steam shortcut in Steam's library: Steam's binary key-value
// shortcuts file read, checked and written back with only our entry changed, the
// accounts of every Steam installation of the player, the artwork by our id, and
// the running client that must be closed while the file changes.

#include "base/process.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gravik {

inline constexpr std::string_view STEAM_SHORTCUT_NAME = "Mobrik";
// Our entry carries this tag beside our id: an entry is ours only with both.
inline constexpr std::string_view STEAM_SHORTCUT_TAG = "gravik-launcher";
inline constexpr std::string_view STEAM_BACKUP_SUFFIX = ".gravik-backup";

// Our shortcut's fields as Steam stores them: the paths between double quotes.
struct SteamShortcut {
    std::string exe;
    std::string startDir;
    std::string icon;
    std::uint32_t appId = 0;
};

// The CRC-32 of the quoted target followed by the name, with the top bit set: the id
// shortcut tools give an entry, so that its artwork's names are known in advance.
std::uint32_t steamShortcutId(std::string_view exe, std::string_view name);

// Our shortcut for the installation in installFolder (its starter script, the folder,
// the icon when one is given); false when a path cannot be stored between quotes.
[[nodiscard]] bool makeSteamShortcut(const std::filesystem::path& installFolder, const std::filesystem::path& icon,
                                     SteamShortcut& shortcut, std::string& error);

// A shortcuts file as read: its bytes and where each entry lies in them.
struct ShortcutsFile {
    struct Entry {
        std::string key;
        std::size_t begin = 0; // the entry's type byte
        std::size_t end = 0;   // one past its end byte
        std::optional<std::uint32_t> appId;
        std::vector<std::string> tags;
        std::optional<std::uint32_t> lastPlayTime;
    };
    std::string bytes;
    std::vector<Entry> entries;
    std::size_t entriesEnd = 0; // the end byte of the shortcuts map
};

// Checks the whole file and finds its entries; false for a damaged file or one of a
// kind we do not know (another root, a type byte other than map, text or 32-bit
// integer, anything after the end).
[[nodiscard]] bool parseShortcuts(std::string bytes, ShortcutsFile& file);
bool isOurShortcut(const ShortcutsFile::Entry& entry, std::uint32_t appId);
// The file with our entry in place of the old one (its key and last play time kept),
// or added after the others; every other byte stays.
std::string withOurShortcut(const ShortcutsFile& file, const SteamShortcut& shortcut);
// The file without our entries; the others keep their bytes (and keys).
std::string withoutOurShortcut(const ShortcutsFile& file, std::uint32_t appId);
// A new file holding only our entry.
std::string shortcutsWithOnly(const SteamShortcut& shortcut);

// One signed-in account of one Steam installation.
struct SteamAccount {
    std::filesystem::path steam;  // the installation, links resolved
    std::string id;               // the account's folder name under userdata
    std::filesystem::path config; // userdata/<id>/config
    std::filesystem::path shortcuts() const { return config / "shortcuts.vdf"; }
};

// The native, Debian and Flatpak installations under `home`, each counted once.
std::vector<std::filesystem::path> steamInstallations(const std::filesystem::path& home);
// Every account with a config folder, of every installation.
std::vector<SteamAccount> steamAccounts(const std::filesystem::path& home);

enum class AccountChange { Added, Updated, Removed, Unchanged };

// Adds our shortcut to the account's file, or updates ours in place; copies the
// artwork found in artworkFolder into config/grid under our id. A damaged or unknown
// file is left untouched. The file is written through a replacement file, after its
// old content went to shortcuts.vdf.gravik-backup.
[[nodiscard]] bool addSteamShortcut(const SteamAccount& account, const SteamShortcut& shortcut,
                                    const std::filesystem::path& artworkFolder, AccountChange& change,
                                    std::string& error);
// Removes our entry and its artwork; Unchanged when the account holds none.
[[nodiscard]] bool removeSteamShortcut(const SteamAccount& account, std::uint32_t appId, AccountChange& change,
                                       std::string& error);
// Whether the account's file holds our entry; false for a file that cannot be read.
bool accountHoldsShortcut(const SteamAccount& account, std::uint32_t appId);

// The Steam client that runs now, as its pid file and a live process of that pid say.
struct RunningSteam {
    pid_t pid = 0;
    bool flatpak = false;
};
std::optional<RunningSteam> runningSteam(const std::filesystem::path& home);

// Asks the client to exit through its own command and waits for it, serving `wait`;
// false when it has not ended within `limit`.
[[nodiscard]] bool closeSteam(const RunningSteam& steam, std::chrono::milliseconds limit, const WaitService& wait,
                              std::string& error);
// Starts the client again, on its own (it outlives the launcher).
void startSteam(const RunningSteam& steam);

} // namespace gravik
