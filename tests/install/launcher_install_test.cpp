/*
 * Tests for installLauncherAndGame and its name helpers normalizeExecutableName,
 * executableFileName and findPackageExecutable. The fixture builds a package folder whose files
 * hold their own names, installs it into a target folder, and compares the resulting tree. Two
 * package layouts are covered. The direct layout has plain gravik, gravik-launcher and gravik-pal
 * programs. The loader layout has .real programs plus a lib folder with the loader; there the
 * install copies the .real files and lib and writes shell scripts. A build marker in the target's
 * assets folder picks which game is installed. withReadOnlyFolders forks a child into a private
 * mount namespace so that installs can be tried against read-only folders.
 */
#include "install/launcher_install.h"
#include "tests/support/test_support.h"

#include "base/unique_fd.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>

namespace gravik {
namespace {

namespace fs = std::filesystem;

using test::readFile;
using test::writeFile;

// Exact content the install writes into lib/.gravik-launcher-lib. The tests also plant it by hand
// to mark an existing lib as one of ours.
const std::string LIB_MARK = "Libraries of the Open Gravik package, installed by gravik-launcher\n";

// Expected error when the package has no usable launcher and game pair, or a loader layout lacks
// its launcher or lib.
const std::string INCOMPLETE = "The package is incomplete: gravik y gravik-launcher must sit next to each other.";

// Expected error when the marker names a game the package lacks. The name carries the layout's
// suffix, e.g. "gravik-pal.real" for the loader layout and "gravik-pal" for the direct one.
std::string needs(const std::string& file)
{
    return "This disc needs " + file + ", but the package does not include it. Use a complete Open Gravik package.";
}

// Opens an existing file without O_CREAT or O_TRUNC and writes the text in one call. It returns
// true only if every byte went out, which matters for the /proc/self id files, since they must be
// written in a single write.
bool writeText(const char* path, const std::string& text)
{
    UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
    return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Runs `body` in a child process that sees `folders` as read-only mounts, the way a
// package on read-only media looks; returns what `body` returned, or nothing when
// this machine allows no private mount namespace. The mounts end with the child.
std::optional<std::string> withReadOnlyFolders(const std::vector<fs::path>& folders,
                                               const std::function<std::string()>& body)
{
    // The pipe is the only channel that carries body's result from the child back to the parent.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    // The ids are read before the fork. Once the child enters a new user namespace, its ids stay
    // unmapped until uid_map is written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // Flushes stdio so output buffered before the fork cannot be written a second time from the
    // child's copy of the buffers.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // A plain mount namespace works when the process is privileged. Otherwise a user namespace
        // maps the caller to root inside it, which grants mount rights there. setgroups must be
        // denied before an unprivileged gid_map write is accepted. Exit code 77 means "not
        // supported here".
        if (::unshare(CLONE_NEWNS) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeText("/proc/self/setgroups", "deny") ||
                !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                ::_exit(77);
        }
        // Private first, so that nothing mounted here reaches the rest of the machine.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(77);
        // A bind mount cannot be made read-only in the same call. Each folder is therefore bound
        // onto itself first and then remounted with MS_RDONLY.
        for (const auto& folder : folders) {
            if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                ::_exit(77);
        }
        // Only the returned string reaches the parent. A short write makes the child exit with 1,
        // which the parent counts as a failure.
        const std::string result = body();
        const bool sent = ::write(writeEnd.get(), result.data(), result.size()) == static_cast<ssize_t>(result.size());
        ::_exit(sent ? 0 : 1);
    }
    // The parent must drop its copy of the write end. Otherwise read never sees end of file and
    // the loop below blocks after the child exits.
    writeEnd.reset();
    std::string result;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    // Retries waitpid when a signal interrupts it, so status always comes from the real child.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit code 77 from any setup step turns into nullopt, which lets the caller skip instead of
    // fail.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return std::nullopt;
    // Any other outcome, such as exit 1 or death by a signal, fails the test but still returns
    // whatever arrived through the pipe.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return result;
}

// Each test works inside the temporary folder from dir(). The package and the target are siblings
// there.
class LauncherInstallTest : public test::TempFolderTest {
protected:
    fs::path package() const { return dir() / "package"; }
    // The target's last name is "mobrik", so files planted there by put read "... of mobrik".
    // Package copies read "... of package".
    fs::path target() const { return dir() / "games" / "mobrik"; }

