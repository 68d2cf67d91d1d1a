/*
 * Adds, updates or removes the game's shortcut in the binary shortcuts file of each Steam account
 * found under a home folder, and copies or removes its artwork in config/grid. Parsing records for
 * each entry only its byte range, appid, LastPlayTime and tags; rewriting splices new bytes
 * between those ranges, so every other entry is copied byte for byte. A changed file is written
 * after its old content has gone to one backup, both through ReplacementFile. Separate helpers
 * find a running client from its pid file, ask it to shut down and wait, and start it again
 * detached.
 */
#include "install/steam_shortcuts.h"

#include "base/error.h"
#include "base/fd_io.h"
#include "base/package_layout.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "install/replacement_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>

namespace gravik {

namespace fs = std::filesystem;

namespace {

// Type bytes of the binary key-value format: each item starts with one, and a map's items run
// until a TYPE_END byte.
constexpr char TYPE_MAP = 0x00;
constexpr char TYPE_TEXT = 0x01;
constexpr char TYPE_INT32 = 0x02;
constexpr char TYPE_END = 0x08;
// Real files hold a few hundred entries of a few hundred bytes; a larger one is not a
// shortcuts file we dare rewrite.
constexpr std::size_t MAX_SHORTCUTS_BYTES = 16 * 1024 * 1024;
// Artwork files larger than this are skipped by copyArtwork.
constexpr std::size_t MAX_ARTWORK_BYTES = 64 * 1024 * 1024;
// Entries nest a map of tags; anything this deep is not a shortcuts file.
constexpr int MAX_DEPTH = 16;
// closeSteam sleeps this long between checks, or less when the WaitService asks for a shorter
// interval.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(50);

// The artwork files of the package's artwork folder and the suffix Steam gives each
// after the id in config/grid.
struct ArtworkRole {
    // Base name in the artwork folder, tried with each of ARTWORK_EXTENSIONS.
    const char* source;
    // Goes after the app id: for id 3000000000 a portrait .png becomes grid/3000000000p.png and a
    // capsule .png grid/3000000000.png.
    const char* suffix;
};
constexpr ArtworkRole ARTWORK_ROLES[] = {
    {"portrait", "p"}, {"capsule", ""}, {"hero", "_hero"}, {"logo", "_logo"}, {"icon", "_icon"},
};
// Tried in this order; copyArtwork keeps the first that copies, so a .png of a role shadows its
// .jpg.
constexpr const char* ARTWORK_EXTENSIONS[] = {".png", ".jpg"};

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// Reads a NUL-ended text at pos; false when the NUL is missing.
bool readText(std::string_view bytes, std::size_t& pos, std::string_view& text)
{
    // For bytes "ab\0c" and pos 0, text becomes "ab" and pos 3, the start of the next field.
    const std::size_t end = bytes.find('\0', pos);
    if (end == std::string_view::npos)
        return false;
    text = bytes.substr(pos, end - pos);
    pos = end + 1;
    return true;
}

// Little-endian: the bytes 01 02 00 00 give 513. The caller must have checked that four bytes
// remain.
std::uint32_t readLe32(std::string_view bytes, std::size_t pos)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[pos + static_cast<std::size_t>(i)]);
    return value;
}

// Keys count as equal after asciiLower, so "AppID" matches "appid".
bool sameKey(std::string_view key, std::string_view name)
{
    return asciiLower(key) == asciiLower(name);
}

