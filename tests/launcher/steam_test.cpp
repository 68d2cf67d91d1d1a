// The game in Steam through the real launcher: --add-to-steam for every account of
// every layout, --where, --uninstall, and a running Steam (a recording stand-in with
// its pid file) closed before the file is written and started again after it.

#include "launcher/steam_task.h"

#include "base/text.h"

#include "tests/launcher/maintenance_fixture.h"
#include "tests/support/steam_vdf.h"
#include "tests/support/xvfb.h"

#include <map>

namespace gravik {
namespace {

using namespace test::maintenance;
namespace steam = test::steam;

class SteamTest : public MaintenanceTest {
protected:
    // Every Steam folder these tests build lies under this folder, inside the test's own
    // directory, so each test starts with no Steam data.
    fs::path home() const { return dir() / "home"; }
    fs::path native() const { return home() / ".local" / "share" / "Steam"; }
    // The Flatpak layout nests a complete home-relative Steam folder inside the app's data folder.
    // The launcher must find it there as well as in the native and Debian layouts.
    fs::path flatpak() const { return home() / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam"; }
    fs::path debian() const { return home() / ".steam" / "debian-installation"; }
    // The account folder's name is also the account the launcher reports. For example, account
    // "100" in native() gives .../Steam/userdata/100/config/shortcuts.vdf.
    static fs::path shortcutsOf(const fs::path& steamFolder, const std::string& account)
    {
        return steamFolder / "userdata" / account / "config" / "shortcuts.vdf";
    }

    // The native installation with its usual link, holding other tools' entries.
    fs::path nativeAccount(const std::string& account = "100")
    {
        fs::create_directories(home() / ".steam");
        // The link is made only on the first call. create_symlink would throw if the link already
        // existed, so a second account in the same test can reuse it.
        if (!fs::exists(home() / ".steam" / "steam"))
            fs::create_symlink(native(), home() / ".steam" / "steam");
        const fs::path file = shortcutsOf(native(), account);
        // Every account made this way starts with the same OTHER_ENTRIES. That lets one list of
        // other entries, read from any one of these files, serve as the expectation for all of
        // them.
        steam::writeShortcuts(file, steam::OTHER_ENTRIES);
        return file;
    }

    // The exe field is compared with its surrounding quotes. The id is computed from that quoted
    // string and the app name, so a change in the quoting also changes the expected id.
    std::string target() const { return "\"" + (MaintenanceTest::target() / "gravik-launcher").string() + "\""; }
    std::string ourId() const { return steam::independentId(target(), "Mobrik"); }

    // Our entry is in the file once, with the right fields, and the others as they were.
    void expectOursOnceAndOthersKept(const fs::path& file, const std::vector<steam::ReadEntry>& others)
    {
        SCOPED_TRACE(file.string());
        const std::vector<steam::ReadEntry> entries = steam::readShortcuts(file);
        // The other entries are checked against the parsed entries and against the raw file text.
        steam::expectOthersKept(others, entries, readFile(file));
        const std::vector<steam::ReadEntry> ours = steam::oursIn(entries, ourId());
        // The assertion stops this helper before ours[0] is read when our entry is missing or
        // appears twice.
        ASSERT_EQ(ours.size(), 1u);
        EXPECT_EQ(ours[0].exe, target());
        EXPECT_EQ(ours[0].startDir, "\"" + MaintenanceTest::target().string() + "\"");
        // The total of others plus one confirms that nothing else was added beside our entry.
        EXPECT_EQ(entries.size(), others.size() + 1);
    }

    // A stand-in Steam client on PATH: started by the test it writes its pid file and
    // runs until asked to close, which takes it a moment; "-shutdown" asks it; started
    // by the launcher it only notes that. Each step goes into the log, with a copy of
    // the account's file as the step saw it.
    void writeSteamStandIn(const fs::path& file, bool closes = true)
    {
        // startClient waits until runningSteam(home()) reports a client, and the script writes its
        // pid here for that. With closes set, "-shutdown" reads the same file to end the client.
        const fs::path pidFile = home() / ".steam" / "steam.pid";
        const std::string log = (dir() / "steam.log").string();
        // The TERM trap sleeps half a second before copying the file and logging "exit". A
        // launcher that wrote without waiting for the exit would therefore show its change in the
        // at-exit copy. Without closes, "-shutdown" only logs, so the client keeps running.
        writeFile(dir() / "bin" / "steam",
                  "#!/bin/sh\n"
                  "if [ \"$1\" = -shutdown ]; then\n"
                  "  echo shutdown >> '" + log + "'\n" +
                  (closes ? "  read pid < '" + pidFile.string() + "'; kill \"$pid\"\n" : "") +
                  "  exit 0\n"
                  "fi\n"
                  "if [ \"$STAND_IN_CLIENT\" = 1 ]; then\n"
                  "  trap '/bin/sleep 0.5; /bin/cp \"" + file.string() + "\" \"" + log + ".at-exit\"; "
                  "echo exit >> \"" + log + "\"; exit 0' TERM\n"
                  "  echo $$ > '" + pidFile.string() + "'\n"
                  "  while :; do /bin/sleep 0.1; done\n"
                  "fi\n"
                  "/bin/cp '" + file.string() + "' '" + log + ".at-start'\n"
                  "echo start >> '" + log + "'\n");
        // The script must be executable, or neither the test nor the launcher could start it.
        fs::permissions(dir() / "bin" / "steam", fs::perms::owner_all);
    }

    void startClient(test::BackgroundProgram& client)
    {
        std::string error;
        // STAND_IN_CLIENT=1 selects the looping branch. A start without it, such as the launcher's
        // restart, only copies the file and logs "start".
        ASSERT_TRUE(client.start({(dir() / "bin" / "steam").string()}, {"STAND_IN_CLIENT=1"}, dir(), false, error))
            << error;
        // The test waits up to 10 s for the pid file to be noticed. This ensures the launcher run
        // that follows sees a running Steam.
        ASSERT_TRUE(test::waitFor([&] { return runningSteam(home()).has_value(); }, 10s)) << "the client is not seen";
    }

    std::string steamLog() const
    {
        // The result is empty when no step has run. That is how a test shows Steam was never asked
        // to close.
        return fs::exists(dir() / "steam.log") ? readFile(dir() / "steam.log") : std::string();
    }

    test::RunResult runWith(std::vector<std::string> options, const std::vector<std::string>& settings)
    {
        // options is taken by value so the launcher path can be put in front and the install
        // folder added at the end.
        options.insert(options.begin(), launcher().string());
        options.insert(options.end(), {"--install-dir", MaintenanceTest::target().string()});
        std::vector<std::string> environment = this->environment();
        // The extra settings go after the fixture's own environment.
        environment.insert(environment.end(), settings.begin(), settings.end());
        return test::runProgram(options, environment);
    }

    static std::size_t count(const std::string& text, const std::string& part)
    {
        std::size_t n = 0;
        // The search resumes one character past each match, so overlapping matches count. For
        // example, "aa" in "aaa" gives 2.
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

TEST_F(SteamTest, EveryAccountOfEveryLayoutGetsOneEntryWhichUninstallTakesOut)
{
    // Native (also reached as ~/.steam/steam) with two accounts, one without a file
    // yet; the Flatpak; Debian's.
    const fs::path files[] = {nativeAccount("100"), shortcutsOf(flatpak(), "300"), shortcutsOf(debian(), "400")};
    // The Flatpak and Debian files get the same other entries as the native file. That is why
    // `others`, read from files[0], fits all three.
    steam::writeShortcuts(files[1], steam::OTHER_ENTRIES);
    steam::writeShortcuts(files[2], steam::OTHER_ENTRIES);
    // Account 200 has its config folder but no shortcuts.vdf, so --add-to-steam must create the
    // file. That new file is expected to hold only our entry.
    fs::create_directories(native() / "userdata" / "200" / "config");
    const fs::path fresh = shortcutsOf(native(), "200");
    std::map<fs::path, std::string> originals;
    for (const fs::path& file : files)
        originals[file] = readFile(file);
    const std::vector<steam::ReadEntry> others = steam::readShortcuts(files[0]);

    // The package's artwork, which each account's grid folder gets under our id.
    fs::create_directories(package() / "artwork");
    writeFile(package() / "artwork" / "capsule.png", "capsule");
    // The capsule goes into the grid folder beside each account's shortcuts file, named by our id.
    const auto capsuleOf = [&](const fs::path& file) { return file.parent_path() / "grid" / (ourId() + ".png"); };

    // A command-line install never touches Steam.
    install(usaImage());
    // A plain install must leave every file byte for byte as it was and create none for the fresh
    // account.
    for (const fs::path& file : files)
        EXPECT_EQ(readFile(file), originals[file]);
    EXPECT_FALSE(fs::exists(fresh));

    const test::RunResult added = run({"--add-to-steam"});
    EXPECT_EQ(added.status, 0) << added.err;
    // Four means the three files plus the fresh one. The native folder, though also reachable
    // through ~/.steam/steam, must be counted once.
    EXPECT_EQ(count(added.out, "Added Mobrik to Steam for account "), 4u) << added.out;
    EXPECT_NE(added.out.find("Added Mobrik to Steam for account 300 (" + quotedPath(flatpak()) + ").\n"),
              std::string::npos)
        << added.out;
    for (const fs::path& file : files) {
        expectOursOnceAndOthersKept(file, others);
        // Each existing file is backed up beside itself, holding its contents from before the
        // first add.
        EXPECT_EQ(readFile(file.string() + ".gravik-backup"), originals[file]);
    }
    expectOursOnceAndOthersKept(fresh, {});
    for (const fs::path& file : {files[0], files[1], files[2], fresh})
        EXPECT_EQ(readFile(capsuleOf(file)), "capsule") << file;

    const test::RunResult where = run({"--where"});
    // --where reports each of the four entries with its account, Steam folder and id.
    EXPECT_EQ(count(where.out, "Steam shortcut: account "), 4u) << where.out;
    EXPECT_NE(where.out.find("Steam shortcut: account 200 (" + quotedPath(native()) + "), id " + ourId() + "\n"),
              std::string::npos)
        << where.out;

    // A second add updates in place.
    const test::RunResult again = run({"--add-to-steam"});
    EXPECT_EQ(again.status, 0) << again.err;
    // The second run says "Updated" for all four accounts, and each file still holds exactly one
    // entry of ours.
    EXPECT_EQ(count(again.out, "Updated Mobrik in Steam for account "), 4u) << again.out;
    for (const fs::path& file : files)
        expectOursOnceAndOthersKept(file, others);

    const test::RunResult removed = run({"--uninstall", "--yes"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(count(removed.out, "Removed Mobrik from Steam for account "), 4u) << removed.out;
    // Uninstall restores each file to exactly its original bytes, so the other entries keep their
    // encoding too.
    for (const fs::path& file : files)
        EXPECT_EQ(readFile(file), originals[file]) << file;
    // The file made for the fresh account stays, but with no entries left.
    EXPECT_TRUE(steam::readShortcuts(fresh).empty());
    for (const fs::path& file : {files[0], files[1], files[2], fresh})
        EXPECT_FALSE(fs::exists(capsuleOf(file))) << file;
}

TEST_F(SteamTest, ARunningSteamIsClosedBeforeTheWriteAndStartedAgainAfterIt)
{
    const fs::path file = nativeAccount();
    const std::string original = readFile(file);
    const std::vector<steam::ReadEntry> others = steam::readShortcuts(file);
    install(usaImage());
    writeSteamStandIn(file);
    test::BackgroundProgram client;
    // ASSERT_NO_FATAL_FAILURE ends the test here if startClient's own assertions failed.
    ASSERT_NO_FATAL_FAILURE(startClient(client));

    // --yes answers the question about closing Steam.
    const test::RunResult added = run({"--add-to-steam", "--yes"});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "Added Mobrik to Steam for account 100 (" + quotedPath(native()) + ").\n");
    // The client is started again in the background, and notes it a moment later.
    EXPECT_TRUE(test::waitFor([&] { return steamLog() == "shutdown\nexit\nstart\n"; }, 10s)) << steamLog();
    // The at-exit copy was taken as the client ended. Equality with the original shows the file
    // was not yet written at that moment.
    EXPECT_EQ(readFile(dir() / "steam.log.at-exit"), original) << "written before Steam had closed";
    // The at-start copy equals the final file, which shows Steam was started again only after the
    // write.
    EXPECT_EQ(readFile(dir() / "steam.log.at-start"), readFile(file)) << "started again before the write";
    expectOursOnceAndOthersKept(file, others);
}

TEST_F(SteamTest, WithoutAnAnswerOrInGameModeARunningSteamKeepsItsFile)
{
    const fs::path file = nativeAccount();
    const std::string original = readFile(file);
    install(usaImage());
    writeSteamStandIn(file);
    test::BackgroundProgram client;
    ASSERT_NO_FATAL_FAILURE(startClient(client));

    // The hint shows the command to run later: the quoted launcher path and install folder,
    // indented by two spaces.
    const std::string later = "  " + quotedPath(MaintenanceTest::target() / "gravik-launcher") +
                              " --add-to-steam --install-dir " + quotedPath(MaintenanceTest::target()) + "\n";
    // Each case gives its options, settings added to the environment, and the expected stderr,
    // which comes before the launcher's log line.
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> settings;
        std::string message;
    } cases[] = {
        {"nobody to ask: no terminal, no dialog program", {"--add-to-steam"}, {"XDG_CURRENT_DESKTOP"},
         "Steam was left running, so nothing was changed in Steam. To do it later, run:\n" + later + "\n"},
        {"game mode, even with --yes", {"--add-to-steam", "--yes"}, {"XDG_CURRENT_DESKTOP=gamescope"},
         "Steam runs the game mode and cannot be closed from inside it, so nothing was changed in Steam. Switch "
         "to the desktop mode (Steam menu, Power, Switch to Desktop), close Steam there and run:\n" +
             later + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::RunResult result = runWith(c.options, c.settings);
        // Each refusal ends with status 1 before any backup is made and leaves the file unchanged.
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.message + logLine());
        EXPECT_EQ(readFile(file), original);
        EXPECT_FALSE(fs::exists(file.string() + ".gravik-backup"));
    }
    // Neither case calls "-shutdown", so the log stays empty.
    EXPECT_EQ(steamLog(), "") << "Steam was never asked to close";
}

TEST_F(SteamTest, ASteamThatDoesNotCloseInTimeLeavesTheFileUntouched)
{
    const fs::path file = nativeAccount();
    const std::string original = readFile(file);
    writeSteamStandIn(file, false);
    test::BackgroundProgram client;
    ASSERT_NO_FATAL_FAILURE(startClient(client));

    test::EnvironmentOverride path("PATH", (dir() / "bin").string());
    std::vector<std::string> warnings;
    SteamTalk talk;
    talk.ask = [](const std::string& question) {
        EXPECT_EQ(question, "Steam must close for a moment to add Mobrik. Close Steam now?");
        return true;
    };
    // tell must not be called in this test, so any line it receives is a failure.
    talk.tell = [](const std::string& line) { ADD_FAILURE() << line; };
    talk.warn = [&warnings](const std::string& line) { warnings.push_back(line); };
    // A one-second limit keeps the test short. The warning reports that number.
    talk.closeLimit = 1s;
    SteamShortcut shortcut;
    std::string error;
    ASSERT_TRUE(makeSteamShortcut(MaintenanceTest::target(), {}, shortcut, error)) << error;
    // Add fails and returns false because the client never exits.
    EXPECT_FALSE(changeSteamShortcuts(SteamAction::Add, shortcut, home(), {}, MaintenanceTest::target(), talk));
    EXPECT_EQ(warnings, std::vector<std::string>{"Steam did not close within 1 seconds; its shortcuts were left "
                                                 "untouched."});
    EXPECT_EQ(readFile(file), original);
    EXPECT_FALSE(fs::exists(file.string() + ".gravik-backup"));
    // Only "shutdown" is logged: no exit and no restart, so Steam is left as it was.
    EXPECT_EQ(steamLog(), "shutdown\n");
}

TEST_F(SteamTest, ADamagedFileIsNamedAndTheOtherAccountsStillGetTheirs)
{
    const fs::path good = nativeAccount("100");
    const fs::path damaged = shortcutsOf(native(), "200");
    fs::create_directories(damaged.parent_path());
    // The first 40 bytes of a valid file make a truncated file that the reader must reject.
    const std::string cut = readFile(good).substr(0, 40);
    writeFile(damaged, cut);
    install(usaImage());

    const test::RunResult added = run({"--add-to-steam"});
    // The damaged account makes the run fail with status 1. The good account still gets its entry,
    // and the damaged file keeps its bytes.
    EXPECT_EQ(added.status, 1);
    EXPECT_EQ(added.err, "The Steam shortcuts file " + quotedPath(damaged) +
                             " is damaged or of a kind this launcher does not know; it was left untouched.\n" + logLine());
    EXPECT_EQ(readFile(damaged), cut);
    EXPECT_EQ(steam::oursIn(steam::readShortcuts(good), ourId()).size(), 1u);
}

} // namespace
} // namespace gravik
