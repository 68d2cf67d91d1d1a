// Steam's shortcuts file against files written and read back by python3-vdf: our
// entry added, updated and removed with every other entry's bytes kept, damaged and
// unknown files left alone, the accounts of every layout, and a client that will not
// close.

#include "install/steam_shortcuts.h"

#include "base/text.h"
#include "tests/support/background_program.h"
#include "tests/support/steam_vdf.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace gravik {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
namespace steam = test::steam;

// Each test gets an install folder at games/mobrik, a shortcut for it made by makeSteamShortcut,
// and one account 4242 whose config folder exists but holds no shortcuts file until the test
// writes one.
class SteamShortcutsTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        m_install = dir() / "games" / "mobrik";
        fs::create_directories(m_install);
        std::string error;
        ASSERT_TRUE(makeSteamShortcut(m_install, "/home/u/icon.png", m_shortcut, error)) << error;
        m_account = SteamAccount{dir() / "Steam", "4242", dir() / "Steam" / "userdata" / "4242" / "config"};
        fs::create_directories(m_account.config);
    }

    // The shortcut's numeric app id as text, the form used in grid artwork names and in entries
    // read back by python3-vdf.
    std::string id() const { return std::to_string(m_shortcut.appId); }

    fs::path m_install;
    SteamShortcut m_shortcut;
    SteamAccount m_account;
};

TEST_F(SteamShortcutsTest, TheShortcutStartsTheInstalledLauncherInItsFolderUnderTheToolsId)
{
    // Exe and StartDir hold quoted paths. The id must match the one the test support computes on
    // its own from the same quoted target and the name Mobrik.
    const std::string target = "\"" + (m_install / "gravik-launcher").string() + "\"";
    EXPECT_EQ(m_shortcut.exe, target);
    EXPECT_EQ(m_shortcut.startDir, "\"" + m_install.string() + "\"");
    EXPECT_EQ(m_shortcut.icon, "/home/u/icon.png");
    EXPECT_EQ(id(), steam::independentId(target, "Mobrik"));
    // The top bit of the app id must be set.
    EXPECT_NE(m_shortcut.appId & 0x80000000u, 0u);

    // Steam keeps no escapes inside its quotes, so a quote in a path has no form there.
    const fs::path quoted = dir() / "say \"hi\"";
    fs::create_directories(quoted);
    SteamShortcut refused;
    std::string error;
    // The quote makes makeSteamShortcut fail, and the error names the launcher path it could not
    // express.
    EXPECT_FALSE(makeSteamShortcut(quoted, {}, refused, error));
    EXPECT_EQ(error, "Steam cannot start a game from a path that holds a double quote: " +
                         quotedPath(quoted / "gravik-launcher"));
}