// One item of the shortcuts map, from its type byte on; fills the entry's fields
// from a map. The walk counts its depth instead of recursing.
bool readItem(std::string_view bytes, std::size_t& pos, ShortcutsFile::Entry& entry)
{
    // Not bounds-checked here: parseShortcuts tests pos against the size before each entry.
    const char type = bytes[pos++];
    std::string_view key;
    if (!readText(bytes, pos, key))
        return false;
    // Kept so that a rewrite of this entry reuses its key and nextKey can see every index in use.
    entry.key = std::string(key);
    // A text or integer directly in the shortcuts map is stepped over and stays in the raw bytes;
    // only a map yields fields.
    if (type == TYPE_TEXT)
        return readText(bytes, pos, key);
    if (type == TYPE_INT32) {
        // Written as a subtraction so it cannot overflow; pos is at most the size, since readText
        // left it just past a NUL.
        if (bytes.size() - pos < 4)
            return false;
        pos += 4;
        return true;
    }
    if (type != TYPE_MAP)
        return false;

    // depth counts open maps: 1 is the entry itself, 2 a map inside it such as tags; each TYPE_END
    // closes one, and the entry ends at depth 0.
    int depth = 1;
    bool inTags = false;
    while (depth > 0) {
        if (pos >= bytes.size())
            return false;
        const char itemType = bytes[pos++];
        if (itemType == TYPE_END) {
            --depth;
            // Cleared on every TYPE_END, including one that closes a map nested deeper inside
            // tags.
            inTags = false;
            continue;
        }
        std::string_view itemKey;
        if (!readText(bytes, pos, itemKey))
            return false;
        switch (itemType) {
        case TYPE_MAP:
            if (++depth > MAX_DEPTH)
                return false;
            // Only a map named tags directly inside the entry collects tags; opening any other
            // map, at any depth, switches collecting off.
            inTags = depth == 2 && sameKey(itemKey, "tags");
            break;
        case TYPE_TEXT: {
            std::string_view value;
            if (!readText(bytes, pos, value))
                return false;
            // Copied out, since the view points into bytes that parseShortcuts later moves.
            if (inTags)
                entry.tags.emplace_back(value);
            break;
        }
        case TYPE_INT32:
            if (bytes.size() - pos < 4)
                return false;
            // Only integers of the entry itself count; an appid inside a nested map is passed over
            // like any other.
            if (depth == 1 && sameKey(itemKey, "appid"))
                entry.appId = readLe32(bytes, pos);
            else if (depth == 1 && sameKey(itemKey, "LastPlayTime"))
                entry.lastPlayTime = readLe32(bytes, pos);
            // Every integer advances four bytes, read or not.
            pos += 4;
            break;
        default:
            return false;
        }
    }
    return true;
}

// The layout readItem expects for text: type byte, NUL-ended key, NUL-ended value.
void putText(std::string& out, std::string_view key, std::string_view value)
{
    out += TYPE_TEXT;
    out += key;
    out += '\0';
    out += value;
    out += '\0';
}

// Least significant byte first, matching readLe32: 513 is written as 01 02 00 00.
void putInt(std::string& out, std::string_view key, std::uint32_t value)
{
    out += TYPE_INT32;
    out += key;
    out += '\0';
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Our entry with the fields in the order and case Steam writes them today.
std::string encodeEntry(std::string_view key, const SteamShortcut& shortcut, std::uint32_t lastPlayTime)
{
    std::string out;
    out += TYPE_MAP;
    out += key;
    out += '\0';
    putInt(out, "appid", shortcut.appId);
    putText(out, "AppName", STEAM_SHORTCUT_NAME);
    putText(out, "Exe", shortcut.exe);
    putText(out, "StartDir", shortcut.startDir);
    putText(out, "icon", shortcut.icon);
    putText(out, "ShortcutPath", "");
    putText(out, "LaunchOptions", "");
    putInt(out, "IsHidden", 0);
    putInt(out, "AllowDesktopConfig", 1);
    putInt(out, "AllowOverlay", 1);
    putInt(out, "OpenVR", 0);
    putInt(out, "Devkit", 0);
    putText(out, "DevkitGameID", "");
    putInt(out, "DevkitOverrideAppID", 0);
    // The time read from the entry being replaced, or 0 for a new one.
    putInt(out, "LastPlayTime", lastPlayTime);
    putText(out, "FlatpakAppID", "");
    // The tags map holds our tag under key "0", which isOurShortcut looks for; the first TYPE_END
    // closes tags, the second the entry.
    out += TYPE_MAP;
    out += "tags";
    out += '\0';
    putText(out, "0", STEAM_SHORTCUT_TAG);
    out += TYPE_END;
    out += TYPE_END;
    return out;
}

// The key after the highest index in use, so that no other entry's key changes.
std::string nextKey(const ShortcutsFile& file)
{
    std::uint64_t next = 0;
    for (const ShortcutsFile::Entry& entry : file.entries) {
        std::uint64_t index = 0;
        const char* first = entry.key.data();
        const char* last = first + entry.key.size();
        const auto [end, ec] = std::from_chars(first, last, index);
        // Keys that are not wholly decimal are ignored; the UINT32_MAX bound keeps index + 1 in
        // range. Keys "0", "1", "5" give 6.
        if (ec == std::errc() && end == last && index < UINT32_MAX && index + 1 > next)
            next = index + 1;
    }
    // The entry count is a floor: keys "a" and "b" give "2", and keys "0" and "0" give "2" too.
    return std::to_string(std::max<std::uint64_t>(next, file.entries.size()));
}

enum class ReadResult { Read, Missing, Failed };

// O_NOFOLLOW makes a symbolic link at the name fail instead of being read through; O_NONBLOCK
// keeps a FIFO from blocking the open, and fstat then refuses it.
ReadResult readFile(const fs::path& path, std::string& content, mode_t& mode, std::string& error)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT)
            return ReadResult::Missing;
        fail(error, "Could not read the Steam shortcuts file " + quotedPath(path), lastError());
        return ReadResult::Failed;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        fail(error, "The Steam shortcuts file " + quotedPath(path) + " is not a regular file; it was left untouched.");
        return ReadResult::Failed;
    }
    // Set only for a regular file, so on Missing the caller's default mode stands.
    mode = info.st_mode & 07777;
    if (const std::error_code ec = readToEnd(fd.get(), content, MAX_SHORTCUTS_BYTES)) {
        fail(error, "Could not read the Steam shortcuts file " + quotedPath(path), ec);
        return ReadResult::Failed;
    }
    return ReadResult::Read;
}

