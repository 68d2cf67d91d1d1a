// End-to-end tests on the package as players receive it (scripts/make-package.sh):
// its starter scripts, its bundled loader and libraries, and installs made from it.
#include "base/text.h"
#include "install/launcher_install.h"
#include "install/starter_script.h"
#include "tests/support/test_support.h"
#include "tests/support/usage_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace gravik {
namespace {

namespace fs = std::filesystem;

using test::readFile;
using test::runProgram;
using test::writeFile;

// Tests copy or unpack from this folder. ProgramsResolveEveryLibraryInsideLib only reads it in
// place, and none of the tests writes into it.
const fs::path PACKAGES = GRAVIK_PACKAGE_DIR;

// What the stand-in game prints when started in `folder` holding the USA game data
// with the language fr.
std::string gameLine(const fs::path& folder, const std::string& executable, const std::string& arguments = "")
{
    // The folder is written inside double quotes with no escaping. arguments, when given, begins
    // with a space, such as " \"a b\" \"\"".
    return "Stand-in of the game started in \"" + folder.string() + "\": game code GKQE01, language fr, executable " +
           executable + ", arguments" + arguments + "\n";
}

class PackageTest : public test::TempFolderTest {
protected:
    fs::path copyPackage(const std::string& name, const fs::path& into)
    {
        // Only the parent is made beforehand, so the recursive copy creates into itself.
        fs::create_directories(into.parent_path());
        fs::copy(PACKAGES / name, into, fs::copy_options::recursive);
        return into;
    }

    // The game data the stand-in game looks for, and a build marker for the installs.
    void putGameData(const fs::path& folder, const std::string& buildMarker = "gravik\n")
    {
        fs::create_directories(folder / "assets" / "dataDir" / "parms");
        // The game code GKQE01 matches the one gameLine expects.
        writeFile(folder / "assets" / ".mobrik-assets", "GKQE01 revision=1\n");
        // The build marker picks the game program an install uses: "gravik" keeps gravik.real, and
        // "gravik-pal" takes gravik-pal.real.
        writeFile(folder / "assets" / ".mobrik-build", buildMarker);
        writeFile(folder / "assets" / "dataDir" / "parms" / "gamePrms.bin", "parms");
        // The language fr here is what gameLine expects the game to report.
        writeFile(folder / "mobrik_settings.conf", "# Open Gravik settings (F1 in-game to change)\nlanguage = fr\n");
    }

    std::string scriptFor(const std::string& name)
    {
        const fs::path scratch = dir() / "scratch";
        fs::create_directories(scratch);
        // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT.
        EXPECT_TRUE(writeStarterScript(scratch, name));
        // Returns what writeStarterScript writes now, so package scripts can be compared with it.
        return readFile(scratch / name);
    }