    // Files hold their own names, so every copy shows where it came from.
    void put(const fs::path& folder, const std::vector<std::string>& names)
    {
        for (const auto& name : names) {
            fs::create_directories((folder / name).parent_path());
            writeFile(folder / name, name + " of " + folder.filename().string());
            // Every file starts without execute bits, so any execute bit seen later was set by the
            // install.
            fs::permissions(folder / name, fs::perms(0644));
        }
    }

    // Loader layout: .real programs and a lib holding the loader, libc and a nested file.
    // Subfolders of lib are copied too.
    void putLoaderPackage()
    {
        put(package(), {"gravik-launcher.real", "gravik.real", "gravik-pal.real", "lib/ld-linux-x86-64.so.2",
                        "lib/libc.so.6", "lib/sub/libextra.so"});
    }
    void putDirectPackage() { put(package(), {"gravik-launcher", "gravik", "gravik-pal"}); }

    // The marker's first line names the game program to install. The tests show trailing
    // whitespace and a ".exe" suffix are tolerated.
    void putBuildMarker(const fs::path& folder, const std::string& line)
    {
        fs::create_directories(folder / "assets");
        writeFile(folder / "assets" / ".mobrik-build", line);
    }

    std::string install(const fs::path& into)
    {
        // Presetting the error catches an install that reports success but still writes a message.
        // The helper returns "" on success and the message otherwise.
        std::string error = "untouched";
        if (installLauncherAndGame(package(), into, error)) {
            EXPECT_EQ(error, "untouched");
            return "";
        }
        return error;
    }

    // The folder's files, relative path -> content (folders end in "/").
    static std::map<std::string, std::string> tree(const fs::path& folder)
    {
        // A std::map keeps keys sorted, so trees compare equal regardless of the order the
        // iterator visits entries. Folders map to "".
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string relative = fs::relative(entry.path(), folder).string();
            files[entry.is_directory() ? relative + "/" : relative] =
                entry.is_directory() ? "" : readFile(entry.path());
        }
        return files;
    }