std::string damagedMessage(const fs::path& path)
{
    return "The Steam shortcuts file " + quotedPath(path) +
           " is damaged or of a kind this launcher does not know; it was left untouched.";
}

// replaceWith ignores the result: the new content is already in place when this runs.
bool syncFolder(const fs::path& folder)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

// The first failing step ends it with its error; an uncommitted ReplacementFile unlinks its
// temporary file when it goes out of scope.
bool replaceWith(const fs::path& path, std::string_view content, mode_t mode, std::string& error)
{
    ReplacementFile file;
    if (const std::error_code ec = file.open(path); ec)
        return fail(error, "Could not write " + quotedPath(path), ec);
    if (const std::error_code ec = file.setMode(mode); ec)
        return fail(error, "Could not write " + quotedPath(path), ec);
    if (const std::error_code ec = file.write(content.data(), content.size()); ec)
        return fail(error, "Could not write " + quotedPath(path), ec);
    if (const std::error_code ec = file.commit(); ec)
        return fail(error, "Could not write " + quotedPath(path), ec);
    syncFolder(path.parent_path());
    return true;
}

// The umask can only be read by setting it, so it is set to 0 and put straight back; with umask
// 022 the result is 0644.
mode_t defaultMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The old content goes to the one backup, then the new content over the file.
bool writeShortcuts(const fs::path& path, const std::string* old, std::string_view content, mode_t mode,
                    std::string& error)
{
    // No old file means no backup. A failing backup returns before the shortcuts file itself is
    // touched, and the backup takes the file's mode.
    if (old) {
        fs::path backup = path;
        backup += STEAM_BACKUP_SUFFIX;
        if (!replaceWith(backup, *old, mode, error))
            return false;
    }
    return replaceWith(path, content, mode, error);
}

fs::path artworkName(const SteamAccount& account, std::uint32_t appId, const ArtworkRole& role, const char* extension)
{
    return account.config / "grid" / (std::to_string(appId) + role.suffix + extension);
}

