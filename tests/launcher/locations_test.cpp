/*
 * Tests the functions that find where the launcher and its package live, where installs and state
 * go by default, the remembered list of installations, whether a folder holds a runnable install,
 * where dolphin-tool is, and which folder an install should use. The fixture saves the working
 * folder in SetUp and puts it back in TearDown, because several tests move into dir() so that
 * relative results can be checked. The env member sets or unsets variables (nullptr unsets) for
 * each case. Each table-driven test runs its cases under SCOPED_TRACE so that a failure names its
 * inputs.
 */
#include "launcher/known_installations.h"
#include "launcher/locations.h"
#include "tests/support/test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace gravik {
namespace {

namespace fs = std::filesystem;

using test::writeFile;

class LocationsTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so dir() exists before any test uses it.
        TempFolderTest::SetUp();
        m_oldFolder = fs::current_path();
    }
    void TearDown() override
    {
        // The saved folder is restored before the base teardown runs, so the next test does not
        // start in whatever folder this one moved to.
        fs::current_path(m_oldFolder);
        TempFolderTest::TearDown();
    }

    // The mode is set after the file is written, so a mode such as 0644 leaves a regular file that
    // is present but not executable.
    void putExecutable(const fs::path& path, fs::perms mode = fs::perms(0755))
    {
        fs::create_directories(path.parent_path());
        writeFile(path, "#!/bin/sh\n");
        fs::permissions(path, mode);
    }

    test::EnvironmentOverride env;

private:
    fs::path m_oldFolder;
};