    static bool executableByAll(const fs::path& path)
    {
        // All three execute bits (user, group, other) must be set. One alone does not count.
        return (fs::status(path).permissions() & fs::perms(0111)) == fs::perms(0111);
    }
};

// Trailing whitespace and one case-insensitive ".exe" suffix are removed. Leading whitespace goes
// too, as " \tgravik.exe\n" shows. A result that ends up empty becomes "gravik"; ".exe" strips to
// nothing, so it gives "gravik". Inner spaces, a doubled suffix and ".exe2" are kept as they are.
TEST(ExecutableNames, NormalizedFromTheBuildMarker)
{
    const std::pair<std::string, std::string> cases[] = {
        {"gravik-pal", "gravik-pal"},  {"gravik-pal.EXE \r", "gravik-pal"}, {" \tgravik.exe\n", "gravik"},
        {"gravik.ExE", "gravik"},      {".exe", "gravik"},                   {"x.exe", "x"},
        {"exe", "exe"},                {"a.exe.exe", "a.exe"},               {"", "gravik"},
        {" \r\n", "gravik"},           {"gravik pal", "gravik pal"},         {"gravik.exe2", "gravik.exe2"},
    };
    for (const auto& [text, name] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(normalizeExecutableName(text), name);
    }
    // executableFileName normalizes first and then appends the layout suffix.
    EXPECT_EQ(executableFileName(" gravik-pal.exe", ".real"), "gravik-pal.real");
    EXPECT_EQ(executableFileName("", ""), "gravik");
}

// An existing regular file is returned, but a folder named gravik-pal is not, which gives an empty
// path. The default game's path is returned even though no gravik.real or gravik file was created.
TEST_F(LauncherInstallTest, FindPackageExecutableOnlyInventsTheDefaultGame)
{
    put(package(), {"gravik-pal.real"});
    fs::create_directory(package() / "gravik-pal");
    EXPECT_EQ(findPackageExecutable(package(), "gravik-pal.exe", ".real"), package() / "gravik-pal.real");
    EXPECT_EQ(findPackageExecutable(package(), "gravik-pal", ""), fs::path());
    EXPECT_EQ(findPackageExecutable(package(), "gravik.EXE", ".real"), package() / "gravik.real");
    EXPECT_EQ(findPackageExecutable(package(), "", ""), package() / "gravik");
}

TEST_F(LauncherInstallTest, IncompletePackagesAreRefusedBeforeAnythingIsCreated)
{
    // A case with a null marker leaves no marker at all, while an empty string plants an empty
    // marker file.
    const struct {
        const char* what;
        std::vector<std::string> files;
        const char* marker; // nullptr: no build marker
        std::string message;
    } cases[] = {
        {"empty package", {}, nullptr, INCOMPLETE},
        {"empty package, empty marker", {}, "", INCOMPLETE},
        {"launcher without game", {"gravik-launcher"}, "gravik\n", INCOMPLETE},
        {"loader layout without lib", {"gravik.real", "gravik-launcher.real"}, nullptr, INCOMPLETE},
        {"loader layout without launcher", {"gravik.real", "lib/ld-linux-x86-64.so.2"}, nullptr, INCOMPLETE},
        {"European game missing, loader launcher",
         {"gravik-launcher.real", "gravik.real", "lib/ld-linux-x86-64.so.2"},
         "gravik-pal\n",
         needs("gravik-pal.real")},
        {"European game missing, direct launcher", {"gravik-launcher", "gravik"}, "gravik-pal", needs("gravik-pal")},
        {"European game only as .real, no lib",
         {"gravik-launcher.real", "gravik-pal.real"},
         "gravik-pal",
         needs("gravik-pal.real")},
        {"European game only as .real, no launcher", {"gravik-pal.real"}, "gravik-pal.EXE \r\n", needs("gravik-pal")},
        {"European game only plain, no launcher", {"gravik-pal"}, "gravik-pal", needs("gravik-pal")},
    };
    // Each case starts from an empty package and no target. This shows the refusal comes before
    // the target folder is created.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(package());
        fs::remove_all(dir() / "target");
        fs::create_directories(package());
        put(package(), c.files);
        if (c.marker) {
            putBuildMarker(dir() / "target", c.marker);
            EXPECT_EQ(install(dir() / "target"), c.message);
            // The two entries are "assets/" and the marker file, so nothing was added.
            EXPECT_EQ(tree(dir() / "target").size(), 2u);
        } else {
            EXPECT_EQ(install(dir() / "target"), c.message);
            EXPECT_FALSE(fs::exists(dir() / "target"));
        }
    }
}

TEST_F(LauncherInstallTest, DirectLayoutCopiesTheTwoProgramsOnly)
{
    putDirectPackage();
    put(target(), {"lib/mine.so"});
    // Only the first line counts. " \r" and ".EXE" are stripped, so gravik-pal is chosen and
    // copied under the name gravik.
    putBuildMarker(target(), "gravik-pal.EXE \r\nsecond line\n");
    ASSERT_EQ(install(target()), "");
    EXPECT_EQ(readFile(target() / "gravik"), "gravik-pal of package");
    EXPECT_EQ(readFile(target() / "gravik-launcher"), "gravik-launcher of package");
    EXPECT_TRUE(executableByAll(target() / "gravik"));
    EXPECT_TRUE(executableByAll(target() / "gravik-launcher"));
    // A lib already in the target survives a direct install untouched, because this layout copies
    // no lib.
    EXPECT_EQ(tree(target() / "lib"), (std::map<std::string, std::string>{{"mine.so", "lib/mine.so of mobrik"}}));
    EXPECT_FALSE(fs::exists(target() / "gravik-pal"));
    EXPECT_FALSE(fs::exists(target() / "gravik.real"));

    // Without a marker the USA game is installed, over the previous copy.
    fs::remove(target() / "assets" / ".mobrik-build");
    // The second install overwrites the earlier gravik with the default game.
    ASSERT_EQ(install(target()), "");
    EXPECT_EQ(readFile(target() / "gravik"), "gravik of package");
}

