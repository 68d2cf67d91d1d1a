#include "base/claimed_folder.h"
#include "tests/support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace gravik {
namespace {

namespace fs = std::filesystem;

class ClaimedFolderTest : public test::TempFolderTest {
protected:
    std::set<std::string> names() const
    {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir()))
            found.insert(entry.path().filename().string());
        return found;
    }

    // What a killed launcher leaves: the folder with something in it, and its mark,
    // made by a process that ended without cleaning up.
    void abandon(const std::string& name)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ClaimedFolder folder;
            const bool made = !folder.create(dir() / name, 0700);
            if (made)
                test::writeFile(dir() / name / "half.bin", "half");
            ::_exit(made ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_EQ(status, 0);
    }

    int sweep(std::string& console)
    {
        testing::internal::CaptureStdout();
        const int removed = sweepAbandonedFolders(dir(), "work.");
        console = testing::internal::GetCapturedStdout();
        return removed;
    }
};

TEST_F(ClaimedFolderTest, TheMarkLivesAsLongAsTheFolderIsHeld)
{
    {
        ClaimedFolder folder;
        ASSERT_FALSE(folder.create(dir() / "work.1", 0700));
        EXPECT_EQ(folder.path(), dir() / "work.1");
        EXPECT_EQ(names(), (std::set<std::string>{"work.1", "work.1.lock"}));
        EXPECT_EQ(fs::status(dir() / "work.1").permissions(), fs::perms::owner_all);
        test::writeFile(dir() / "work.1" / "data", "x");
    }
    EXPECT_EQ(names(), std::set<std::string>{});

    // Moved away or left for the player, the folder stays and only the mark goes.
    ClaimedFolder kept;
    ASSERT_FALSE(kept.create(dir() / "work.2", 0755));
    kept.releaseFolder();
    EXPECT_EQ(names(), std::set<std::string>{"work.2"});

    // A taken name, by a folder without a mark or by a mark, changes nothing.
    ClaimedFolder taken;
    EXPECT_EQ(taken.create(dir() / "work.2", 0700), std::errc::file_exists);
    test::writeFile(dir() / "work.3.lock", "someone's");
    EXPECT_EQ(taken.create(dir() / "work.3", 0700), std::errc::file_exists);
    EXPECT_TRUE(taken.path().empty());
    EXPECT_EQ(names(), (std::set<std::string>{"work.2", "work.3.lock"}));
    EXPECT_EQ(test::readFile(dir() / "work.3.lock"), "someone's");
}

TEST_F(ClaimedFolderTest, SweepTakesOnlyAbandonedMarkedFolders)
{
    abandon("work.dead");
    abandon("work.orphan-mark");
    fs::remove_all(dir() / "work.orphan-mark");
    fs::create_directory(dir() / "work.by-hand");
    abandon("work.forged");
    test::writeFile(dir() / "work.forged.lock", "not the launcher's text");
    abandon("other.dead");
    ClaimedFolder live;
    ASSERT_FALSE(live.create(dir() / "work.live", 0700));
    // A link put where the folder was: neither it nor what it points at is touched.
    abandon("work.link");
    fs::remove_all(dir() / "work.link");
    fs::create_directory(dir() / "elsewhere");
    test::writeFile(dir() / "elsewhere" / "precious", "keep");
    fs::create_directory_symlink(dir() / "elsewhere", dir() / "work.link");

    std::string console;
    EXPECT_EQ(sweep(console), 1);
    EXPECT_EQ(console, "Removed the leftovers of an interrupted installation: \"" + (dir() / "work.dead").string() +
                           "\"\n");
    EXPECT_EQ(names(), (std::set<std::string>{"work.by-hand", "work.forged", "work.forged.lock", "other.dead",
                                              "other.dead.lock", "work.live", "work.live.lock", "elsewhere",
                                              "work.link", "work.link.lock"}));
    EXPECT_EQ(test::readFile(dir() / "elsewhere" / "precious"), "keep");

    // Once its holder is gone, the live one is a leftover too.
    live.releaseFolder();
    abandon("work.live2");
    EXPECT_EQ(sweep(console), 1);
    EXPECT_EQ(names().count("work.live2"), 0u);
}

// A leftover with a folder mounted at its name or inside it: the mounted files
// survive, the player is told, and the mark stays so that a later run tries again.
TEST_F(ClaimedFolderTest, SweepLeavesMountedFoldersAloneAndSaysSo)
{
    const fs::path outside = dir() / "outside";
    fs::create_directories(outside);
    test::writeFile(outside / "precious", "keep");
    abandon("work.below");
    abandon("work.at");
    fs::create_directory(dir() / "work.below" / "mnt");
    {
        const test::BindMount below(outside, dir() / "work.below" / "mnt");
        if (!below.mounted())
            GTEST_SKIP() << "mounting needs root";
        const test::BindMount at(outside, dir() / "work.at");
        ASSERT_TRUE(at.mounted());

        std::string console;
        testing::internal::CaptureStderr();
        EXPECT_EQ(sweep(console), 0);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(console, "");
        for (const char* name : {"work.at", "work.below"})
            EXPECT_NE(errors.find("Could not remove the leftovers of an interrupted installation: \"" +
                                  (dir() / name).string() + "\": Device or resource busy\n"),
                      std::string::npos)
                << errors;
        EXPECT_EQ(test::readFile(outside / "precious"), "keep");
        EXPECT_FALSE(fs::exists(dir() / "work.below" / "half.bin"));
        EXPECT_TRUE(fs::exists(dir() / "work.below.lock"));
        EXPECT_TRUE(fs::exists(dir() / "work.at.lock"));
    }
    // Unmounted, the next sweep takes both.
    std::string console;
    EXPECT_EQ(sweep(console), 2);
    EXPECT_EQ(names(), std::set<std::string>{"outside"});
    EXPECT_EQ(test::readFile(outside / "precious"), "keep");
}

} // namespace
} // namespace gravik
