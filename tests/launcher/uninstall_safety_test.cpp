// What an uninstall must never do, whatever its list says or the folder holds: leave
// assets, cross a mount, take a file the player replaced or another program's lib,
// or leave an installation that no command finishes after a kill.

#include "tests/launcher/maintenance_fixture.h"
#include "tests/support/test_support.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace gravik::test::maintenance {
namespace {

using namespace std::string_literals;

const std::string ZERO_DIGEST(64, '0');
const fs::path STRACE = "/usr/bin/strace";

class UninstallSafetyTest : public MaintenanceTest {
protected:
    // A few files in nested folders: every step of an uninstall is a handful of calls.
    fs::path smallImage()
    {
        const fs::path path = dir() / "small.iso";
        if (!fs::exists(path)) {
            sample::Tree tree;
            tree.folders = {"dataDir/cache"};
            tree.files = {{"dataDir/parms/gamePrms.bin", 4096, 1},
                          {"dataDir/sound/a.wav", 3000, 2},
                          {"dataDir/sound/deep/b.wav", 2000, 3},
                          {"opening.bnr", 600, 4}};
            test::writeImage(sample::layoutDisc(tree, "GKQE01", 1), path);
        }
        return path;
    }

    std::string damaged(const std::string& what) const
    {
        return "The installation's file list is damaged: " + what;
    }

    std::string removedLine(std::size_t files) const
    {
        return "Removed Mobrik from \"" + target().string() + "\": " + std::to_string(files) +
               " game files, the programs and the libraries.\n";
    }

    // The uninstall under strace, `action` (signal=KILL, say) injected on entering the
    // `when`-th call of `syscall`.
    test::RunResult uninstallUnderStrace(const std::string& syscall, const std::string& action, int when)
    {
        return test::runProgram({STRACE.string(), "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscall, "-e",
                                 "inject=" + syscall + ":" + action + ":when=" + std::to_string(when),
                                 launcher().string(), "--uninstall", "--yes", "--install-dir", target().string()},
                                tracedEnvironment());
    }

    // The leak check of a sanitizer build cannot work under ptrace, and would fail the
    // run at its end.
    std::vector<std::string> tracedEnvironment() const
    {
        std::vector<std::string> variables = environment();
        const char* asan = std::getenv("ASAN_OPTIONS");
        variables.push_back("ASAN_OPTIONS=" + (asan && *asan ? std::string(asan) + ":" : std::string()) +
                            "detect_leaks=0");
        return variables;
    }