// An install into the package's own folder changes no content. It only adds execute bits to the
// two programs it would have installed; gravik-pal keeps 0644 because no marker selects it.
TEST_F(LauncherInstallTest, DirectLayoutIntoItsOwnFolderOnlyAddsExecuteBits)
{
    putDirectPackage();
    const auto before = tree(package());
    ASSERT_EQ(install(package()), "");
    EXPECT_EQ(tree(package()), before);
    EXPECT_TRUE(executableByAll(package() / "gravik"));
    EXPECT_TRUE(executableByAll(package() / "gravik-launcher"));
    EXPECT_EQ(fs::status(package() / "gravik-pal").permissions(), fs::perms(0644));
}

TEST_F(LauncherInstallTest, LoaderLayoutInstallsProgramsLibAndScripts)
{
    putLoaderPackage();
    putBuildMarker(target(), "gravik-pal\n");
    ASSERT_EQ(install(target()), "");
    auto files = tree(target());
    // operator[] inserts "" when a script is missing, and then find fails, so absence is also
    // caught here.
    const std::string gameScript = files["gravik"];
    const std::string launcherScript = files["gravik-launcher"];
    EXPECT_NE(gameScript.find("\"$here/gravik.real\" \"$@\"\n"), std::string::npos);
    EXPECT_NE(launcherScript.find("\"$here/gravik-launcher.real\" \"$@\"\n"), std::string::npos);
    // The scripts are checked only for their exec line and are dropped so that the rest can be
    // compared exactly.
    files.erase("gravik");
    files.erase("gravik-launcher");
    // The chosen game's .real is stored as gravik.real. Its lib arrives with the marker file
    // added.
    EXPECT_EQ(files, (std::map<std::string, std::string>{
                         {"assets/", ""},
                         {"assets/.mobrik-build", "gravik-pal\n"},
                         {"gravik.real", "gravik-pal.real of package"},
                         {"gravik-launcher.real", "gravik-launcher.real of package"},
                         {"lib/", ""},
                         {"lib/.gravik-launcher-lib", LIB_MARK},
                         {"lib/ld-linux-x86-64.so.2", "lib/ld-linux-x86-64.so.2 of package"},
                         {"lib/libc.so.6", "lib/libc.so.6 of package"},
                         {"lib/sub/", ""},
                         {"lib/sub/libextra.so", "lib/sub/libextra.so of package"},
                     }));
    for (const char* name : {"gravik", "gravik-launcher", "gravik.real", "gravik-launcher.real"})
        EXPECT_TRUE(executableByAll(target() / name)) << name;
}

TEST_F(LauncherInstallTest, LoaderLayoutIntoItsOwnFolderCopiesNothing)
{
    putLoaderPackage();
    // The extra gravik, gravik-launcher and lib file are planted to show which files the install
    // keeps and which it rewrites.
    put(package(), {"gravik", "gravik-launcher", "lib/only-here.so"});
    ASSERT_EQ(install(package()), "");
    EXPECT_EQ(readFile(package() / "gravik.real"), "gravik.real of package");
    EXPECT_EQ(readFile(package() / "gravik-launcher.real"), "gravik-launcher.real of package");
    // A file present only in the folder's own lib stays, because nothing is copied over itself.
    EXPECT_EQ(readFile(package() / "lib" / "only-here.so"), "lib/only-here.so of package");
    EXPECT_TRUE(executableByAll(package() / "gravik.real"));
    EXPECT_TRUE(executableByAll(package() / "gravik-launcher.real"));
    // The planted gravik and gravik-launcher are replaced by freshly written scripts.
    EXPECT_EQ(readFile(package() / "gravik").substr(0, 10), "#!/bin/sh\n");
    EXPECT_EQ(readFile(package() / "gravik-launcher").substr(0, 10), "#!/bin/sh\n");
}

