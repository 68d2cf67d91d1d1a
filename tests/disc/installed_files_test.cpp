// The installed-file list as the check and the repair meet it on disk (damaged,
// too large, behind a link), what the check finds against it, the list written by
// an install read back and written again by a repair, and what the sweep of a killed
// repair's copies takes: only files of the repair's own name pattern, plain, this
// user's, unlocked, reached without a link and on the mount of assets. The parsing of
// single lines is tested with the list's reader in base/.

#include "base/file_list.h"
#include "base/unique_fd.h"
#include "disc/assets.h"
#include "disc/disc_image.h"
#include "disc/installed_files.h"
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::readFile;
using test::writeFile;

const std::string DIGEST_A = std::string(64, 'a');

// A few files in folders, enough for each kind of problem to have its own file; one
// long enough to be read on the check's second thread, around its ring of pieces.
constexpr std::size_t LONG_FILE = 9 * 1'048'576 + 3;

sample::Tree smallTree()
{
    sample::Tree tree;
    tree.folders = {"dataDir/cache"};
    tree.files = {{"dataDir/parms/gamePrms.bin", 4096, 1},
                  {"dataDir/sound/a.wav", 3000, 2},
                  {"dataDir/sound/b.wav", LONG_FILE, 3},
                  {"opening.bnr", 600, 4}};
    return tree;
}

class InstalledFilesTest : public test::TempFolderTest {
protected:
    fs::path install() const { return dir() / "install"; }
    fs::path assets() const { return install() / "assets"; }
    fs::path list() const { return assets() / ".mobrik-files"; }

    // Installs smallTree() as the launcher does; the image stays open for a repair.
    void installSmallTree()
    {
        const fs::path path = dir() / "disc.iso";
        test::writeImage(sample::layoutDisc(smallTree(), "GKQE01", 1), path);
        std::string error;
        ASSERT_TRUE(m_image.open(path, error)) << error;
        ASSERT_TRUE(installAssets(m_image, install(), error, {})) << error;
    }

    DiscImage m_image;
};