    void expectRerunFinishes()
    {
        const test::RunResult rerun = run({"--uninstall", "--yes"});
        EXPECT_EQ(rerun.status, 0) << rerun.out << rerun.err;
        EXPECT_EQ(rerun.err, "");
        expectOnlyPlayersFilesLeft();
        EXPECT_FALSE(fs::exists(menuEntry()));
    }
};

// A list that could lead out of assets, or that an install never writes, is refused
// as damaged by the check and the uninstall before anything is opened or removed. A
// NUL in a name ends it where the system reads it: "..\0/x" climbs like "../x".
TEST_F(UninstallSafetyTest, ADamagedListRemovesAndChecksNothing)
{
    const fs::path outside = dir() / "outside.txt";
    const std::string settingsDigest = "42db158d4540e42c507c193cdd8da29fa4f9c36e4f785facb7fe650485b2612a";
    const struct {
        const char* what;
        std::function<std::string(const std::string& list, std::size_t lines)> forge;
        std::function<std::string(std::size_t lines)> message;
    } cases[] = {
        {"a NUL climbing to the settings file",
         [&](const std::string& list, std::size_t) { return list + settingsDigest + "  ..\0/mobrik_settings.conf\n"s; },
         [&](std::size_t lines) { return damaged("line " + std::to_string(lines + 1) +
                                                 " is not a digest and a file inside assets."); }},
        {"NULs climbing out of the folder, in an escaped line",
         [&](const std::string& list, std::size_t) {
             return list + "\\" + ZERO_DIGEST + "  dataDir/..\0/..\0/..\0/outside.txt\n"s;
         },
         [&](std::size_t lines) { return damaged("line " + std::to_string(lines + 1) +
                                                 " is not a digest and a file inside assets."); }},
        {"line ends of CR and LF",
         [](const std::string& list, std::size_t) {
             std::string crlf;
             for (const char c : list)
                 crlf += c == '\n' ? "\r\n" : std::string(1, c);
             return crlf;
         },
         [&](std::size_t) { return damaged("line 1 is not a digest and a file inside assets."); }},
        {"an empty list", [](const std::string&, std::size_t) { return std::string(); },
         [&](std::size_t) { return damaged("it names no file."); }},
        {"a doubled line",
         [](const std::string& list, std::size_t) { return list + list.substr(0, list.find('\n') + 1); },
         [&](std::size_t lines) { return damaged("line " + std::to_string(lines + 1) + " names the same file as line 1."); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target());
        install(smallImage());
        plantPlayersFiles();
        writeFile(outside, "mine");
        const std::size_t lines = listed().size();
        writeFile(assets() / FILE_LIST_NAME, c.forge(readFile(assets() / FILE_LIST_NAME), lines));
        const std::set<std::string> installed = treeOf(target());
        const std::string message = c.message(lines) + "\n";

        const test::RunResult verified = run({"--verify-install"});
        EXPECT_EQ(verified.status, 1);
        EXPECT_TRUE(verified.err.starts_with(message + "Make a new list with:\n")) << verified.err;
        const test::RunResult uninstalled = run({"--uninstall", "--yes"});
        EXPECT_EQ(uninstalled.status, 1);
        EXPECT_EQ(uninstalled.err, message + NOTHING_REMOVED + logLine());
        EXPECT_EQ(treeOf(target()), installed);
        EXPECT_EQ(readFile(target() / "mobrik_settings.conf"), "fullscreen=1\n");
        EXPECT_EQ(readFile(outside), "mine");

        // The repair makes a sound list again, and the uninstall then goes through.
        const test::RunResult repaired = repair(smallImage(), true);
        EXPECT_EQ(repaired.status, 0) << repaired.err;
        expectVerifies();
        const test::RunResult removed = run({"--uninstall", "--yes"});
        EXPECT_EQ(removed.status, 0) << removed.err;
        EXPECT_TRUE(removed.out.starts_with(removedLine(4))) << removed.out;
        expectOnlyPlayersFilesLeft();
        EXPECT_EQ(readFile(outside), "mine");
    }
}

// A list far larger than any real one is refused by its size; the sparse file is
// never read whole.
TEST_F(UninstallSafetyTest, AHugeListIsRefusedByItsSize)
{
    install(smallImage());
    const std::string list = readFile(assets() / FILE_LIST_NAME);
    fs::resize_file(assets() / FILE_LIST_NAME, 1ull << 30);
    const std::set<std::string> installed = treeOf(target());
    const std::string message = damaged("it is larger than 64 MiB.\n");

    const test::RunResult uninstalled = run({"--uninstall", "--yes"});
    EXPECT_EQ(uninstalled.status, 1);
    EXPECT_EQ(uninstalled.err, message + NOTHING_REMOVED + logLine());
    EXPECT_EQ(treeOf(target()), installed);
    const test::RunResult verified = run({"--verify-install"});
    EXPECT_EQ(verified.status, 1);
    EXPECT_TRUE(verified.err.starts_with(message)) << verified.err;
    ASSERT_LT(uninstalled.bytesRead.value_or(0), std::uint64_t(64u << 20) + (1u << 20));
}

// A listed file the player replaced holds other content than the list says: it is
// the player's now, and stays, named among the kept files.
TEST_F(UninstallSafetyTest, AFileThePlayerReplacedIsKept)
{
    install(smallImage());
    plantPlayersFiles();
    writeFile(assets() / "dataDir" / "sound" / "a.wav", "my own sound");
    const test::RunResult removed = run({"--uninstall", "--yes"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, removedLine(3) + "Kept in \"" + target().string() +
                               "\":\n  \"assets/dataDir/saves/slot1.sav\"\n  \"assets/dataDir/sound/a.wav\"\n"
                               "  \"mobrik_settings.conf\"\n");
    EXPECT_EQ(readFile(assets() / "dataDir" / "sound" / "a.wav"), "my own sound");
    EXPECT_EQ(treeOf(target()),
              (std::set<std::string>{"mobrik_settings.conf", "assets", "assets/dataDir", "assets/dataDir/saves",
                                     "assets/dataDir/saves/slot1.sav", "assets/dataDir/sound",
                                     "assets/dataDir/sound/a.wav"}));
}

// A folder mounted at a listed folder keeps every file, even those the list names with
// their content; the mount point is named among the kept. A lib without our mark is
// another program's, and stays whole.
TEST_F(UninstallSafetyTest, NothingBehindAMountOrInAnUnmarkedLibGoes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    useLoaderPackage(3, 64);
    install(smallImage());
    plantPlayersFiles();
    const fs::path shared = dir() / "shared";
    fs::copy(assets() / "dataDir" / "sound", shared, fs::copy_options::recursive);
    writeFile(shared / "notes.txt", "mine");
    const std::set<std::string> sharedTree = treeOf(shared);
    const auto before = stamps(shared);
    fs::remove(target() / "lib" / ".gravik-launcher-lib");
    const std::set<std::string> libTree = treeOf(target() / "lib");
    {
        test::BindMount mount(shared, assets() / "dataDir" / "sound");
        ASSERT_TRUE(mount.mounted());
        const test::RunResult removed = run({"--uninstall", "--yes"});
        EXPECT_EQ(removed.status, 0) << removed.err;
        EXPECT_EQ(removed.out, removedLine(2) + "Kept in \"" + target().string() +
                                   "\":\n  \"assets/dataDir/saves/slot1.sav\"\n  \"assets/dataDir/sound\"\n"
                                   "  \"lib\"\n  \"mobrik_settings.conf\"\n");
    }
    EXPECT_EQ(treeOf(shared), sharedTree);
    EXPECT_EQ(stamps(shared), before);
    EXPECT_EQ(treeOf(target() / "lib"), libTree);
    EXPECT_FALSE(fs::exists(assets() / "dataDir" / "parms"));
    EXPECT_FALSE(fs::exists(assets() / FILE_LIST_NAME));
}

// Killed at any removal, the uninstall leaves what a plain rerun finishes without a
// disc image: the markers and the list go last, and the lib's mark after its files.
// strace counts each system call on its own, so each removal call gets its runs.
TEST_F(UninstallSafetyTest, AKillAtAnyStepIsFinishedByARerun)
{
    if (::geteuid() != 0 || !fs::exists(STRACE))
        GTEST_SKIP() << "needs root and strace";
    useLoaderPackage(3, 64);
    for (const std::string syscall : {"unlinkat", "unlink", "rmdir", "renameat,renameat2,rename"}) {
        bool completed = false;
        for (int when = 1; !completed && when < 200; ++when) {
            SCOPED_TRACE(syscall + " call " + std::to_string(when));
            fs::remove_all(target());
            install(smallImage());
            plantPlayersFiles();
            writeEntry();
            const test::RunResult killed = uninstallUnderStrace(syscall, "signal=KILL", when);
            if (killed.status == 0) {
                completed = true;
                expectOnlyPlayersFilesLeft();
                break;
            }
            ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
            expectRerunFinishes();
            if (HasFailure())
                return;
        }
        EXPECT_TRUE(completed);
    }
}

// ^C, SIGTERM and SIGHUP stop the uninstall between removals with a message and the
// signal's status; a rerun finishes it.
TEST_F(UninstallSafetyTest, AnInterruptedUninstallSaysSoAndIsFinished)
{
    if (::geteuid() != 0 || !fs::exists(STRACE))
        GTEST_SKIP() << "needs root and strace";
    useLoaderPackage(3, 64);
    const struct {
        const char* name;
        int signal;
        int when; // the unlinkat call the signal comes on
    } cases[] = {{"INT", SIGINT, 2}, {"TERM", SIGTERM, 6}, {"HUP", SIGHUP, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(target());
        install(smallImage());
        plantPlayersFiles();
        writeEntry();
        const test::RunResult stopped = uninstallUnderStrace("unlinkat", "signal="s + c.name, c.when);
        EXPECT_EQ(stopped.status, 128 + c.signal) << stopped.out << stopped.err;
        EXPECT_EQ(stopped.err, "Uninstall interrupted.\n" + logLine());
        EXPECT_EQ(stopped.out, "");
        EXPECT_TRUE(fs::exists(target() / "gravik-launcher.real"));
        expectRerunFinishes();
    }
}

} // namespace
} // namespace gravik::test::maintenance