TEST_F(SteamShortcutsTest, AddUpdateAndRemoveKeepEveryOtherEntryByteForByte)
{
    const fs::path file = m_account.shortcuts();
    // OTHER_ENTRIES writes four foreign entries. Their bytes in the original file are what
    // expectOthersKept compares against after each change.
    steam::writeShortcuts(file, steam::OTHER_ENTRIES);
    const std::string original = readFile(file);
    const std::vector<steam::ReadEntry> others = steam::readShortcuts(file);
    ASSERT_EQ(others.size(), 4u);
    // Another tool's artwork in the grid folder, and ours in the package.
    fs::create_directories(m_account.config / "grid");
    fs::create_directories(dir() / "artwork");
    // Artwork named for another id in the grid folder must survive both our add and our remove.
    writeFile(m_account.config / "grid" / "2766540719p.png", "theirs");
    const fs::path artwork = dir() / "artwork";
    writeFile(artwork / "portrait.png", "portrait");
    writeFile(artwork / "hero.jpg", "hero");
    // unknown.png matches no artwork name the add copies, so only portrait and hero reach the grid
    // under our id.
    writeFile(artwork / "unknown.png", "nobody's");

    AccountChange change = AccountChange::Unchanged;
    std::string error;
    ASSERT_TRUE(addSteamShortcut(m_account, m_shortcut, artwork, change, error)) << error;
    EXPECT_EQ(change, AccountChange::Added);
    const std::string added = readFile(file);
    std::vector<steam::ReadEntry> entries = steam::readShortcuts(file);
    steam::expectOthersKept(others, entries, added);
    const std::vector<steam::ReadEntry> ours = steam::oursIn(entries, id());
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0].key, "4") << "after the highest key, so that no other key changes";
    EXPECT_EQ(ours[0].name, "Mobrik");
    EXPECT_EQ(ours[0].exe, m_shortcut.exe);
    EXPECT_EQ(ours[0].startDir, m_shortcut.startDir);
    EXPECT_EQ(entries.size(), 5u);
    // Before the first write, the file as it stood is copied to a .gravik-backup beside it.
    EXPECT_EQ(readFile(file.string() + ".gravik-backup"), original);
    const fs::path grid = m_account.config / "grid";
    EXPECT_EQ(readFile(grid / (id() + "p.png")), "portrait");
    EXPECT_EQ(readFile(grid / (id() + "_hero.jpg")), "hero");
    EXPECT_FALSE(fs::exists(grid / (id() + ".png")));

    // A second add updates ours where it stands.
    ASSERT_TRUE(addSteamShortcut(m_account, m_shortcut, artwork, change, error)) << error;
    EXPECT_EQ(change, AccountChange::Updated);
    EXPECT_EQ(readFile(file), added);
    EXPECT_EQ(readFile(file.string() + ".gravik-backup"), added) << "one backup, of the file just before";

    // Removal leaves the file as it was before the add, and the artwork of others.
    ASSERT_TRUE(removeSteamShortcut(m_account, m_shortcut.appId, change, error)) << error;
    EXPECT_EQ(change, AccountChange::Removed);
    EXPECT_EQ(readFile(file), original);
    EXPECT_FALSE(fs::exists(grid / (id() + "p.png")));
    EXPECT_FALSE(fs::exists(grid / (id() + "_hero.jpg")));
    EXPECT_EQ(readFile(grid / "2766540719p.png"), "theirs");
    // A second removal finds nothing and reports Unchanged rather than failing.
    ASSERT_TRUE(removeSteamShortcut(m_account, m_shortcut.appId, change, error)) << error;
    EXPECT_EQ(change, AccountChange::Unchanged);
}

TEST_F(SteamShortcutsTest, AnUpdateKeepsTheEntrysKeyAndLastPlayTimeAndDropsADoubledOne)
{
    // Ours at key 1 from an earlier add, played since, and a copy of it at key 3
    // (a file edited by hand).
    const std::string ours = "{'appid': " + std::to_string(static_cast<std::int32_t>(m_shortcut.appId)) +
                             ", 'AppName': 'Mobrik', 'Exe': '\"/old\"', 'StartDir': '\"/\"', 'LastPlayTime': 1710000000, "
                             "'tags': {'0': 'gravik-launcher'}}";
    // The app id has its top bit set, so it is passed as the negative signed 32-bit value it wraps
    // to. Keys 1 and 3 hold the same entry, with an old Exe and a LastPlayTime.
    steam::writeShortcuts(m_account.shortcuts(), "{'0': {'AppName': 'A', 'Exe': 'a'}, '1': " + ours +
                                                     ", '2': {'AppName': 'B', 'Exe': 'b'}, '3': " + ours + "}");
    const std::vector<steam::ReadEntry> before = steam::readShortcuts(m_account.shortcuts());
    AccountChange change = AccountChange::Unchanged;
    std::string error;
    // No artwork folder is given.
    ASSERT_TRUE(addSteamShortcut(m_account, m_shortcut, {}, change, error)) << error;
    EXPECT_EQ(change, AccountChange::Updated);
    const std::vector<steam::ReadEntry> after = steam::readShortcuts(m_account.shortcuts());
    // Entries A and B keep their bytes, and the copy at key 3 is gone, leaving three entries; ours
    // stays at key 1 with the new Exe.
    steam::expectOthersKept({before[0], before[2]}, after, readFile(m_account.shortcuts()));
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1].key, "1");
    EXPECT_EQ(after[1].exe, m_shortcut.exe);
    // Entry 1's LastPlayTime is read back with python3-vdf, to show the update kept the value
    // rather than resetting it.
    const test::RunResult played = test::runProgram({steam::PYTHON, "-c",
                                         "import sys, vdf\n"
                                         "print(vdf.binary_loads(open(sys.argv[1], 'rb').read())"
                                         "['shortcuts']['1']['LastPlayTime'])\n",
                                         m_account.shortcuts().string()});
    EXPECT_EQ(played.out, "1710000000\n");
}

