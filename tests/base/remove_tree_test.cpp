#include "base/remove_tree.h"
#include "tests/support/test_support.h"

#include <unistd.h>

namespace gravik {
namespace {

namespace fs = std::filesystem;

class RemoveTreeTest : public test::TempFolderTest {
protected:
    fs::path tree() const { return dir() / "tree"; }
    fs::path outside() const { return dir() / "outside"; }

    void SetUp() override
    {
        TempFolderTest::SetUp();
        fs::create_directories(tree() / "a" / "b");
        fs::create_directories(tree() / "mnt");
        test::writeFile(tree() / "top.bin", "x");
        test::writeFile(tree() / "a" / "b" / "deep.bin", "y");
        fs::create_directories(outside() / "inner");
        test::writeFile(outside() / "precious", "keep");
        test::writeFile(outside() / "inner" / "also", "keep");
    }

    void expectOutsideIntact() const
    {
        EXPECT_EQ(test::readFile(outside() / "precious"), "keep");
        EXPECT_EQ(test::readFile(outside() / "inner" / "also"), "keep");
    }
};

TEST_F(RemoveTreeTest, RemovesEverythingAndFollowsNoLink)
{
    fs::create_directory_symlink(outside(), tree() / "a" / "to-folder");
    fs::create_symlink(outside() / "precious", tree() / "to-file");
    fs::create_symlink("nowhere", tree() / "dangling");
    EXPECT_FALSE(removeTree(tree()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree())));
    expectOutsideIntact();

    EXPECT_FALSE(removeTree(dir() / "never-there"));
    // A link given as the folder itself goes, and what it leads to stays.
    fs::create_directory_symlink(outside(), dir() / "link");
    EXPECT_FALSE(removeTree(dir() / "link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir() / "link")));
    expectOutsideIntact();
}

// A folder mounted inside, or at the name itself, is never entered: a bind mount of a
// folder on the same file system shares its device, and is caught all the same.
TEST_F(RemoveTreeTest, StaysOnItsOwnFileSystem)
{
    {
        const test::BindMount below(outside(), tree() / "mnt");
        if (!below.mounted())
            GTEST_SKIP() << "mounting needs root";
        EXPECT_EQ(removeTree(tree()), std::errc::device_or_resource_busy);
        expectOutsideIntact();
        // Everything else went; the mount point stays with its parent.
        EXPECT_FALSE(fs::exists(tree() / "top.bin"));
        EXPECT_FALSE(fs::exists(tree() / "a"));
        EXPECT_TRUE(fs::exists(tree() / "mnt" / "precious"));
    }
    {
        const test::BindMount atTheName(outside(), tree());
        ASSERT_TRUE(atTheName.mounted());
        EXPECT_EQ(removeTree(tree()), std::errc::device_or_resource_busy);
        expectOutsideIntact();
    }
    {
        const test::TmpfsMount otherDevice(tree() / "mnt", "size=1m");
        ASSERT_TRUE(otherDevice.mounted());
        test::writeFile(tree() / "mnt" / "on-tmpfs", "keep");
        EXPECT_EQ(removeTree(tree()), std::errc::device_or_resource_busy);
        EXPECT_EQ(test::readFile(tree() / "mnt" / "on-tmpfs"), "keep");
    }
    // Once nothing is mounted, it all goes.
    EXPECT_FALSE(removeTree(tree()));
    EXPECT_FALSE(fs::exists(tree()));
    expectOutsideIntact();
}

} // namespace
} // namespace gravik