// Which lib folders already in the install folder are taken for ours (and replaced
// whole) and which are another program's (refused, untouched).
TEST_F(LauncherInstallTest, OnlyOurOwnLibIsReplaced)
{
    putLoaderPackage();
    const std::string refused =
        "The existing lib folder does not belong to Open Gravik. Choose another install folder, or remove this one "
        "by hand: " +
        (target() / "lib").string();
    const struct {
        const char* what;
        std::vector<std::string> lib;   // files in the existing lib
        std::vector<std::string> beside; // files beside it in the install folder
        bool marked;
        bool ours;
    } cases[] = {
        {"marked, nothing beside", {"libother.so"}, {}, true, true},
        {"older install with the loader, beside the game data", {"ld-linux-x86-64.so.2", "stale.so", "sub/stale.so"},
         {"assets/.mobrik-assets"}, false, true},
        {"older install with the loader, beside our script", {"ld-linux-x86-64.so.2"}, {"script"}, false, true},
        {"an older copy cut short, without the loader yet", {"libc.so.6"}, {"assets/.mobrik-assets"}, false, false},
        {"another game's lib with a loader, nothing of ours beside", {"ld-linux-x86-64.so.2", "libgame.so"}, {},
         false, false},
        {"another program's lib beside a foreign script", {"ld-linux-x86-64.so.2"}, {"gravik-launcher"}, false,
         false},
        {"names the package does not have, beside the game data", {"libpython3.so"}, {"assets/.mobrik-assets"},
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target());
        for (const auto& name : c.lib)
            put(target(), {"lib/" + name});
        for (const auto& name : c.beside) {
            if (name == "script") {
                // The script imitates ours: it exports MOBRIK_EXECUTABLE_PATH and execs the loader
                // with --library-path.
                const std::string script = "#!/bin/sh\nself=$0\nexport MOBRIK_EXECUTABLE_PATH=\"$here/gravik.real\"\n"
                                     "exec \"$here/lib/ld-linux-x86-64.so.2\" --library-path \"$here/lib\" x\n";
                writeFile(target() / "gravik", script);
            } else {
                put(target(), {name});
            }
        }
        if (c.marked)
            writeFile(target() / "lib" / ".gravik-launcher-lib", LIB_MARK);
        const auto before = tree(target() / "lib");
        if (c.ours) {
            ASSERT_EQ(install(target()), "");
            // After replacement the lib equals the package's lib plus the marker, so stale files
            // such as stale.so are gone.
            auto expected = tree(package() / "lib");
            expected[".gravik-launcher-lib"] = LIB_MARK;
            EXPECT_EQ(tree(target() / "lib"), expected);
        } else {
            EXPECT_EQ(install(target()), refused);
            // A refused lib keeps its exact contents, including an unmarked one.
            EXPECT_EQ(tree(target() / "lib"), before);
        }
        // Nothing of the replacement is left beside it.
        for (const auto& entry : fs::directory_iterator(target()))
            EXPECT_FALSE(entry.path().filename().string().starts_with("lib.")) << entry.path();
    }
}

TEST_F(LauncherInstallTest, ForeignLibIsRefusedAndUntouched)
{
    putLoaderPackage();
    const std::string message =
        "The existing lib folder does not belong to Open Gravik. Choose another install folder, or remove this one "
        "by hand: " +
        (target() / "lib").string();

    // A loader nested in a subfolder does not count as the lib's loader.
    put(target(), {"lib/python3/site.py", "lib/sub/ld-linux-x86-64.so.2"});
    const auto before = tree(target() / "lib");
    EXPECT_EQ(install(target()), message);
    EXPECT_EQ(tree(target() / "lib"), before);

    // A loader that is a folder, or a lib that is a plain file, is not ours either.
    fs::create_directory(target() / "lib" / "ld-linux-x86-64.so.2");
    EXPECT_EQ(install(target()), message);
    fs::remove_all(target() / "lib");
    writeFile(target() / "lib", "not a folder");
    EXPECT_EQ(install(target()), message);
    // A plain file named lib is neither removed nor overwritten.
    EXPECT_EQ(readFile(target() / "lib"), "not a folder");
    // The refusal comes before any script is written.
    EXPECT_FALSE(fs::exists(target() / "gravik"));

    // The package's own lib must carry the loader for an old one to be replaced.
    fs::remove(target() / "lib");
    put(target(), {"lib/ld-linux-x86-64.so.2"});
    fs::remove(package() / "lib" / "ld-linux-x86-64.so.2");
    // The case above shows that a target lib with the loader beside nothing of ours is refused
    // anyway; only with the package's loader removed as well does the refusal here follow.
    EXPECT_EQ(install(target()), message);
}