TEST_F(SteamShortcutsTest, AnAccountWithoutAFileGetsOneHoldingOnlyOurs)
{
    AccountChange change = AccountChange::Unchanged;
    std::string error;
    ASSERT_TRUE(addSteamShortcut(m_account, m_shortcut, {}, change, error)) << error;
    EXPECT_EQ(change, AccountChange::Added);
    const std::vector<steam::ReadEntry> entries = steam::readShortcuts(m_account.shortcuts());
    ASSERT_EQ(entries.size(), 1u);
    // With no file, the add writes one holding only our entry, at key 0.
    EXPECT_EQ(entries[0].key, "0");
    EXPECT_EQ(entries[0].appId, id());
    EXPECT_TRUE(accountHoldsShortcut(m_account, m_shortcut.appId));
    EXPECT_FALSE(fs::exists(m_account.shortcuts().string() + ".gravik-backup")) << "nothing to keep";
}

TEST_F(SteamShortcutsTest, DamagedAndUnknownFilesAreLeftUntouched)
{
    // Each damaged variant is derived from a valid file, so that only one fault differs.
    steam::writeShortcuts(m_account.shortcuts(), steam::OTHER_ENTRIES);
    const std::string good = readFile(m_account.shortcuts());
    std::string wrongType = good;
    // The type byte in front of the first AppName key is replaced with one the reader has no item
    // for.
    wrongType[wrongType.find(std::string("\x01" "AppName", 8))] = '\x05';
    // Cutting six characters into LaunchOptions leaves the key "Launch" unterminated at the end of
    // the file.
    std::string keyWithoutEnd = good.substr(0, good.find("LaunchOptions") + 6);
    const struct {
        const char* what;
        std::string bytes;
    } files[] = {
        {"truncated", good.substr(0, good.size() - 3)},
        {"without the root's end byte", good.substr(0, good.size() - 1)},
        {"a type byte of no item", wrongType},
        {"a key without its end", keyWithoutEnd},
        {"bytes after the end", good + "x"},
        {"empty", ""},
        {"another root", std::string("\0screenshots\0\x08\x08", 15)},
    };
    // For each file, both add and remove must fail, and the add must give the damaged-file
    // message. The bytes must stay exactly as written, no backup may be made, and our shortcut
    // must not count as held.
    for (const auto& file : files) {
        SCOPED_TRACE(file.what);
        writeFile(m_account.shortcuts(), file.bytes);
        AccountChange change = AccountChange::Unchanged;
        std::string error;
        EXPECT_FALSE(addSteamShortcut(m_account, m_shortcut, {}, change, error));
        EXPECT_EQ(error, "The Steam shortcuts file " + quotedPath(m_account.shortcuts()) +
                             " is damaged or of a kind this launcher does not know; it was left untouched.");
        EXPECT_FALSE(removeSteamShortcut(m_account, m_shortcut.appId, change, error));
        EXPECT_EQ(readFile(m_account.shortcuts()), file.bytes);
        EXPECT_FALSE(fs::exists(m_account.shortcuts().string() + ".gravik-backup"));
        EXPECT_FALSE(accountHoldsShortcut(m_account, m_shortcut.appId));
    }

    // A 64-bit value, which other files of Steam hold, makes the file one we do not know.
    steam::writeShortcuts(m_account.shortcuts(), "{'0': {'AppName': 'A', 'big': vdf.UINT_64(7)}}");
    const std::string unknown = readFile(m_account.shortcuts());
    AccountChange change = AccountChange::Unchanged;
    std::string error;
    // A 64-bit item, written here through python3-vdf's UINT_64, is refused the same way and left
    // untouched.
    EXPECT_FALSE(addSteamShortcut(m_account, m_shortcut, {}, change, error));
    EXPECT_EQ(readFile(m_account.shortcuts()), unknown);
}