TEST_F(InstalledFilesTest, AListThatCannotBeTrustedFailsTheCheckWithItsReason)
{
    const std::string damaged = "The installation's file list is damaged: ";
    const struct {
        const char* what;
        std::function<void(const fs::path& list)> make;
        std::string message;
    } cases[] = {
        {"a folder", [](const fs::path& path) { fs::create_directory(path); },
         damaged + list().string() + " is not a file."},
        {"a link to a good list",
         [&](const fs::path& path) {
             writeFile(dir() / "elsewhere", fileListLine("opening.bnr", DIGEST_A));
             fs::create_symlink(dir() / "elsewhere", path);
         },
         "Could not read the installation's file list " + list().string() + ": Too many levels of symbolic links"},
        // Sparse: no real list is near the limit, and none is read past it.
        {"one byte over the limit",
         [](const fs::path& path) {
             writeFile(path, "");
             fs::resize_file(path, FILE_LIST_LIMIT + 1);
         },
         damaged + "it is larger than 64 MiB."},
        {"at the limit, read whole and refused by its first line",
         [](const fs::path& path) {
             writeFile(path, "");
             fs::resize_file(path, FILE_LIST_LIMIT);
         },
         damaged + "line 1 is not a digest and a file inside assets."},
        // The bytes after a NUL reach the parser, which sees the ".." they hide.
        {"a NUL inside a name",
         [](const fs::path& path) {
             writeFile(path, fileListLine("opening.bnr", DIGEST_A) + DIGEST_A + "  ..\0/x\n"s);
         },
         damaged + "line 2 is not a digest and a file inside assets."},
        {"line ends of another system",
         [](const fs::path& path) { writeFile(path, DIGEST_A + "  opening.bnr\r\n"); },
         damaged + "line 1 is not a digest and a file inside assets."},
        {"an empty list", [](const fs::path& path) { writeFile(path, ""); }, damaged + "it names no file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(install());
        fs::remove(dir() / "elsewhere");
        fs::create_directories(assets());
        c.make(list());
        InstalledFilesCheck check;
        check.hasList = true;
        std::string error;
        EXPECT_FALSE(checkInstalledFiles(install(), check, {}, error));
        EXPECT_EQ(error, c.message);
        EXPECT_TRUE(check.files.empty());
    }

    // No list at all is no failure: an older install has none.
    fs::remove_all(install());
    fs::create_directories(assets());
    InstalledFilesCheck check;
    std::string error = "untouched";
    ASSERT_TRUE(checkInstalledFiles(install(), check, {}, error));
    EXPECT_EQ(error, "untouched");
    EXPECT_FALSE(check.hasList);
}

TEST_F(InstalledFilesTest, TheCheckNamesEachFileThatIsNotAsListed)
{
    installSmallTree();
    const std::string wav = test::readFile(assets() / "dataDir/sound/b.wav");
    const struct {
        const char* what;
        std::function<void()> damage;
        std::vector<FileProblem> problems;
    } cases[] = {
        {"nothing", [] {}, {}},
        {"a file gone", [&] { fs::remove(assets() / "opening.bnr"); },
         {{"opening.bnr", FileProblem::Kind::Missing, {}}}},
        {"one byte changed in the second MiB",
         [&] {
             std::string bytes = wav;
             bytes[1'048'576 + 1] ^= 1;
             writeFile(assets() / "dataDir/sound/b.wav", bytes);
         },
         {{"dataDir/sound/b.wav", FileProblem::Kind::Changed, {}}}},
        {"the last byte changed",
         [&] {
             std::string bytes = wav;
             bytes[LONG_FILE - 1] ^= 1;
             writeFile(assets() / "dataDir/sound/b.wav", bytes);
         },
         {{"dataDir/sound/b.wav", FileProblem::Kind::Changed, {}}}},
        {"one byte more", [&] { writeFile(assets() / "dataDir/sound/b.wav", wav + "x"); },
         {{"dataDir/sound/b.wav", FileProblem::Kind::Changed, {}}}},
        {"cut short by a piece", [&] { writeFile(assets() / "dataDir/sound/b.wav", wav.substr(0, LONG_FILE - 1'048'576)); },
         {{"dataDir/sound/b.wav", FileProblem::Kind::Changed, {}}}},
        {"a folder at a file's name",
         [&] {
             fs::remove(assets() / "opening.bnr");
             fs::create_directory(assets() / "opening.bnr");
         },
         {{"opening.bnr", FileProblem::Kind::Changed, {}}}},
        {"two at once",
         [&] {
             fs::remove(assets() / "dataDir/parms/gamePrms.bin");
             writeFile(assets() / "dataDir/sound/a.wav", "");
         },
         {{"dataDir/parms/gamePrms.bin", FileProblem::Kind::Missing, {}},
          {"dataDir/sound/a.wav", FileProblem::Kind::Changed, {}}}},
    };
    const auto sameProblems = [](const std::vector<FileProblem>& found, const std::vector<FileProblem>& expected) {
        if (found.size() != expected.size())
            return false;
        for (std::size_t i = 0; i < found.size(); ++i)
            if (found[i].path != expected[i].path || found[i].kind != expected[i].kind ||
                found[i].reason != expected[i].reason)
                return false;
        return true;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(install());
        std::string error;
        ASSERT_TRUE(installAssets(m_image, install(), error, {})) << error;
        c.damage();

        InstalledFilesCheck check;
        std::vector<std::uint64_t> done;
        std::uint64_t total = 0;
        ASSERT_TRUE(checkInstalledFiles(install(), check,
                                        [&](std::uint64_t bytes, std::uint64_t all) {
                                            done.push_back(bytes);
                                            total = all;
                                        },
                                        error))
            << error;
        EXPECT_TRUE(check.hasList);
        EXPECT_EQ(check.files.size(), smallTree().files.size());
        EXPECT_TRUE(sameProblems(check.problems, c.problems)) << check.problems.size() << " problems";
        // Rising, and ending at the whole.
        ASSERT_FALSE(done.empty());
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
        EXPECT_EQ(done.back(), total);
    }
}

TEST_F(InstalledFilesTest, AListedNameThroughALinkRefusesTheWholeList)
{
    installSmallTree();
    // The folder a listed file is in becomes a link to a copy of it outside assets.
    fs::copy(assets() / "dataDir/sound", dir() / "outside", fs::copy_options::recursive);
    fs::remove_all(assets() / "dataDir/sound");
    fs::create_directory_symlink(dir() / "outside", assets() / "dataDir/sound");
    const std::string text = test::readFile(list());
    const std::size_t at = text.find("  dataDir/sound/a.wav\n");
    ASSERT_NE(at, std::string::npos);
    const auto before = text.substr(0, at);
    const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;

    InstalledFilesCheck check;
    std::string error;
    EXPECT_FALSE(checkInstalledFiles(install(), check, {}, error));
    EXPECT_EQ(error, "The installation's file list is damaged: line " + std::to_string(line) +
                         " leads through a link, out of the game data folder.");
}

TEST_F(InstalledFilesTest, AListWrittenByAnInstallReadsBackAndARepairWritesItAgainTheSame)
{
    installSmallTree();
    const std::string written = test::readFile(list());

    // Read back: every file of the disc once, none of the markers, digests of what is there.
    std::vector<ListedFile> files;
    bool present = false;
    std::string error;
    ASSERT_TRUE(readFileList(install(), files, present, error)) << error;
    ASSERT_TRUE(present);
    std::set<std::string> paths;
    for (const ListedFile& file : files)
        paths.insert(file.path);
    std::set<std::string> expected;
    for (const sample::TreeFile& file : smallTree().files)
        expected.insert(file.path);
    EXPECT_EQ(paths, expected);

    // With the list gone and two files damaged, a repair mends exactly those and
    // writes the list an install writes.
    fs::remove(list());
    fs::remove(assets() / "opening.bnr");
    writeFile(assets() / "dataDir/sound/a.wav", "damaged");
    RepairReport report;
    ASSERT_TRUE(repairInstalledFiles(m_image, install(), report, {}, error)) << error;
    EXPECT_FALSE(report.hadList);
    EXPECT_EQ(report.fileCount, smallTree().files.size());
    std::sort(report.repaired.begin(), report.repaired.end());
    EXPECT_EQ(report.repaired, (std::vector<std::string>{"dataDir/sound/a.wav", "opening.bnr"}));
    EXPECT_EQ(test::readFile(list()), written);

    InstalledFilesCheck check;
    ASSERT_TRUE(checkInstalledFiles(install(), check, {}, error)) << error;
    EXPECT_TRUE(check.problems.empty());
}

class RepairCopySweepTest : public test::TempFolderTest {
protected:
    fs::path install() const { return dir() / "install"; }
    fs::path assets() const { return install() / "assets"; }

    // What the sweep said it removed.
    std::set<fs::path> sweep()
    {
        std::set<fs::path> removed;
        const int count = sweepAbandonedRepairCopies(install(), [&](const fs::path& path) { removed.insert(path); });
        EXPECT_EQ(static_cast<std::size_t>(count), removed.size());
        return removed;
    }
};

TEST_F(RepairCopySweepTest, OnlyUnlockedCopiesOfOursGo)
{
    const fs::path outside = dir() / "outside";
    fs::create_directories(outside);
    writeFile(outside / "mine", "mine");
    writeFile(outside / ".e.gravik-repair.EEEEEE", "outside");
    fs::create_directories(assets() / "sub" / "deep");

    const std::vector<fs::path> swept = {assets() / ".a.bin.gravik-repair.Ab12Cd",
                                         assets() / "sub" / "deep" / ".b.gravik-repair.ZZZZZZ"};
    for (const fs::path& path : swept)
        writeFile(path, "left by a killed repair");
    // Empty: made by a run that had yet to lock it, or killed before its first byte.
    // It goes without a word, since another run may be about to make a fresh one.
    const fs::path empty = assets() / ".e.bin.gravik-repair.EmPty0";
    writeFile(empty, "");
    const std::vector<fs::path> kept = {
        assets() / ".a.bin.Ab12Cd",           // a player's hidden file, or an older launcher's
        assets() / ".c.gravik-repair.Ab12C!", // not six letters or digits
        assets() / "gravik-repair.ABCDEF",    // not hidden
        assets() / ".locked.gravik-repair.LLLLLL",
    };
    for (const fs::path& path : kept)
        writeFile(path, "kept");
    fs::create_directories(assets() / ".d.gravik-repair.DDDDDD");
    fs::create_symlink(outside / "mine", assets() / ".l.gravik-repair.QQQQQQ");
    fs::create_directory_symlink(outside, assets() / "sub" / "elsewhere");
    // A live repair holds its copy's lock.
    const UniqueFd locked(::open((assets() / ".locked.gravik-repair.LLLLLL").c_str(), O_RDONLY));
    ASSERT_EQ(::flock(locked.get(), LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(sweep(), std::set<fs::path>(swept.begin(), swept.end()));
    for (const fs::path& path : swept)
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_FALSE(fs::exists(empty));
    for (const fs::path& path : kept)
        EXPECT_EQ(readFile(path), "kept") << path;
    EXPECT_TRUE(fs::is_directory(assets() / ".d.gravik-repair.DDDDDD"));
    EXPECT_TRUE(fs::is_symlink(assets() / ".l.gravik-repair.QQQQQQ"));
    EXPECT_EQ(readFile(outside / "mine"), "mine");
    EXPECT_EQ(readFile(outside / ".e.gravik-repair.EEEEEE"), "outside");

    // A folder without assets has nothing to sweep.
    fs::remove_all(assets());
    EXPECT_EQ(sweep(), std::set<fs::path>{});
}

TEST_F(RepairCopySweepTest, AnotherUsersCopyAndAnotherMountAreLeftAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away and to mount";
    fs::create_directories(assets() / "mounted");
    const fs::path theirs = assets() / ".t.gravik-repair.TTTTTT";
    writeFile(theirs, "theirs");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    test::TmpfsMount mount(assets() / "mounted", "size=1m");
    ASSERT_TRUE(mount.mounted());
    writeFile(assets() / "mounted" / ".m.gravik-repair.MMMMMM", "on another mount");

    EXPECT_EQ(sweep(), std::set<fs::path>{});
    EXPECT_EQ(readFile(theirs), "theirs");
    EXPECT_EQ(readFile(assets() / "mounted" / ".m.gravik-repair.MMMMMM"), "on another mount");
}

} // namespace
} // namespace gravik
