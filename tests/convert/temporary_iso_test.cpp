/*
 * Tests TemporaryIso::convert and createConversionFolder, with Converter lambdas in place of
 * dolphin-tool. convert reserves a private folder under the temporary folder named by TMPDIR and
 * passes the input and folder/disc.iso to the converter. It keeps the folder only if a non-empty
 * ISO file results, and otherwise removes the folder and reports an error. The folder and its mark
 * beside it go when the holder is destroyed or converts again. createConversionFolder builds names
 * from pairs of numbers drawn through a RandomDraw, skips names already taken without touching
 * them, and reports draw and creation errors.
 */
#include "convert/conversion_folder.h"
#include "convert/temporary_iso.h"
#include "tests/support/convert_test_support.h"

#include <sys/stat.h>

#include <deque>
#include <regex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace gravik {
namespace {

const std::string NO_ISO = "The converter did not produce an ISO. Check free space and your disc image.";

class TemporaryIsoTest : public test::ConvertTest {};

TEST_F(TemporaryIsoTest, ConvertsIntoAPrivateFolderThatLivesAsLongAsTheHolder)
{
    fs::path seenInput;
    const Converter converter = [&](const fs::path& input, const fs::path& output, std::string&) {
        seenInput = input;
        test::writeFile(output, "ISO bytes");
        return true;
    };
    fs::path folder;
    {
        TemporaryIso iso;
        std::string error = "untouched";
        ASSERT_TRUE(iso.convert(dir() / "game.rvz", converter, error));
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(seenInput, dir() / "game.rvz");

        folder = iso.tempFolder();
        // The folder sits directly in tmp(), the temporary folder the tests use.
        EXPECT_EQ(folder.parent_path(), tmp());
        // Two decimal numbers without leading zeros, e.g. gravik-disc-0-4294967295.
        EXPECT_TRUE(std::regex_match(folder.filename().string(),
                                     std::regex("gravik-disc-(0|[1-9][0-9]*)-(0|[1-9][0-9]*)")))
            << folder;
        EXPECT_EQ(iso.isoPath(), folder / "disc.iso");
        EXPECT_EQ(test::readFile(iso.isoPath()), "ISO bytes");

        std::vector<std::string> contents;
        for (const auto& entry : fs::directory_iterator(folder))
            contents.push_back(entry.path().filename().string());
        // Only the ISO is inside; the folder's mark lives beside it in tmp(), as the two-entry
        // count in the next test shows.
        EXPECT_EQ(contents, std::vector<std::string>{"disc.iso"});

        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // The mask keeps the setuid, setgid and sticky bits too, so the mode must be exactly 0700:
        // owner only, no special bits.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
    // Leaving the scope destroyed the holder, which removed both the folder and its mark.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(tmpEntries().empty());
}

TEST_F(TemporaryIsoTest, ConvertingAgainRemovesTheEarlierFolder)
{
    const Converter converter = [](const fs::path&, const fs::path& output, std::string&) {
        test::writeFile(output, "x");
        return true;
    };
    TemporaryIso iso;
    std::string error;
    ASSERT_TRUE(iso.convert("a.wia", converter, error));
    const fs::path first = iso.tempFolder();
    ASSERT_TRUE(iso.convert("b.gcz", converter, error));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_NE(iso.tempFolder(), first);
    // Converting again removed the first folder's mark along with the folder, so only the new pair
    // is left.
    EXPECT_EQ(tmpEntries().size(), 2u); // the folder and its mark
}

// error starts as "earlier text", so each case also shows that the old text is replaced. A
// converter that returns false keeps its own message; otherwise convert writes NO_ISO.
TEST_F(TemporaryIsoTest, FailedOrEmptyConversionLeavesNothing)
{
    const struct {
        const char* name;
        Converter converter;
        std::string message;
    } cases[] = {
        {"converter fails",
         [](const fs::path&, const fs::path& output, std::string& error) {
             test::writeFile(output, "half an ISO");
             error = "converter's own message";
             return false;
         },
         "converter's own message"},
        {"no output", [](const fs::path&, const fs::path&, std::string&) { return true; }, NO_ISO},
        {"empty output",
         [](const fs::path&, const fs::path& output, std::string&) {
             test::writeFile(output, "");
             return true;
         },
         NO_ISO},
        {"output is a folder",
         [](const fs::path&, const fs::path& output, std::string&) {
             fs::create_directory(output);
             return true;
         },
         NO_ISO},
        {"output is a dangling link",
         [](const fs::path&, const fs::path& output, std::string&) {
             fs::create_symlink("nowhere", output);
             return true;
         },
         NO_ISO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryIso iso;
        std::string error = "earlier text";
        EXPECT_FALSE(iso.convert("game.rvz", c.converter, error));
        EXPECT_EQ(error, c.message);
        EXPECT_TRUE(iso.tempFolder().empty());
        EXPECT_TRUE(tmpEntries().empty());
    }
}

TEST_F(TemporaryIsoTest, ConverterThatThrowsLeavesNothing)
{
    const Converter converter = [](const fs::path&, const fs::path& output, std::string&) -> bool {
        test::writeFile(output, "partial");
        throw std::runtime_error("out of memory");
    };
    TemporaryIso iso;
    std::string error;
    // The exception passes through convert unchanged, but the folder with the partial output is
    // still removed.
    EXPECT_THROW((void)iso.convert("game.gcz", converter, error), std::runtime_error);
    EXPECT_TRUE(iso.tempFolder().empty());
    EXPECT_TRUE(tmpEntries().empty());
}

// TMPDIR names a missing path or a regular file. The error carries the system's reason, the
// converter is never called, and the missing folder is not created.
TEST_F(TemporaryIsoTest, UnusableSystemTemporaryFolder)
{
    test::writeFile(dir() / "file", "");
    const struct {
        fs::path tmpdir;
        std::string message;
    } cases[] = {
        {dir() / "missing", "Could not find the temporary folder: No such file or directory"},
        {dir() / "file", "Could not find the temporary folder: Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpdir);
        test::EnvironmentOverride tmpdir("TMPDIR", c.tmpdir.string());
        bool called = false;
        // The assignment sets the flag and returns true, so a call, if it happened, would look
        // like a success.
        const Converter converter = [&](const fs::path&, const fs::path&, std::string&) { return called = true; };
        TemporaryIso iso;
        std::string error;
        EXPECT_FALSE(iso.convert("game.rvz", converter, error));
        EXPECT_EQ(error, c.message);
        EXPECT_FALSE(called);
        EXPECT_TRUE(iso.tempFolder().empty());
    }
    EXPECT_FALSE(fs::exists(dir() / "missing"));
}

// Hands out the given numbers in order, then reports an I/O error.
RandomDraw scriptedDraws(std::deque<std::uint32_t> numbers, int* drawn = nullptr)
{
    // The mutable lambda owns its copy of the deque, so each call takes the next number. drawn
    // counts only the draws that succeeded.
    return [numbers, drawn](std::uint32_t& number) mutable -> std::error_code {
        if (numbers.empty())
            return std::make_error_code(std::errc::io_error);
        number = numbers.front();
        numbers.pop_front();
        if (drawn)
            ++*drawn;
        return {};
    };
}

TEST_F(TemporaryIsoTest, TakenNamesAreSkippedAndLeftAlone)
{
    // Drawn A then B, named B-A.
    fs::create_directory(tmp() / "gravik-disc-2-1");
    test::writeFile(tmp() / "gravik-disc-2-1" / "theirs", "keep");
    test::writeFile(tmp() / "gravik-disc-4-3", "a file");
    fs::create_symlink("gone", tmp() / "gravik-disc-6-5");

    ClaimedFolder folder;
    std::string error = "untouched";
    // The pairs 1,2 and 3,4 and 5,6 make the taken names 2-1 (a folder), 4-3 (a file) and 6-5 (a
    // dangling link). The fourth pair, 4294967295 and 0, gives the free name 0-4294967295.
    ASSERT_TRUE(createConversionFolder(tmp(), scriptedDraws({1, 2, 3, 4, 5, 6, 4294967295u, 0}), folder, error));
    // The largest 32-bit number is written out in full, without wrapping or a sign.
    EXPECT_EQ(folder.path(), tmp() / "gravik-disc-0-4294967295");
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(test::readFile(tmp() / "gravik-disc-2-1" / "theirs"), "keep");
    EXPECT_EQ(test::readFile(tmp() / "gravik-disc-4-3"), "a file");
    EXPECT_TRUE(fs::is_symlink(tmp() / "gravik-disc-6-5"));
    // The dangling link is neither replaced nor followed: its target "gone" is never created.
    EXPECT_FALSE(fs::exists(tmp() / "gone"));
}

TEST_F(TemporaryIsoTest, FolderCreationFailures)
{
    fs::create_directory(tmp() / "gravik-disc-7-7");
    int drawn = 0;
    ClaimedFolder folder;
    std::string error;
    // Every draw is 7, so every name tried is the taken gravik-disc-7-7. Giving up after 32 draws
    // means 16 names were tried.
    EXPECT_FALSE(createConversionFolder(tmp(), scriptedDraws(std::deque<std::uint32_t>(100, 7), &drawn), folder,
                                        error));
    EXPECT_EQ(error, "Could not reserve a temporary conversion folder.");
    EXPECT_EQ(drawn, 32);

    // A parent that does not exist makes the creation fail with the system's reason.
    EXPECT_FALSE(createConversionFolder(dir() / "missing", scriptedDraws({1, 2}), folder, error));
    EXPECT_EQ(error, "Could not create a temporary conversion folder: No such file or directory");

    // Only one number is available, so the second draw returns the scripted I/O error. Its message
    // is reported, folder stays empty, and tmp() holds only the folder made by hand.
    EXPECT_FALSE(createConversionFolder(tmp(), scriptedDraws({1}), folder, error));
    EXPECT_EQ(error, "Could not create a temporary conversion folder: Input/output error");
    EXPECT_TRUE(folder.path().empty());
    EXPECT_EQ(tmpEntries(), std::vector<std::string>{"gravik-disc-7-7"});
}

} // namespace
} // namespace gravik