// Copies each artwork file the folder holds into config/grid under our id. Artwork is
// a nicety: a file that cannot be copied is skipped.
void copyArtwork(const SteamAccount& account, std::uint32_t appId, const fs::path& artworkFolder)
{
    // An empty folder means there is no artwork to copy.
    if (artworkFolder.empty())
        return;
    for (const ArtworkRole& role : ARTWORK_ROLES) {
        for (const char* extension : ARTWORK_EXTENSIONS) {
            const fs::path source = artworkFolder / (std::string(role.source) + extension);
            UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            struct stat info {};
            if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
                static_cast<std::uint64_t>(info.st_size) > MAX_ARTWORK_BYTES)
                continue;
            std::error_code ec;
            // The error is ignored: a folder that already exists is fine, and one that cannot be
            // made makes file.open fail below.
            fs::create_directory(account.config / "grid", ec);
            ReplacementFile file;
            // Any failing step moves on to the role's next extension; a committed copy ends the
            // role.
            if (file.open(artworkName(account, appId, role, extension)) || file.setMode(defaultMode()) ||
                file.copyFrom(fd.get()) || file.commit())
                continue;
            break; // one file per role
        }
    }
}

void removeArtwork(const SteamAccount& account, std::uint32_t appId)
{
    for (const ArtworkRole& role : ARTWORK_ROLES) {
        for (const char* extension : ARTWORK_EXTENSIONS) {
            const fs::path name = artworkName(account, appId, role, extension);
            struct stat info {};
            // lstat does not follow links, so only a regular file at the name is unlinked and a
            // link there stays.
            if (::lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode))
                ::unlink(name.c_str());
        }
    }
}