// GRAVIK_EXECUTABLE_PATH is checked first and wins even when it is empty. An empty path has no
// parent, so the package folder becomes the current folder. Only when that variable is unset is
// MOBRIK_EXECUTABLE_PATH used, and with both unset the answer is the link /proc/self/exe.
TEST_F(LocationsTest, ExecutablePathPrefersTheVariables)
{
    env.set("GRAVIK_EXECUTABLE_PATH", "");
    env.set("MOBRIK_EXECUTABLE_PATH", "/opt/mobrik/gravik-launcher.real");
    EXPECT_EQ(executablePath(), fs::path());
    EXPECT_EQ(packageFolder(), fs::current_path());

    env.set("GRAVIK_EXECUTABLE_PATH", "rel/../x/gravik-launcher");
    // The path is kept as written and not normalised, so its parent is "rel/../x" and not "x".
    EXPECT_EQ(executablePath(), fs::path("rel/../x/gravik-launcher"));
    EXPECT_EQ(packageFolder(), fs::path("rel/../x"));

    env.set("GRAVIK_EXECUTABLE_PATH", nullptr);
    EXPECT_EQ(executablePath(), fs::path("/opt/mobrik/gravik-launcher.real"));
    EXPECT_EQ(packageFolder(), fs::path("/opt/mobrik"));

    env.set("MOBRIK_EXECUTABLE_PATH", "");
    EXPECT_EQ(packageFolder(), fs::current_path());

    env.set("MOBRIK_EXECUTABLE_PATH", nullptr);
    EXPECT_EQ(executablePath(), fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(packageFolder(), fs::read_symlink("/proc/self/exe").parent_path());
}

// The rules for XDG_DATA_HOME: a non-empty value wins and a trailing slash makes no difference. An
// empty value is treated as an empty prefix, which gives the relative "mobrik-native". With the
// variable unset, HOME is used, and an empty HOME gives a relative ".local/share" path.
TEST_F(LocationsTest, DefaultInstallFolder)
{
    // With neither variable set, the result is "mobrik-native-data" made absolute against the
    // current folder, so the test moves into dir() to know that folder.
    fs::current_path(dir());
    const struct {
        const char* xdg;
        const char* home;
        fs::path expected;
    } cases[] = {
        {"/data", "/home/u", "/data/mobrik-native"},
        {"/data/", nullptr, "/data/mobrik-native"},
        {"", "/home/u", "mobrik-native"},
        {nullptr, "/home/u", "/home/u/.local/share/mobrik-native"},
        {nullptr, "", ".local/share/mobrik-native"},
        {nullptr, nullptr, dir() / "mobrik-native-data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(defaultInstallFolder(), c.expected);
    }
}

// Unlike the data folder, XDG_STATE_HOME counts only when it is absolute, and relative or empty
// values fall back to HOME. A HOME that is relative or unset gives an empty path, meaning there is
// no state folder.
TEST_F(LocationsTest, StateFolderFollowsTheBaseDirectoryRules)
{
    const struct {
        const char* state;
        const char* home;
        fs::path expected;
    } cases[] = {
        {"/state", "/home/u", "/state/gravik-launcher"},
        {"relative", "/home/u", "/home/u/.local/state/gravik-launcher"},
        {"", "/home/u", "/home/u/.local/state/gravik-launcher"},
        {nullptr, "/home/u", "/home/u/.local/state/gravik-launcher"},
        {nullptr, "home", ""},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state ? c.state : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        env.set("XDG_STATE_HOME", c.state);
        env.set("HOME", c.home);
        EXPECT_EQ(stateFolder(), c.expected);
    }
}

// The list of where installs went: most recent first, each folder once (however it
// was reached), cut at its length, and written only when it changes.
TEST_F(LocationsTest, TheListOfInstallationsKeepsTheMostRecentFirst)
{
    const fs::path state = dir() / "state";
    const fs::path list = state / INSTALLATIONS_FILE;
    std::vector<fs::path> folders;
    // Three more folders than the list keeps are remembered, so the three oldest must drop off.
    // Each name holds a space to show that spaces survive the list.
    for (std::size_t i = 0; i < REMEMBERED_AT_MOST + 3; ++i) {
        folders.push_back(dir() / ("games " + std::to_string(i)));
        fs::create_directories(folders.back());
    }
    // Before the list file exists, the list reads as empty.
    EXPECT_TRUE(rememberedInstallations(state).empty());
    for (const fs::path& folder : folders)
        ASSERT_TRUE(rememberInstallation(state, folder));
    // Remembering adds at the front, so the expected list is the newest REMEMBERED_AT_MOST folders
    // in reverse order of remembering.
    std::vector<fs::path> expected(folders.rbegin(), folders.rbegin() + REMEMBERED_AT_MOST);
    EXPECT_EQ(rememberedInstallations(state), expected);

    // Remembered again through a link: moved to the front, not named twice.
    fs::create_directory_symlink(folders[10], dir() / "link");
    // The link is resolved to folders[10], so the existing entry moves to the front instead of a
    // second entry being added.
    ASSERT_TRUE(rememberInstallation(state, dir() / "link"));
    std::erase(expected, folders[10]);
    expected.insert(expected.begin(), folders[10]);
    EXPECT_EQ(rememberedInstallations(state), expected);

    // Already first: the file is left as it is.
    struct stat before {};
    // The file's inode is taken before and after. Writing an entry that is already first must not
    // replace the file, so the inode stays the same.
    ASSERT_EQ(::stat(list.c_str(), &before), 0);
    ASSERT_TRUE(rememberInstallation(state, folders[10]));
    struct stat after {};
    ASSERT_EQ(::stat(list.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // Forgetting through the link also resolves it, which removes the entry now at the front.
    ASSERT_TRUE(forgetInstallation(state, dir() / "link"));
    expected.erase(expected.begin());
    EXPECT_EQ(rememberedInstallations(state), expected);
    // Nothing to forget, nothing written; no state folder, nothing remembered.
    EXPECT_TRUE(forgetInstallation(state, dir() / "never"));
    // An empty state folder means there is nowhere to keep the list, so remembering fails.
    EXPECT_FALSE(rememberInstallation({}, folders[0]));
    // A name with a line feed cannot be kept on one line.
    fs::create_directories(dir() / "two\nlines");
    // The list holds one folder per line, so a name containing a line feed is refused and the list
    // stays as it was.
    EXPECT_FALSE(rememberInstallation(state, dir() / "two\nlines"));
    EXPECT_EQ(rememberedInstallations(state), expected);
}

// A runnable install needs both asset files (the marker and gamePrms.bin) plus a starter. The
// starter is either an executable "gravik" or the loader layout, and the cases show that layout
// needs gravik.real, gravik-launcher.real and a lib entry. Assets alone, a starter alone, or a
// layout missing one of those pieces do not count.
TEST_F(LocationsTest, RunnableInstallNeedsAssetsAndAGameStarter)
{
    const std::vector<std::string> assets = {"assets/.mobrik-assets", "assets/dataDir/parms/gamePrms.bin"};
    const std::vector<std::string> loader = {"gravik.real", "gravik-launcher.real", "lib/ld-linux-x86-64.so.2"};
    const struct {
        const char* what;
        std::vector<std::vector<std::string>> files;
        bool loaderLayout;
        bool runnable;
    } cases[] = {
        {"empty", {}, false, false},
        {"assets only", {assets}, false, false},
        {"assets and gravik", {assets, {"gravik"}}, false, true},
        {"assets and loader layout", {assets, loader}, true, true},
        {"loader layout, incomplete assets", {{"assets/.mobrik-assets"}, loader}, true, false},
        {"gravik without assets", {{"gravik"}}, false, false},
        {"assets without marker", {{"assets/dataDir/parms/gamePrms.bin", "gravik"}}, false, false},
        {"loader layout without lib", {assets, {"gravik.real", "gravik-launcher.real"}}, false, false},
        {"loader layout without launcher", {assets, {"gravik.real", "lib/x"}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, named after its description.
        const fs::path folder = dir() / c.what;
        fs::create_directories(folder);
        for (const auto& group : c.files)
            for (const auto& file : group)
                putExecutable(folder / file);
        EXPECT_EQ(hasLoaderLayout(folder), c.loaderLayout);
        EXPECT_EQ(isRunnableInstall(folder), c.runnable);
    }

    // Kinds are told apart through symbolic links.
    const fs::path linked = dir() / "linked";
    putExecutable(linked / "target" / "game");
    for (const auto& file : assets)
        putExecutable(linked / file);
    // A folder named gravik is not a starter, but a symbolic link to an executable file is. So the
    // check follows links and looks at the kind of thing each one reaches.
    fs::create_directory(linked / "gravik");
    EXPECT_FALSE(isRunnableInstall(linked));
    fs::remove(linked / "gravik");
    fs::create_symlink("target/game", linked / "gravik");
    EXPECT_TRUE(isRunnableInstall(linked));
    // A folder that does not exist simply has no loader layout.
    EXPECT_FALSE(hasLoaderLayout(dir() / "missing"));
}

// A dolphin-tool beside the launcher wins over one on PATH. It is returned in the same relative
// form as GRAVIK_EXECUTABLE_PATH, not made absolute.
TEST_F(LocationsTest, DolphinToolBesideTheLauncherWinsAndKeepsItsForm)
{
    fs::current_path(dir());
    putExecutable(dir() / "package" / "dolphin-tool");
    putExecutable(dir() / "bin" / "dolphin-tool");
    env.set("PATH", (dir() / "bin").c_str());

    env.set("GRAVIK_EXECUTABLE_PATH", "package/gravik-launcher");
    EXPECT_EQ(findDolphinTool(), fs::path("package/dolphin-tool"));

    // Beside the launcher it must be an executable regular file too.
    fs::permissions(dir() / "package" / "dolphin-tool", fs::perms(0644));
    // Once the file beside the launcher is no longer executable, the search falls through to PATH.
    EXPECT_EQ(findDolphinTool(), dir() / "bin" / "dolphin-tool");

    // An empty launcher path puts the candidate in the current folder.
    env.set("GRAVIK_EXECUTABLE_PATH", "");
    putExecutable(dir() / "dolphin-tool");
    EXPECT_EQ(findDolphinTool(), fs::path("dolphin-tool"));
}

TEST_F(LocationsTest, DolphinToolOnPathSkipsWhatCannotRun)
{
    fs::current_path(dir());
    // The launcher's folder does not exist, so nothing is found beside it and only PATH decides.
    env.set("GRAVIK_EXECUTABLE_PATH", "/nonexistent/gravik-launcher");
    fs::create_directories(dir() / "a" / "dolphin-tool");
    fs::permissions(dir() / "a" / "dolphin-tool", fs::perms(0755));
    putExecutable(dir() / "b" / "dolphin-tool", fs::perms(0644));
    putExecutable(dir() / "c" / "dolphin-tool");
    putExecutable(dir() / "rel" / "dolphin-tool");

    // The "a" entry is a folder and the "b" entry is not executable, so both are skipped. For
    // "/nonexistent:a:b:c", the search ends at "c". For "a:rel::c", the relative piece "rel" is
    // found first and is returned made absolute against dir().
    const struct {
        const char* path; // nullptr: PATH unset
        fs::path expected;
    } cases[] = {
        {"/nonexistent:a:b:c", dir() / "c" / "dolphin-tool"},
        {"a:rel::c", dir() / "rel" / "dolphin-tool"},
        {"a:b", fs::path()},
        {"", fs::path()},
        {nullptr, fs::path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(unset)");
        env.set("PATH", c.path);
        EXPECT_EQ(findDolphinTool(), c.expected);
    }

    // An empty piece stands for the current folder; the result is made absolute.
    putExecutable(dir() / "dolphin-tool");
    for (const char* path : {"a::c", "", "a:"}) {
        SCOPED_TRACE(path);
        env.set("PATH", path);
        EXPECT_EQ(findDolphinTool(), dir() / "dolphin-tool");
    }
}


// installFolderFor adds a Mobrik subfolder to the home folder, whether it is written with a
// trailing slash or through "..", and keeps the ".." lexically. It adds one to folders that hold
// unrelated files too. A folder that is empty, missing, already an installation, or an unpacked
// package with either launcher file is used as it is. Assets without the marker still count as
// other people's files.
TEST_F(LocationsTest, TheHomeFolderAndOtherPeoplesFilesGetASubfolder)
{
    const auto put = [](const fs::path& file) {
        fs::create_directories(file.parent_path());
        writeFile(file, "");
    };
    const fs::path home = dir() / "home";
    fs::create_directories(home);
    // The home folder is given a file so that it is not empty.
    put(home / "notes.txt");
    env.set("HOME", home.string());

    const fs::path empty = dir() / "empty";
    fs::create_directories(empty);
    const fs::path crowded = dir() / "downloads";
    put(crowded / "holiday.jpg");
    const fs::path installed = dir() / "installed";
    put(installed / "assets" / ".mobrik-assets");
    put(installed / "assets" / "dataDir" / "parms" / "gamePrms.bin");
    put(installed / "notes.txt");
    const fs::path unpacked = dir() / "unpacked";
    put(unpacked / "gravik-launcher.real");
    put(unpacked / "README");
    const fs::path starter = dir() / "starter";
    put(starter / "gravik-launcher");
    put(starter / "README");
    const fs::path halfInstalled = dir() / "half";
    put(halfInstalled / "assets" / "dataDir" / "x"); // no marker

    const struct {
        fs::path chosen;
        fs::path installsTo;
    } cases[] = {
        {home, home / "Mobrik"},
        {home.string() + "/", home / "Mobrik"},
        {dir() / "home" / ".." / "home", dir() / "home" / ".." / "home" / "Mobrik"},
        {empty, empty},
        {crowded, crowded / "Mobrik"},
        {installed, installed},
        {unpacked, unpacked},
        {starter, starter},
        {halfInstalled, halfInstalled / "Mobrik"},
        {dir() / "missing", dir() / "missing"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        EXPECT_EQ(installFolderFor(c.chosen), c.installsTo);
    }
}

// folderChooserStart opens at the proposed folder when it exists and at its parent otherwise. When
// the parent is missing too, it gives an empty path, leaving the chooser at its own default. With
// HOME unset, nothing is proposed.
TEST_F(LocationsTest, TheChooserOpensAtTheProposedFolderOrWhereItWillBe)
{
    const fs::path home = dir() / "home";
    fs::create_directories(home);
    env.set("HOME", home.string());
    EXPECT_EQ(proposedInstallFolder(""), home / "Mobrik");
    EXPECT_EQ(folderChooserStart(""), home) << "Mobrik in the home folder, not there yet";
    fs::create_directories(home / "Mobrik");
    EXPECT_EQ(folderChooserStart(""), home / "Mobrik");

    const fs::path games = dir() / "games";
    fs::create_directories(games);
    EXPECT_EQ(proposedInstallFolder((games / "Mobrik").string()), games / "Mobrik");
    EXPECT_EQ(folderChooserStart(games.string()), games);
    EXPECT_EQ(folderChooserStart((games / "Mobrik").string()), games);
    EXPECT_EQ(folderChooserStart((dir() / "gone" / "Mobrik").string()), fs::path());
    env.set("HOME", nullptr);
    EXPECT_EQ(proposedInstallFolder(""), fs::path());
    EXPECT_EQ(folderChooserStart(""), fs::path()) << "the chooser's own default";
}

} // namespace
} // namespace gravik
