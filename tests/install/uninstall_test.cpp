/*
 * Builds installations on disk as the launcher leaves them. Each has listed game files with
 * SHA-256 digests, marker files, programs beside their .real files, a marked lib folder and a menu
 * entry. Each test then runs uninstallGame on a variant and checks the tree left, the report, and
 * that files outside are unchanged. The cases pin down what counts as the launcher's: listed files
 * whose bytes still match, a lib holding the exact mark, leftovers no live process has claimed,
 * and a menu entry that starts this folder. Links are removed without being followed, mount points
 * are kept with what lies behind them, and an interruption stops the uninstall before its next
 * removal.
 */
#include "install/uninstall.h"
#include "tests/support/test_support.h"

#include "base/claimed_folder.h"
#include "base/interrupt.h"
#include "disc/sha256.h"
#include "install/menu_entry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <map>
#include <set>

namespace gravik {
namespace {

namespace fs = std::filesystem;

using test::readFile;

// Exact text of the lib mark; a lib holding anything else at that name, even with one more line
// feed, is not treated as the launcher's.
const std::string LIB_MARK = "Libraries of the Open Gravik package, installed by gravik-launcher\n";
const std::string LOADER = "ld-linux-x86-64.so.2";

// A file with its folders.
void put(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    test::writeFile(path, bytes);
}

// Hex SHA-256 of the bytes, the digest each line of the file list carries.
std::string hexDigestOf(const std::string& bytes)
{
    Sha256Context context;
    sha256Init(context);
    sha256Update(context, bytes.data(), bytes.size());
    return digestToHex(sha256Final(context));
}

// Every name below the folder, links not followed; empty when the folder is gone.
std::set<std::string> treeOf(const fs::path& folder)
{
    std::set<std::string> names;
    // Errors end the walk quietly, so a missing folder gives an empty set, which the cases use to
    // mean the folder was removed.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().lexically_relative(folder).string());
    return names;
}

// Every plain file below the folder with its bytes.
std::map<std::string, std::string> contentsOf(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file())
            files[it->path().lexically_relative(folder).string()] = readFile(it->path());
    return files;
}

// What a killed run leaves: a working folder with its mark, made by a process that
// ended without cleaning up.
void abandonFolder(const fs::path& folder)
{
    // The claim is made in a child that exits without releasing it, so the folder carries its mark
    // while no live process holds it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ClaimedFolder claimed;
        // create gives a true value on failure, so made is true when the claim succeeded.
        const bool made = !claimed.create(folder, 0700);
        if (made)
            put(folder / "half.so", "half");
        ::_exit(made ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A status of 0 proves the child made the folder and its half-written file.
    ASSERT_EQ(status, 0);
}

// One installation as the launcher leaves it, in a folder of its own with its own
// desktop data folder, and the list the uninstall is given.
class Installation {
public:
    // Writes every listed file and records its digest, then the file list, both markers, both
    // programs with their .real files, the lib with loader and mark, and a menu entry with a
    // one-pixel icon. Rows change this state before uninstalling.
    explicit Installation(const fs::path& root) : m_root(root)
    {
        for (const auto& [path, content] : GAME_FILES) {
            put(assets() / path, content);
            m_files.push_back({path, hexDigestOf(content)});
        }
        std::string list;
        for (const ListedFile& file : m_files)
            list += fileListLine(file.path, file.digest);
        put(assets() / FILE_LIST_NAME, list);
        put(assets() / ASSETS_MARKER, "GMBE8P 0\n");
        put(assets() / BUILD_MARKER, "gravik\n");
        for (const std::string_view program : {GAME_PROGRAM, LAUNCHER_PROGRAM}) {
            put(folder() / program, "#!/bin/sh\n");
            put(folder() / realProgramName(program), "\x7f" "ELF");
        }
        put(lib() / LOADER, "loader");
        put(lib() / "mesa" / "libgl.so", "gl");
        put(lib() / LIB_MARK_FILE, LIB_MARK);
        const std::uint8_t pixel[4] = {1, 2, 3, 255};
        // The menu entry goes into this installation's own data folder, so rows never share one.
        EXPECT_TRUE(writeMenuEntry(dataFolder(), folder(), {1, 1, pixel}));
    }

    // The disc's files: one of them holds what another program's file outside holds,
    // so that only where it lies keeps that one.
    static constexpr std::pair<const char*, const char*> GAME_FILES[] = {
        {"sys/main.dol", "main program"},
        {"files/stage/a.arc", "stage a"},
        {"files/b.bin", "shared bytes"},
    };

    fs::path folder() const { return m_root / "Mobrik"; }
    fs::path assets() const { return folder() / ASSETS_FOLDER; }
    fs::path lib() const { return folder() / LIB_FOLDER; }
    fs::path dataFolder() const { return m_root / "share"; }
    fs::path menuEntry() const { return dataFolder() / "applications" / "open-gravik-mobrik.desktop"; }
    fs::path outside() const { return m_root / "outside"; }
    std::vector<ListedFile>& files() { return m_files; }

private:
    fs::path m_root;
    std::vector<ListedFile> m_files;
};

class UninstallPlanTest : public test::TempFolderTest {};

// What goes and what stays, and why, for installations as the player may leave them.
TEST_F(UninstallPlanTest, RemovesOnlyWhatTheLauncherPut)
{
    using Change = std::function<void(Installation&)>;
    const struct {
        const char* what;
        Change change;
        std::set<std::string> left; // below the install folder; empty: the folder went
        // Paths the report names as kept, relative to the install folder, in the report's order.
        std::vector<std::string> kept;
        // Listed files the report counts as removed. A changed file or one already gone is not
        // counted; a link at a listed name is.
        std::size_t gameFiles;
    } cases[] = {
        {"a whole installation", [](Installation&) {}, {}, {}, 3},
        {"a listed file the player changed",
         [](Installation& in) { put(in.assets() / "files/b.bin", "my own mod"); },
         {"assets", "assets/files", "assets/files/b.bin"},
         {"assets/files/b.bin"},
         2},
        {"the player's own files beside the game's",
         [](Installation& in) {
             // Unlisted files in assets and in the install folder stay, and so do the folders
             // holding them.
             put(in.assets() / "saves/slot1.sav", "save");
             put(in.folder() / "notes.txt", "notes");
         },
         {"assets", "assets/saves", "assets/saves/slot1.sav", "notes.txt"},
         {"assets/saves/slot1.sav", "notes.txt"},
         3},
        {"a listed file already gone", [](Installation& in) { fs::remove(in.assets() / "sys/main.dol"); }, {}, {}, 2},
        {"a listed name that is a link now: the link goes, never what it leads to",
         [](Installation& in) {
             put(in.outside() / "b.bin", "shared bytes");
             fs::remove(in.assets() / "files/b.bin");
             // b.bin becomes a link to an outside file with the same bytes. The link counts among
             // the 3 removed, and the target is untouched, as the outsideBefore comparison checks.
             fs::create_symlink(in.outside() / "b.bin", in.assets() / "files/b.bin");
         },
         {},
         {},
         3},
        {"a listed folder that is a link now: nothing is removed through it",
         [](Installation& in) {
             // With files/ now a link, its two listed files lie behind it and are not removed. So
             // only sys/main.dol counts, and assets/files is kept and named.
             fs::rename(in.assets() / "files", in.outside());
             fs::create_symlink(in.outside(), in.assets() / "files");
         },
         {"assets", "assets/files"},
         {"assets/files"},
         1},
        {"a listed name that is a folder now", [](Installation& in) {
             // A folder where b.bin was listed is kept with its content, and so is the chain of
             // folders above it.
             fs::remove(in.assets() / "files/b.bin");
             put(in.assets() / "files/b.bin/inside", "x");
         },
         {"assets", "assets/files", "assets/files/b.bin", "assets/files/b.bin/inside"},
         {"assets/files/b.bin/inside"},
         2},
        {"a lib without our mark is another program's",
         [](Installation& in) { fs::remove(in.lib() / LIB_MARK_FILE); },
         {"lib", "lib/" + LOADER, "lib/mesa", "lib/mesa/libgl.so"},
         {"lib"},
         3},
        {"a mark of another text is not ours",
         [](Installation& in) { put(in.lib() / LIB_MARK_FILE, LIB_MARK + "\n"); },
         {"lib", "lib/" + LOADER, "lib/.gravik-launcher-lib", "lib/mesa", "lib/mesa/libgl.so"},
         {"lib"},
         3},
        {"a mark that is a link to our text is not ours",
         [](Installation& in) {
             put(in.outside() / "mark", LIB_MARK);
             fs::remove(in.lib() / LIB_MARK_FILE);
             // The mark is a link to a file holding the exact text; the expected tree shows the
             // lib kept whole, as in the unmarked case.
             fs::create_symlink(in.outside() / "mark", in.lib() / LIB_MARK_FILE);
         },
         {"lib", "lib/" + LOADER, "lib/.gravik-launcher-lib", "lib/mesa", "lib/mesa/libgl.so"},
         {"lib"},
         3},
        {"an empty lib without the mark, as a kill after the mark leaves it",
         [](Installation& in) {
             fs::remove_all(in.lib());
             // With nothing inside to keep, the lib goes, and with it the install folder.
             fs::create_directory(in.lib());
         },
         {},
         {},
         3},
        {"programs that are folders or links",
         [](Installation& in) {
             fs::remove(in.folder() / GAME_PROGRAM);
             put(in.folder() / GAME_PROGRAM / "inside", "x");
             put(in.outside() / "launcher", "another program");
             fs::remove(in.folder() / LAUNCHER_PROGRAM);
             // The folder at the game program's name is kept with its content. The link at the
             // launcher's name is removed, and its outside target is untouched.
             fs::create_symlink(in.outside() / "launcher", in.folder() / LAUNCHER_PROGRAM);
         },
         {"gravik", "gravik/inside"},
         {"gravik"},
         3},
        {"leftovers of killed runs, and an unmarked folder of their name",
         [](Installation& in) {
             abandonFolder(in.folder() / (std::string(ASSETS_STAGING_PREFIX) + "1.dead"));
             abandonFolder(in.folder() / (std::string(LIB_STAGING_PREFIX) + "2.dead"));
             abandonFolder(in.folder() / (std::string(LIB_OLD_PREFIX) + "3.dead"));
             put(in.folder() / ".gravik-launcher.real.Ab12Cd", "half a program");
             // The three claimed folders and the half-written program copy all go, since their
             // claiming processes have ended. The folder of a staging name made without a claim
             // stays and is named.
             put(in.folder() / (std::string(LIB_STAGING_PREFIX) + "4.unmarked/x"), "x");
         },
         {"lib.partial.4.unmarked", "lib.partial.4.unmarked/x"},
         {"lib.partial.4.unmarked"},
         3},
        {"no assets folder", [](Installation& in) { fs::remove_all(in.assets()); }, {}, {}, 0},
        {"an uninstall stopped after the list: only folders are left",
         [](Installation& in) {
             for (const auto& [path, content] : Installation::GAME_FILES)
                 fs::remove(in.assets() / path);
             fs::remove(in.assets() / ASSETS_MARKER);
             fs::remove(in.assets() / BUILD_MARKER);
             // The state of an uninstall stopped partway: listed files, markers and lib are gone,
             // and the file list has been renamed to the uninstall mark. The rerun counts no game
             // files, yet still removes the folder.
             fs::rename(in.assets() / FILE_LIST_NAME, in.folder() / UNINSTALL_MARK_NAME);
             fs::remove_all(in.lib());
         },
         {},
         {},
         0},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own numbered root, so rows never see one another's files.
        Installation in(dir() / std::to_string(row++));
        c.change(in);
        // Snapshot of the plain files outside, compared afterwards to prove nothing there was
        // changed through a link.
        const std::map<std::string, std::string> outsideBefore = contentsOf(in.outside());
        UninstallReport report;
        std::string error;
        ASSERT_TRUE(uninstallGame(in.folder(), in.files(), in.dataFolder(), report, error)) << error;
        EXPECT_EQ(treeOf(in.folder()), c.left);
        EXPECT_EQ(report.kept, c.kept);
        EXPECT_EQ(report.gameFiles, c.gameFiles);
        // folderRemoved must agree with an empty left set, and the folder's existence with a
        // non-empty one.
        EXPECT_EQ(report.folderRemoved, c.left.empty());
        EXPECT_EQ(fs::exists(in.folder()), !c.left.empty());
        // In every row the menu entry starts this installation, so it always goes.
        EXPECT_TRUE(report.menuEntryRemoved);
        EXPECT_FALSE(fs::exists(in.menuEntry()));
        EXPECT_EQ(contentsOf(in.outside()), outsideBefore);
    }
}

// A working folder another run holds is left to it, whatever its name says.
TEST_F(UninstallPlanTest, AWorkingFolderInUseStays)
{
    Installation in(dir());
    ClaimedFolder live;
    // The test process keeps this claim live through the uninstall; create gives false on success.
    ASSERT_FALSE(live.create(in.folder() / (std::string(LIB_STAGING_PREFIX) + "5.live"), 0700));
    put(live.path() / LOADER, "loader");
    UninstallReport report;
    std::string error;
    ASSERT_TRUE(uninstallGame(in.folder(), in.files(), in.dataFolder(), report, error)) << error;
    // The live folder, the lock file beside it and its content all stay, and therefore so does the
    // install folder.
    EXPECT_EQ(treeOf(in.folder()), (std::set<std::string>{"lib.partial.5.live", "lib.partial.5.live.lock",
                                                          "lib.partial.5.live/" + LOADER}));
    EXPECT_FALSE(report.folderRemoved);
}

// The menu entry goes only when it starts this installation.
TEST_F(UninstallPlanTest, TheMenuEntryOfAnotherInstallationStays)
{
    Installation in(dir() / "ours");
    Installation other(dir() / "other");
    fs::remove_all(in.dataFolder());
    // The data folder now holds the other installation's menu entry, which starts a different
    // folder.
    fs::copy(other.dataFolder(), in.dataFolder(), fs::copy_options::recursive);
    const std::string entry = readFile(in.menuEntry());
    UninstallReport report;
    std::string error;
    ASSERT_TRUE(uninstallGame(in.folder(), in.files(), in.dataFolder(), report, error)) << error;
    EXPECT_FALSE(report.menuEntryRemoved);
    EXPECT_EQ(readFile(in.menuEntry()), entry);
    EXPECT_TRUE(report.folderRemoved);
}

// A mount point is kept with everything behind it and named, in assets and in the lib
// (which then keeps its mark, so that a later run still knows it for ours).
TEST_F(UninstallPlanTest, NothingBehindAMountGoes)
{
    Installation in(dir());
    // The tmpfs hides the listed a.arc under files/stage, so the file is written again on the
    // mount.
    test::TmpfsMount assetsMount(in.assets() / "files/stage", "size=1m");
    if (!assetsMount.mounted())
        GTEST_SKIP() << "mounting needs root";
    put(in.assets() / "files/stage/a.arc", "stage a");
    // The second mount covers lib/mesa, so the lib is kept with its mark.
    test::TmpfsMount libMount(in.lib() / "mesa", "size=1m");
    ASSERT_TRUE(libMount.mounted());
    put(in.lib() / "mesa/libgl.so", "gl");

    UninstallReport report;
    std::string error;
    ASSERT_TRUE(uninstallGame(in.folder(), in.files(), in.dataFolder(), report, error)) << error;
    EXPECT_EQ(treeOf(in.folder()),
              (std::set<std::string>{"assets", "assets/files", "assets/files/stage", "assets/files/stage/a.arc", "lib",
                                     "lib/.gravik-launcher-lib", "lib/mesa", "lib/mesa/libgl.so"}));
    EXPECT_EQ(report.kept, (std::vector<std::string>{"assets/files/stage", "lib"}));
    // Only a.arc lies behind the mount, so two of the three listed files are removed.
    EXPECT_EQ(report.gameFiles, 2u);
}

TEST_F(UninstallPlanTest, AMissingFolderIsReported)
{
    UninstallReport report;
    std::string error;
    EXPECT_FALSE(uninstallGame(dir() / "none", {}, dir() / "share", report, error));
    // The error carries the folder path and the system's message for the failed open.
    EXPECT_EQ(error, "Could not open the install folder " + (dir() / "none").string() + ": No such file or directory");
}

// An interruption stops the uninstall before its next removal, and a rerun finishes it.
TEST_F(UninstallPlanTest, AnInterruptionStopsBeforeTheNextRemoval)
{
    Installation in(dir());
    const std::set<std::string> before = treeOf(in.folder());
    UninstallReport report;
    std::string error;
    {
        // InterruptScope catches SIGTERM while it lives, and raise returns only after the signal
        // is handled, so interruptRequested already sees it.
        const InterruptScope scope;
        ASSERT_EQ(std::raise(SIGTERM), 0);
        if (!interruptRequested())
            GTEST_SKIP() << "SIGTERM is ignored here";
        // The uninstall stops before its first removal, so the tree stays exactly as before.
        EXPECT_FALSE(uninstallGame(in.folder(), in.files(), in.dataFolder(), report, error));
    }
    EXPECT_EQ(error, UNINSTALL_INTERRUPTED_MESSAGE);
    EXPECT_EQ(treeOf(in.folder()), before);

    const InterruptScope fresh; // a new scope forgets the signal
    // With no pending signal, the rerun removes the whole folder.
    ASSERT_TRUE(uninstallGame(in.folder(), in.files(), in.dataFolder(), report, error)) << error;
    EXPECT_TRUE(report.folderRemoved);
}

} // namespace
} // namespace gravik