    static std::set<std::string> entries(const fs::path& folder)
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    static std::string install(const fs::path& package, const fs::path& into)
    {
        std::string error;
        // An empty string means success; otherwise the installer's message is returned, so each
        // test compares a single string.
        return installLauncherAndGame(package, into, error) ? "" : error;
    }
};

TEST_F(PackageTest, LoaderTarballRunsFromAFreshFolderWithSpaces)
{
    // Spaces in two levels of the path check that the scripts quote their own location.
    const fs::path fresh = dir() / "fresh folder" / "for the game";
    fs::create_directories(fresh);
    const auto unpacked =
        runProgram({"/bin/tar", "-xzf", (PACKAGES / "open-gravik.tar.gz").string(), "-C", fresh.string()});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    const fs::path package = fresh / "open-gravik";

    EXPECT_EQ(entries(package), (std::set<std::string>{"gravik", "gravik-launcher", "gravik-launcher.real",
                                                       "gravik-pal.real", "gravik.real", "lib"}));
    // The loader must be a real file, not a link into the build machine.
    EXPECT_TRUE(fs::is_regular_file(package / "lib" / "ld-linux-x86-64.so.2"));
    EXPECT_EQ(readFile(package / "gravik"), scriptFor("gravik"));
    EXPECT_EQ(readFile(package / "gravik-launcher"), scriptFor("gravik-launcher"));

    const auto help = runProgram({(package / "gravik-launcher").string(), "--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    // The usage line names gravik-launcher.real, so the script must start that program under its
    // own path.
    EXPECT_EQ(help.out, "Usage: " + (package / "gravik-launcher.real").string() + test::USAGE_TAIL);

    const auto noData = runProgram({(package / "gravik").string()}, {}, package);
    // Without game data the game fails with status 1 and writes only to standard error.
    EXPECT_EQ(noData.status, 1);
    EXPECT_EQ(noData.out, "");
    EXPECT_EQ(noData.err, "Stand-in game: there is no assets folder in \"" + package.string() +
                              "\"; install the game data before starting the game.\n");

    putGameData(package);
    const auto game = runProgram({(package / "gravik").string()}, {}, package);
    EXPECT_EQ(game.status, 0) << game.err;
    // The executable appears in quotedPath form.
    EXPECT_EQ(game.out, gameLine(package, quotedPath(package / "gravik.real")));
}

TEST_F(PackageTest, DirectTarballHoldsThePlainPrograms)
{
    const auto unpacked =
        runProgram({"/bin/tar", "-xzf", (PACKAGES / "open-gravik-direct.tar.gz").string(), "-C", dir().string()});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    const fs::path package = dir() / "open-gravik-direct";
    // This package holds the three programs with no .real files and no lib folder.
    EXPECT_EQ(entries(package), (std::set<std::string>{"gravik", "gravik-launcher", "gravik-pal"}));

    const auto help = runProgram({(package / "gravik-launcher").string(), "--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out, "Usage: " + (package / "gravik-launcher").string() + test::USAGE_TAIL);
    putGameData(package);
    // gravik-pal is started directly, and with MOBRIK_EXECUTABLE_PATH passed bare the game is
    // expected to report "(not set)".
    const auto game = runProgram({(package / "gravik-pal").string()}, {"MOBRIK_EXECUTABLE_PATH"}, package);
    EXPECT_EQ(game.out, gameLine(package, "(not set)"));
}

TEST_F(PackageTest, ProgramsResolveEveryLibraryInsideLib)
{
    const fs::path package = PACKAGES / "open-gravik";
    const fs::path lib = package / "lib";
    for (const char* program : {"gravik-launcher.real", "gravik.real", "gravik-pal.real"}) {
        SCOPED_TRACE(program);
        const auto listing = runProgram(
            {(lib / "ld-linux-x86-64.so.2").string(), "--library-path", lib.string(), "--list", (package / program).string()});
        ASSERT_EQ(listing.status, 0) << listing.err;
        std::istringstream lines(listing.out);
        std::string line;
        int resolved = 0;
        while (std::getline(lines, line)) {
            const auto arrow = line.find(" => ");
            // Lines without " => " name no library that was looked up.
            if (arrow == std::string::npos)
                continue;
            ++resolved;
            // The arrow's target must begin right at the lib folder's path.
            EXPECT_EQ(line.find(" => " + lib.string() + "/"), arrow) << line;
        }
        // At least one resolved line keeps an empty listing from passing.
        EXPECT_GE(resolved, 1);
    }
}

// A root folder holding only a static shell, /proc and the package stands for a
// machine without the build's libraries: nothing but the package's lib can be loaded.
TEST_F(PackageTest, LoaderPackageRunsWithoutTheSystemLibraries)
{
    ASSERT_TRUE(fs::is_regular_file("/bin/busybox")) << "busybox-static is missing (scripts/install-deps.sh)";
    // A private mount namespace keeps the /proc mount away from the rest of the machine.
    std::vector<std::string> unshare = {"/usr/bin/unshare", "--map-root-user", "--mount"};
    // A user namespace mapped to root is tried first. Plain --mount is the fallback, for machines
    // where the test already has the rights; otherwise the test is skipped.
    if (runProgram({unshare[0], unshare[1], unshare[2], "/bin/true"}).status != 0) {
        unshare = {"/usr/bin/unshare", "--mount"};
        if (runProgram({unshare[0], unshare[1], "/bin/true"}).status != 0)
            GTEST_SKIP() << "this machine allows no private mount namespace";
    }

    const fs::path root = dir() / "root";
    fs::create_directories(root / "bin");
    fs::create_directories(root / "dev");
    fs::create_directories(root / "proc");
    // An empty regular file serves as /dev/null inside the root.
    writeFile(root / "dev" / "null", "");
    fs::copy_file("/bin/busybox", root / "bin" / "busybox");
    // Besides busybox, only sh, dirname and readlink exist as commands in the root.
    for (const char* tool : {"sh", "dirname", "readlink"})
        fs::create_symlink("busybox", root / "bin" / tool);
    const fs::path package = copyPackage("open-gravik", root / "my games" / "open gravik");
    putGameData(package);

    auto run = [&](const std::string& command) {
        std::vector<std::string> argv = unshare;
        // mount and chroot run outside the new root, inside the private namespace. The root is $1
        // and the command $2, passed as arguments so their spaces need no extra quoting. "sh"
        // becomes $0.
        argv.insert(argv.end(), {"/bin/sh", "-c",
                                 "/bin/mount --rbind /proc \"$1/proc\" && exec /usr/sbin/chroot \"$1\" /bin/sh -c \"$2\"",
                                 "sh", root.string(), command});
        // PATH is set to /bin, which inside the root holds only the busybox links.
        return runProgram(argv, {"PATH=/bin"});
    };
    const auto help = run("'/my games/open gravik/gravik-launcher' --help");
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out, "Usage: /my games/open gravik/gravik-launcher.real" + test::USAGE_TAIL);

    // The empty second argument must survive the script as an empty argument.
    const auto game = run("cd '/my games/open gravik' && ./gravik 'a b' ''");
    EXPECT_EQ(game.status, 0) << game.err;
    EXPECT_EQ(game.out, gameLine("/my games/open gravik", "\"/my games/open gravik/gravik.real\"", " \"a b\" \"\""));

    // The same root really lacks the system's libraries: a program of the system fails.
    fs::copy_file("/bin/true", root / "bin" / "system-true");
    // A system program fails here because its libraries are not in the root.
    EXPECT_NE(run("/bin/system-true").status, 0);
}

TEST_F(PackageTest, StarterScriptFindsItsFolderHoweverItIsStarted)
{
    const fs::path package = copyPackage("open-gravik", dir() / "my games" / "open gravik");
    const fs::path elsewhere = dir() / "somewhere else";
    putGameData(elsewhere);
    fs::create_directories(dir() / "bin dir");
    fs::create_symlink(package / "gravik", dir() / "bin dir" / "play");
    // A relative link, resolved from its own folder "bin dir".
    fs::create_symlink("../my games/open gravik/gravik", dir() / "bin dir" / "play-relative");

    const std::string systemPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // args is how the game reports the four arguments "a b", "", two spaces and --x="q". shellArgs
    // gives the same four in shell syntax for sh -c.
    const std::string args = " \"a b\" \"\" \"  \" \"--x=\\\"q\\\"\"";
    const std::string shellArgs = " 'a b' '' '  ' '--x=\"q\"'";
    const struct {
        const char* how;
        std::vector<std::string> argv;
        std::string path;
    } cases[] = {
        {"absolute path", {(package / "gravik").string(), "a b", "", "  ", "--x=\"q\""}, systemPath},
        {"relative path", {"../my games/open gravik/gravik", "a b", "", "  ", "--x=\"q\""}, systemPath},
        {"symbolic link in another folder", {(dir() / "bin dir" / "play-relative").string(), "a b", "", "  ", "--x=\"q\""},
         systemPath},
        {"through PATH", {"/bin/sh", "-c", "gravik" + shellArgs}, package.string() + ":" + systemPath},
        {"link through PATH", {"/bin/sh", "-c", "play" + shellArgs}, (dir() / "bin dir").string() + ":" + systemPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // The game runs in a different folder and with a stale MOBRIK_EXECUTABLE_PATH, so the
        // expected gravik.real inside the package shows the script found its own folder.
        const auto run = runProgram(c.argv, {"PATH=" + c.path, "MOBRIK_EXECUTABLE_PATH=/stale"}, elsewhere);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, gameLine(elsewhere, quotedPath(package / "gravik.real"), args));
    }
}

TEST_F(PackageTest, LoaderPackageInstallsIntoAFreshFolder)
{
    const fs::path package = copyPackage("open-gravik", dir() / "package");
    const fs::path target = dir() / "games here" / "mobrik";
    putGameData(target);
    // An own lib from an older package is replaced whole.
    fs::create_directories(target / "lib");
    writeFile(target / "lib" / "ld-linux-x86-64.so.2", "old loader");
    writeFile(target / "lib" / "libstale.so.1", "stale");

    ASSERT_EQ(install(package, target), "");
    for (const char* name : {"gravik.real", "gravik-launcher.real"})
        EXPECT_EQ(readFile(target / name), readFile(package / name)) << name;
    auto installedLib = entries(target / "lib");
    // erase returning 1 shows the mark file is there. The rest must equal the package's lib, so
    // libstale.so.1 is gone and the old loader is replaced.
    EXPECT_EQ(installedLib.erase(".gravik-launcher-lib"), 1u) << "the lib carries the launcher's mark";
    EXPECT_EQ(installedLib, entries(package / "lib"));
    EXPECT_EQ(readFile(target / "lib" / "ld-linux-x86-64.so.2"), readFile(package / "lib" / "ld-linux-x86-64.so.2"));
    EXPECT_EQ(readFile(target / "gravik"), scriptFor("gravik"));
    // With the marker "gravik", the European program is not copied.
    EXPECT_FALSE(fs::exists(target / "gravik-pal.real"));

    const auto game = runProgram({(target / "gravik").string()}, {}, target);
    EXPECT_EQ(game.status, 0) << game.err;
    EXPECT_EQ(game.out, gameLine(target, quotedPath(target / "gravik.real")));
    const auto help = runProgram({(target / "gravik-launcher").string(), "--help"});
    EXPECT_EQ(help.status, 0) << help.err;

    // A lib the launcher did not make is refused and left as it is.
    const fs::path other = dir() / "other";
    putGameData(other);
    fs::create_directories(other / "lib" / "python3");
    writeFile(other / "lib" / "python3" / "site.py", "mine");
    // A lib without the mark is refused with this message, and nothing in it changes.
    EXPECT_EQ(install(package, other),
              "The existing lib folder does not belong to Open Gravik. Choose another install folder, or remove this "
              "one by hand: " +
                  (other / "lib").string());
    EXPECT_EQ(entries(other / "lib"), std::set<std::string>{"python3"});
    EXPECT_EQ(readFile(other / "lib" / "python3" / "site.py"), "mine");
}

TEST_F(PackageTest, EuropeanBuildMarkerInstallsTheEuropeanGame)
{
    const fs::path package = copyPackage("open-gravik", dir() / "package");
    // Bytes after the end of a program leave it runnable and tell the two games apart.
    {
        // The scope closes the stream, so the appended bytes are on disk before the install reads
        // the file.
        std::ofstream pal(package / "gravik-pal.real", std::ios::binary | std::ios::app);
        pal << "european";
    }
    const fs::path target = dir() / "europe";
    putGameData(target, "gravik-pal\n");
    ASSERT_EQ(install(package, target), "");
    // The European program is installed under the name gravik.real.
    EXPECT_EQ(readFile(target / "gravik.real"), readFile(package / "gravik-pal.real"));
    EXPECT_FALSE(fs::exists(target / "gravik-pal.real"));
    const auto game = runProgram({(target / "gravik").string()}, {}, target);
    EXPECT_EQ(game.out, gameLine(target, quotedPath(target / "gravik.real")));
}

TEST_F(PackageTest, LoaderPackageInstallsIntoItself)
{
    const fs::path package = copyPackage("open-gravik", dir() / "package folder");
    putGameData(package);
    // The mode is reset to 0755 by the install, as checked below.
    fs::permissions(package / "gravik.real", fs::perms(0644));
    // A broken starter script is rewritten.
    writeFile(package / "gravik", "broken");
    // When installing into itself the lib folder is kept, unlike the fresh install, where a stale
    // file disappears.
    writeFile(package / "lib" / "only-here", "kept");
    struct stat before {};
    ASSERT_EQ(::stat((package / "gravik-launcher.real").c_str(), &before), 0);
    const auto launcherBytes = readFile(package / "gravik-launcher.real");

    ASSERT_EQ(install(package, package), "");
    struct stat after {};
    ASSERT_EQ(::stat((package / "gravik-launcher.real").c_str(), &after), 0);
    // A copy over itself would have rewritten the file and its modification time.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(readFile(package / "gravik-launcher.real"), launcherBytes);
    EXPECT_EQ(fs::status(package / "gravik.real").permissions(), fs::perms(0755));
    EXPECT_EQ(readFile(package / "lib" / "only-here"), "kept");
    EXPECT_EQ(readFile(package / "gravik"), scriptFor("gravik"));

    const auto game = runProgram({(package / "gravik").string()}, {}, package);
    EXPECT_EQ(game.status, 0) << game.err;
}

TEST_F(PackageTest, DirectPackageInstallsFreshAndIntoItself)
{
    const fs::path package = copyPackage("open-gravik-direct", dir() / "direct package");
    const fs::path target = dir() / "direct install";
    // The marker "gravik-pal.exe" installs an entry set with no gravik-pal and no lib.
    putGameData(target, "gravik-pal.exe\n");
    ASSERT_EQ(install(package, target), "");
    EXPECT_EQ(entries(target), (std::set<std::string>{"assets", "gravik", "gravik-launcher", "mobrik_settings.conf"}));
    const auto game = runProgram({(target / "gravik").string()}, {"MOBRIK_EXECUTABLE_PATH"}, target);
    EXPECT_EQ(game.status, 0) << game.err;
    EXPECT_EQ(game.out, gameLine(target, "(not set)"));

    fs::permissions(package / "gravik", fs::perms(0600));
    putGameData(package);
    ASSERT_EQ(install(package, package), "");
    // A 0600 gravik becomes 0711 when the package installs into itself.
    EXPECT_EQ(fs::status(package / "gravik").permissions(), fs::perms(0711));
    EXPECT_EQ(entries(package), (std::set<std::string>{"assets", "gravik", "gravik-launcher", "gravik-pal",
                                                       "mobrik_settings.conf"}));
}

TEST_F(PackageTest, IncompletePackagesAreNamed)
{
    const fs::path package = copyPackage("open-gravik", dir() / "package");
    const fs::path target = dir() / "target";

    // With the marker "gravik-pal" and no gravik-pal.real, the message names the missing file.
    fs::remove(package / "gravik-pal.real");
    putGameData(target, "gravik-pal\n");
    EXPECT_EQ(install(package, target), "This disc needs gravik-pal.real, but the package does not include it. Use "
                                        "a complete Open Gravik package.");

    fs::remove(package / "gravik-launcher.real");
    // With gravik-launcher.real also gone, the message names gravik-pal without .real.
    EXPECT_EQ(install(package, target), "This disc needs gravik-pal, but the package does not include it. Use a "
                                        "complete Open Gravik package.");

    putGameData(target, "gravik\n");
    fs::remove(package / "gravik-launcher");
    EXPECT_EQ(install(package, target),
              "The package is incomplete: gravik y gravik-launcher must sit next to each other.");
    // After these failures the target holds only its game data, so no failed attempt copied
    // anything.
    EXPECT_EQ(entries(target), (std::set<std::string>{"assets", "mobrik_settings.conf"}));
}

} // namespace
} // namespace gravik