bool isDecimal(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the process lives and is a Steam client: a zombie has ended already.
bool isLiveSteam(pid_t pid)
{
    // Reads /proc/PID/comm and /proc/PID/stat; a process that has gone makes either open fail.
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    std::string comm;
    UniqueFd fd(::open((proc / "comm").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || readToEnd(fd.get(), comm, 64))
        return false;
    comm = trimWhitespace(comm);
    // Compared after trimming, since comm ends with a line feed.
    if (comm != "steam" && comm != "steam.sh")
        return false;
    std::string stat;
    UniqueFd statFd(::open((proc / "stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!statFd || readToEnd(statFd.get(), stat, 4096))
        return false;
    // The state follows the closing parenthesis of the command name, found with rfind because the
    // name may hold one; for "1234 (steam) S 1 ..." close + 2 is 'S'.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

bool processGone(pid_t pid)
{
    return !isLiveSteam(pid);
}

ProcessOptions steamCommand(const RunningSteam& steam)
{
    ProcessOptions options;
    options.searchPath = true;
    if (steam.flatpak) {
        options.program = "flatpak";
        options.arguments = {"run", "com.valvesoftware.Steam"};
    } else {
        options.program = "steam";
    }
    return options;
}

} // namespace

std::uint32_t steamShortcutId(std::string_view exe, std::string_view name)
{
    // The quoted exe followed by the name; the same pair always gives the same id, so a later run
    // finds the entry again.
    const std::string text = std::string(exe) + std::string(name);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    // The top bit is always set, so every id is at least 0x80000000.
    return static_cast<std::uint32_t>(crc) | 0x80000000u;
}

bool makeSteamShortcut(const fs::path& installFolder, const fs::path& icon, SteamShortcut& shortcut,
                       std::string& error)
{
    std::error_code ec;
    // canonical fails when the folder does not exist; absolute still gives a full path without
    // resolving links.
    fs::path folder = fs::canonical(installFolder, ec);
    if (ec)
        folder = fs::absolute(installFolder, ec);
    if (ec)
        return fail(error, "Could not resolve the install folder " + quotedPath(installFolder), ec);
    const fs::path target = folder / LAUNCHER_PROGRAM;
    // Steam stores the paths between quotes without escapes, so a quote (or a byte a
    // text of this format cannot hold) has no form there.
    for (const std::string& path : {target.native(), folder.native(), icon.native()}) {
        // A two-byte view holding a quote and a NUL; the plain literal would end at its NUL and
        // search for the quote alone.
        if (path.find_first_of(std::string_view("\"\0", 2)) != std::string::npos)
            return fail(error, "Steam cannot start a game from a path that holds a double quote: " + quotedPath(path));
    }
    // The appid derives from this quoted exe, so an install in another folder gets another id.
    shortcut.exe = "\"" + target.native() + "\"";
    shortcut.startDir = "\"" + folder.native() + "\"";
    shortcut.icon = icon.native();
    shortcut.appId = steamShortcutId(shortcut.exe, STEAM_SHORTCUT_NAME);
    return true;
}

bool parseShortcuts(std::string bytes, ShortcutsFile& file)
{
    // On failure bytes stays empty, since it is moved in only at the end; entries read so far are
    // left in file.
    file = {};
    const std::string_view view(bytes);
    std::size_t pos = 0;
    std::string_view rootKey;
    // The root must be a map named shortcuts; "Shortcuts" also passes.
    if (view.empty() || view[pos++] != TYPE_MAP || !readText(view, pos, rootKey) || !sameKey(rootKey, "shortcuts"))
        return false;
    for (;;) {
        if (pos >= view.size())
            return false;
        if (view[pos] == TYPE_END)
            break;
        ShortcutsFile::Entry entry;
        // begin and end span the whole entry, from its type byte to just past its last TYPE_END,
        // so a rewrite can cut it out whole.
        entry.begin = pos;
        if (!readItem(view, pos, entry))
            return false;
        entry.end = pos;
        file.entries.push_back(std::move(entry));
    }
    // The offset of the shortcuts map's TYPE_END, where withOurShortcut inserts a new entry;
    // exactly that byte and the root's TYPE_END may follow.
    file.entriesEnd = pos;
    // The end of the shortcuts map, the end of the root, and nothing after them.
    if (view.size() - pos != 2 || view[pos + 1] != TYPE_END)
        return false;
    file.bytes = std::move(bytes);
    return true;
}

bool isOurShortcut(const ShortcutsFile::Entry& entry, std::uint32_t appId)
{
    // Both must match: an entry with our id but without our tag is never changed or removed.
    return entry.appId == appId &&
           std::find(entry.tags.begin(), entry.tags.end(), STEAM_SHORTCUT_TAG) != entry.tags.end();
}

std::string withOurShortcut(const ShortcutsFile& file, const SteamShortcut& shortcut)
{
    std::string out;
    out.reserve(file.bytes.size() + 512);
    std::size_t copied = 0;
    bool placed = false;
    for (const ShortcutsFile::Entry& entry : file.entries) {
        if (!isOurShortcut(entry, shortcut.appId))
            continue;
        // Everything since the previous entry of ours, other entries included, is copied
        // unchanged.
        out.append(file.bytes, copied, entry.begin - copied);
        // A second one of ours (a file edited by hand) goes; the first is updated.
        if (!placed)
            out += encodeEntry(entry.key, shortcut, entry.lastPlayTime.value_or(0));
        placed = true;
        copied = entry.end;
    }
    // Up to entriesEnd, so a new entry goes after every existing one; the last append then adds
    // the two closing TYPE_END bytes.
    out.append(file.bytes, copied, file.entriesEnd - copied);
    if (!placed)
        out += encodeEntry(nextKey(file), shortcut, 0);
    out.append(file.bytes, file.entriesEnd, std::string::npos);
    return out;
}

std::string withoutOurShortcut(const ShortcutsFile& file, std::uint32_t appId)
{
    std::string out;
    std::size_t copied = 0;
    for (const ShortcutsFile::Entry& entry : file.entries) {
        if (!isOurShortcut(entry, appId))
            continue;
        out.append(file.bytes, copied, entry.begin - copied);
        copied = entry.end;
    }
    // Other entries keep their keys, so the keys may skip a number afterwards; nextKey takes the
    // highest and the count into account.
    out.append(file.bytes, copied, std::string::npos);
    return out;
}

std::string shortcutsWithOnly(const SteamShortcut& shortcut)
{
    std::string out;
    out += TYPE_MAP;
    out += "shortcuts";
    out += '\0';
    // With the two closing TYPE_END bytes below, this is the whole shape parseShortcuts accepts.
    out += encodeEntry("0", shortcut, 0);
    out += TYPE_END;
    out += TYPE_END;
    return out;
}

std::vector<fs::path> steamInstallations(const fs::path& home)
{
    std::vector<fs::path> found;
    if (home.empty())
        return found;
    for (const fs::path& candidate : {home / ".local" / "share" / "Steam", home / ".steam" / "steam",
                                      home / ".steam" / "debian-installation",
                                      home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam"}) {
        std::error_code ec;
        // Candidates that are links to the same folder resolve to one path, and the duplicate is
        // dropped below.
        const fs::path resolved = fs::canonical(candidate, ec);
        // Only a folder holding userdata counts as an installation.
        if (ec || !fs::is_directory(resolved / "userdata", ec))
            continue;
        if (std::find(found.begin(), found.end(), resolved) == found.end())
            found.push_back(resolved);
    }
    return found;
}

std::vector<SteamAccount> steamAccounts(const fs::path& home)
{
    std::vector<SteamAccount> accounts;
    for (const fs::path& steam : steamInstallations(home)) {
        std::error_code ec;
        std::vector<SteamAccount> here;
        for (fs::directory_iterator it(steam / "userdata", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string id = it->path().filename().string();
            // "0" and "ac" hold no account of a player.
            if (!isDecimal(id) || id == "0")
                continue;
            std::error_code statEc;
            if (!fs::is_directory(it->path() / "config", statEc))
                continue;
            // The installation, the account's folder name as its id, and its config folder.
            here.push_back({steam, id, it->path() / "config"});
        }
        // Shorter ids first, then by text, which orders decimals by value: "9" before "10".
        std::sort(here.begin(), here.end(), [](const SteamAccount& a, const SteamAccount& b) {
            return a.id.size() != b.id.size() ? a.id.size() < b.id.size() : a.id < b.id;
        });
        accounts.insert(accounts.end(), here.begin(), here.end());
    }
    return accounts;
}

bool addSteamShortcut(const SteamAccount& account, const SteamShortcut& shortcut, const fs::path& artworkFolder,
                      AccountChange& change, std::string& error)
{
    const fs::path path = account.shortcuts();
    std::string old;
    // Used when there is no file yet; readFile replaces it with the mode of a file it reads.
    mode_t mode = defaultMode();
    switch (readFile(path, old, mode, error)) {
    case ReadResult::Failed:
        return false;
    case ReadResult::Missing:
        // A new file has nothing to back up.
        if (!writeShortcuts(path, nullptr, shortcutsWithOnly(shortcut), mode, error))
            return false;
        change = AccountChange::Added;
        break;
    case ReadResult::Read: {
        ShortcutsFile file;
        if (!parseShortcuts(old, file))
            return fail(error, damagedMessage(path));
        // Checked before the rewrite, to tell the caller Updated from Added.
        const bool present = std::any_of(file.entries.begin(), file.entries.end(),
                                         [&](const ShortcutsFile::Entry& e) { return isOurShortcut(e, shortcut.appId); });
        if (!writeShortcuts(path, &old, withOurShortcut(file, shortcut), mode, error))
            return false;
        change = present ? AccountChange::Updated : AccountChange::Added;
        break;
    }
    }
    // After the file is written; copyArtwork skips whatever it cannot copy, so this step never
    // fails.
    copyArtwork(account, shortcut.appId, artworkFolder);
    return true;
}

bool removeSteamShortcut(const SteamAccount& account, std::uint32_t appId, AccountChange& change, std::string& error)
{
    const fs::path path = account.shortcuts();
    std::string old;
    // Used only when readFile returns Read, which sets it.
    mode_t mode = 0;
    change = AccountChange::Unchanged;
    switch (readFile(path, old, mode, error)) {
    case ReadResult::Failed:
        return false;
    case ReadResult::Missing:
        return true;
    case ReadResult::Read:
        break;
    }
    ShortcutsFile file;
    if (!parseShortcuts(old, file))
        return fail(error, damagedMessage(path));
    // Nothing of ours: the file is not rewritten and no backup is made.
    if (std::none_of(file.entries.begin(), file.entries.end(),
                     [&](const ShortcutsFile::Entry& e) { return isOurShortcut(e, appId); }))
        return true;
    if (!writeShortcuts(path, &old, withoutOurShortcut(file, appId), mode, error))
        return false;
    // Only after the shortcuts file no longer names the id.
    removeArtwork(account, appId);
    change = AccountChange::Removed;
    return true;
}

bool accountHoldsShortcut(const SteamAccount& account, std::uint32_t appId)
{
    std::string content;
    mode_t mode = 0;
    // Errors are discarded: an unreadable or damaged file counts as holding no shortcut.
    std::string ignored;
    ShortcutsFile file;
    if (readFile(account.shortcuts(), content, mode, ignored) != ReadResult::Read ||
        !parseShortcuts(std::move(content), file))
        return false;
    return std::any_of(file.entries.begin(), file.entries.end(),
                       [&](const ShortcutsFile::Entry& e) { return isOurShortcut(e, appId); });
}

std::optional<RunningSteam> runningSteam(const fs::path& home)
{
    if (home.empty())
        return std::nullopt;
    const struct {
        fs::path pidFile;
        bool flatpak;
    } places[] = {
        {home / ".steam" / "steam.pid", false},
        {home / ".var" / "app" / "com.valvesoftware.Steam" / ".steam" / "steam.pid", true},
    };
    for (const auto& place : places) {
        UniqueFd fd(::open(place.pidFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        std::string text;
        if (!fd || readToEnd(fd.get(), text, 64))
            continue;
        text = trimWhitespace(text);
        long pid = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
        // The trimmed text must be one whole number above 1 that fits pid_t; isLiveSteam then
        // rejects a stale file whose pid now belongs to another process.
        if (ec != std::errc() || end != text.data() + text.size() || pid <= 1 || pid > INT32_MAX)
            continue;
        if (isLiveSteam(static_cast<pid_t>(pid)))
            return RunningSteam{static_cast<pid_t>(pid), place.flatpak};
    }
    return std::nullopt;
}

bool closeSteam(const RunningSteam& steam, std::chrono::milliseconds limit, const WaitService& wait,
                std::string& error)
{
    // Built before the wait, from the limit in whole seconds: 90500 ms reads as 90 seconds.
    const std::string timeout = "Steam did not close within " +
                                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                                " seconds; its shortcuts were left untouched.";
    ProcessOptions options = steamCommand(steam);
    options.arguments.push_back("-shutdown");
    // Kept open until return, which is after startProcess has used it.
    UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    options.stdoutFd = null.get();
    options.stderrToNull = true;
    pid_t command = -1;
    if (const std::error_code ec = startProcess(options, command); ec)
        return fail(error, "Could not ask Steam to close", ec);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool commandDone = false;
    for (;;) {
        // A non-blocking check; once the -shutdown command has ended it is not checked again.
        if (!commandDone && waitForProcess(command, false).kind != ProcessStatus::Kind::Running)
            commandDone = true;
        // Success needs both: the asking command ended and the client no longer a live Steam
        // process.
        if (commandDone && processGone(steam.pid))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        if (wait.serve)
            wait.serve();
        // Sleeps the smaller of the two intervals, so serve runs at least as often as the
        // WaitService asks.
        std::this_thread::sleep_for(std::min(POLL_INTERVAL, wait.interval));
    }
    // At the deadline a still running command is sent SIGTERM and waited for; the client itself is
    // never signalled.
    if (!commandDone) {
        ::kill(command, SIGTERM);
        waitForProcess(command, true);
    }
    return fail(error, timeout);
}

void startSteam(const RunningSteam& steam)
{
    const ProcessOptions command = steamCommand(steam);
    // A shell that starts the client in the background and ends at once: the client is
    // then nobody's child here and lives on after the game replaces the launcher.
    ProcessOptions options;
    options.program = "/bin/sh";
    // $0 is the program and $@ its arguments, so they reach the client unparsed: flatpak run
    // com.valvesoftware.Steam for the Flatpak client, steam otherwise.
    options.arguments = {"-c", "\"$0\" \"$@\" </dev/null >/dev/null 2>&1 &", command.program};
    options.arguments.insert(options.arguments.end(), command.arguments.begin(), command.arguments.end());
    pid_t pid = -1;
    // Only the shell, which ends at once, is waited for; the client it put in the background is
    // left running.
    if (!startProcess(options, pid))
        waitForProcess(pid, true);
}

} // namespace gravik
