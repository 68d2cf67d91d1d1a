// What the sweep of a killed repair's copies takes: only files of the repair's own
// name pattern, plain, this user's, unlocked, reached without a link and on the
// mount of assets.

#include "base/unique_fd.h"
#include "disc/installed_files.h"
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <set>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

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