TEST_F(SteamShortcutsTest, EveryInstallationAndAccountIsFoundOnce)
{
    const fs::path home = dir() / "home";
    // Three installation layouts under the home folder: the native data folder, the Debian one
    // under .steam and the Flatpak one under .var.
    const fs::path native = home / ".local" / "share" / "Steam";
    const fs::path debian = home / ".steam" / "debian-installation";
    const fs::path flatpak = home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam";
    for (const fs::path& steamFolder : {native, debian, flatpak})
        fs::create_directories(steamFolder / "userdata");
    // ~/.steam/steam is the native one reached through a link: counted once.
    fs::create_symlink(native, home / ".steam" / "steam");
    // An account with id 0 and one with the non-numeric id ac both have config folders, yet
    // neither appears in the result below.
    for (const fs::path& account : {native / "userdata" / "11" / "config", native / "userdata" / "2" / "config",
                                    flatpak / "userdata" / "33" / "config", native / "userdata" / "0" / "config",
                                    native / "userdata" / "ac" / "config"})
        fs::create_directories(account);
    fs::create_directories(debian / "userdata" / "44"); // signed in never: no config
    // A plain file named like an account is skipped.
    writeFile(native / "userdata" / "55", "not a folder");

    const std::vector<SteamAccount> accounts = steamAccounts(home);
    std::vector<std::string> found;
    for (const SteamAccount& account : accounts)
        found.push_back(account.steam.lexically_relative(home).string() + ":" + account.id);
    // Accounts come in installation order, and in numeric id order within one: 2 before 11, which
    // a text sort would reverse.
    EXPECT_EQ(found, (std::vector<std::string>{".local/share/Steam:2", ".local/share/Steam:11",
                                               ".var/app/com.valvesoftware.Steam/.local/share/Steam:33"}));
    // The link at .steam/steam leads to the native folder, so three installations are found, not
    // four.
    EXPECT_EQ(steamInstallations(home).size(), 3u);
    // A home with no Steam folders gives no accounts.
    EXPECT_TRUE(steamAccounts(dir() / "nobody").empty());
}

TEST_F(SteamShortcutsTest, AClientThatDoesNotCloseInTimeIsReported)
{
    // A client that ignores the shutdown request, and a command that asks in vain.
    const fs::path home = dir() / "home";
    const fs::path bin = dir() / "bin";
    fs::create_directories(bin);
    // The fake client exits 0 when called with -shutdown, but the running copy ignores TERM and
    // loops, so it never closes.
    writeFile(bin / "steam", "#!/bin/sh\n[ \"$1\" = -shutdown ] && exit 0\ntrap '' TERM\n"
                             "while :; do sleep 1; done\n");
    fs::permissions(bin / "steam", fs::perms::owner_all);
    test::BackgroundProgram client;
    std::string error;
    ASSERT_TRUE(client.start({(bin / "steam").string()}, {}, dir(), false, error)) << error;
    fs::create_directories(home / ".steam");
    // runningSteam takes the client's pid from .steam/steam.pid.
    writeFile(home / ".steam" / "steam.pid", std::to_string(client.pid()) + "\n");
    // The shell names itself after its script once it has started it.
    for (int i = 0; i < 200 && !runningSteam(home); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(runningSteam(home).has_value()) << "the client is not seen";
    EXPECT_EQ(runningSteam(home)->pid, client.pid());
    // The client found here is not marked as a Flatpak one.
    EXPECT_FALSE(runningSteam(home)->flatpak);

    // The override puts the fake steam first in PATH, so the shutdown request closeSteam makes
    // runs it and achieves nothing.
    test::EnvironmentOverride path("PATH", bin.string() + ":/usr/bin:/bin");
    int served = 0;
    // The callback counts how often closeSteam serves the window during its 2 s wait, with a 50 ms
    // period; more than 5 calls shows it kept being served.
    const WaitService wait{std::chrono::milliseconds(50), [&served] { ++served; }};
    EXPECT_FALSE(closeSteam(*runningSteam(home), 2s, wait, error));
    EXPECT_EQ(error, "Steam did not close within 2 seconds; its shortcuts were left untouched.");
    EXPECT_GT(served, 5) << "the window is served while Steam is waited for";

    // A pid file naming a process that is not Steam, or none, is no running Steam.
    writeFile(home / ".steam" / "steam.pid", std::to_string(::getpid()));
    EXPECT_FALSE(runningSteam(home).has_value());
    writeFile(home / ".steam" / "steam.pid", "999999999");
    EXPECT_FALSE(runningSteam(home).has_value());
}

} // namespace
} // namespace gravik
