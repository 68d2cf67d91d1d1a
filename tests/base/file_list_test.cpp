#include "base/file_list.h"

#include <gtest/gtest.h>

namespace gravik {
namespace {

using namespace std::string_literals;

const std::string DIGEST_A = std::string(64, 'a');
const std::string DIGEST_B = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Lines written for names sha256sum would escape read back as the same names, and the
// text is what sha256sum itself writes for them.
TEST(FileListTest, LinesRoundTripWithTheChecksumToolsEscaping)
{
    const struct {
        std::string path;
        std::string line;
    } cases[] = {
        {"dataDir/parms/gamePrms.bin", DIGEST_A + "  dataDir/parms/gamePrms.bin\n"},
        {"with space/and*star", DIGEST_A + "  with space/and*star\n"},
        {"back\\slash", "\\" + DIGEST_A + "  back\\\\slash\n"},
        {"line\nfeed", "\\" + DIGEST_A + "  line\\nfeed\n"},
        {"both\\n\n", "\\" + DIGEST_A + "  both\\\\n\\n\n"},
    };
    std::string text;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fileListLine(c.path, DIGEST_A), c.line);
        text += c.line;
    }
    std::vector<ListedFile> files;
    std::string error;
    ASSERT_TRUE(parseFileList(text, files, error)) << error;
    ASSERT_EQ(files.size(), std::size(cases));
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].path, cases[i].path);
        EXPECT_EQ(files[i].digest, DIGEST_A);
    }

    // Binary mode's marker and a last line without its line feed mean the same.
    ASSERT_TRUE(parseFileList(DIGEST_B + " *a/b", files, error)) << error;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "a/b");
    EXPECT_EQ(files[0].digest, DIGEST_B);
}

// Any line that is not a digest and a plain relative name inside assets makes the
// whole list untrusted, and the message names that line.
TEST(FileListTest, RefusesADamagedLineByItsNumber)
{
    const struct {
        const char* what;
        std::string line;
    } cases[] = {
        {"absolute path", DIGEST_A + "  /etc/x\n"},
        {"parent folder", DIGEST_A + "  ../outside.txt\n"},
        {"parent folder inside", DIGEST_A + "  dataDir/../../outside.txt\n"},
        {"this folder", DIGEST_A + "  ./dataDir/x\n"},
        {"a dot alone", DIGEST_A + "  .\n"},
        {"empty name", DIGEST_A + "  \n"},
        {"doubled slash", DIGEST_A + "  dataDir//x\n"},
        {"trailing slash", DIGEST_A + "  dataDir/\n"},
        {"upper-case digest", std::string(64, 'A') + "  x\n"},
        {"short digest", std::string(63, 'a') + "  x\n"},
        {"not hexadecimal", std::string(63, 'a') + "g  x\n"},
        {"one space", DIGEST_A + " x\n"},
        {"unknown escape", "\\" + DIGEST_A + "  a\\tb\n"},
        {"escape at the end", "\\" + DIGEST_A + "  a\\\n"},
        {"empty line", "\n"},
        // A NUL ends the name where the system reads it, so "..\0/x" is ".." there.
        {"NUL after a parent folder", DIGEST_A + "  ..\0/x\n"s},
        {"NUL in an escaped line", "\\" + DIGEST_A + "  ..\0/back\\\\slash\n"s},
        {"NUL inside a component", DIGEST_A + "  dataDir/a\0b\n"s},
        {"carriage return", DIGEST_A + "  dataDir/x\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ListedFile> files;
        std::string error;
        EXPECT_FALSE(parseFileList(fileListLine("good", DIGEST_B) + c.line + fileListLine("after", DIGEST_B), files,
                                   error));
        EXPECT_EQ(error, "The installation's file list is damaged: line 2 is not a digest and a file inside assets.");
        EXPECT_TRUE(files.empty());
    }
}

// A list that names no file, or one file twice, was not written by an install: it is
// damaged too, with a message in the same form.
TEST(FileListTest, RefusesAnEmptyListAndADoubledName)
{
    std::vector<ListedFile> files;
    std::string error;
    EXPECT_FALSE(parseFileList("", files, error));
    EXPECT_EQ(error, "The installation's file list is damaged: it names no file.");

    const std::string text = fileListLine("a/b", DIGEST_A) + fileListLine("c", DIGEST_B) + fileListLine("a/b", DIGEST_B);
    EXPECT_FALSE(parseFileList(text, files, error));
    EXPECT_EQ(error, "The installation's file list is damaged: line 3 names the same file as line 1.");
    EXPECT_TRUE(files.empty());
}

} // namespace
} // namespace gravik