TEST_F(LauncherInstallTest, FailuresNameTheStepAndTheSystemError)
{
    putLoaderPackage();
    writeFile(dir() / "file", "");
    // Messages join the failed step and the system error text with ": ".
    EXPECT_EQ(install(dir() / "file" / "sub"), "Could not create the install folder: Not a directory");

    fs::create_directories(target() / "gravik.real");
    EXPECT_EQ(install(target()), "Could not install gravik.real: Is a directory");
    putBuildMarker(target(), "gravik-pal");
    // With the marker the message names the package file, gravik-pal.real, although it would be
    // installed as gravik.real.
    EXPECT_EQ(install(target()), "Could not install gravik-pal.real: Is a directory");
    fs::remove(target() / "gravik.real");

    fs::create_directories(target() / "gravik-launcher.real");
    EXPECT_EQ(install(target()), "Could not install gravik-launcher.real: Is a directory");
    fs::remove(target() / "gravik-launcher.real");

    fs::create_directories(target() / "gravik");
    // The scripts error carries no system text. The launcher script is not written once the game
    // script fails.
    EXPECT_EQ(install(target()), "Could not create the launcher scripts.");
    EXPECT_FALSE(fs::exists(target() / "gravik-launcher"));
    fs::remove(target() / "gravik");

    // A lib that cannot be copied whole leaves no half of it behind.
    fs::remove_all(target() / "lib");
    // The dangling link makes the recursive copy fail, and the partial copy is removed.
    fs::create_symlink("nowhere", package() / "lib" / "dangling.so");
    EXPECT_EQ(install(target()), "Could not copy the lib folder: No such file or directory");
    EXPECT_FALSE(fs::exists(target() / "lib"));
}

TEST_F(LauncherInstallTest, ReadOnlyFoldersReportTheSystemError)
{
    // A direct package on read-only media installed into its own folder cannot get
    // its execute bits.
    putDirectPackage();
    // Skips when the machine allows neither kind of namespace; the rest of the test relies on the
    // same support.
    const auto ownFolder = withReadOnlyFolders({package()}, [&] { return install(package()); });
    if (!ownFolder)
        GTEST_SKIP() << "this machine allows no private mount namespace";
    // The message names the full path of the first program that could not get its bits.
    EXPECT_EQ(*ownFolder, "Could not make executable: " + (package() / "gravik").string() + ": Read-only file system");

    // An own old lib that cannot be moved away (here a mount) stays as it was, and
    // the new copy goes again.
    fs::remove_all(package());
    putLoaderPackage();
    put(target(), {"lib/ld-linux-x86-64.so.2", "lib/stale.so", "assets/.mobrik-assets"});
    const auto before = tree(target() / "lib");
    // Inside the child the old lib is a mount point, so moving it away fails with "Device or
    // resource busy".
    const auto oldLib = withReadOnlyFolders({target() / "lib"}, [&] { return install(target()); });
    ASSERT_TRUE(oldLib);
    EXPECT_EQ(*oldLib, "Could not clear the previous lib folder: Device or resource busy");
    EXPECT_EQ(tree(target() / "lib"), before);
    for (const auto& entry : fs::directory_iterator(target()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("lib.")) << entry.path();
}

TEST_F(LauncherInstallTest, StatusFailuresOtherThanAbsenceAreReported)
{
    putLoaderPackage();
    fs::remove(package() / "gravik-launcher.real");
    // A link to itself fails with ELOOP, which is reported instead of being taken as "file
    // absent". The package is checked before the target is created.
    fs::create_symlink("gravik-launcher.real", package() / "gravik-launcher.real");
    EXPECT_EQ(install(target()),
              "Could not examine " + (package() / "gravik-launcher.real").string() +
                  ": Too many levels of symbolic links");
    EXPECT_FALSE(fs::exists(target()));

    fs::remove(package() / "gravik-launcher.real");
    put(package(), {"gravik-launcher.real"});
    fs::create_directories(target());
    // A target lib that is a self-link is reported the same way and left in place.
    fs::create_symlink("lib", target() / "lib");
    EXPECT_EQ(install(target()),
              "Could not examine " + (target() / "lib").string() + ": Too many levels of symbolic links");
    EXPECT_TRUE(fs::is_symlink(target() / "lib"));
}

} // namespace
} // namespace gravik
