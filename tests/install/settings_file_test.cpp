/*
 * Drives writeSetting against a real settings file in a fresh temporary folder and checks the
 * bytes, mode and folder contents it leaves. The cases cover how an existing line for the key is
 * found and rewritten while every other line keeps its bytes, and how a missing or empty file gets
 * a header first. They also check that new content reaches the file by a rename over it, not by
 * truncating it. Failures must return false and leave what was there: a full disk, a loop of
 * links, a folder or a FIFO at the file's name.
 */
#include "install/settings_file.h"
#include "tests/support/test_support.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <optional>

namespace gravik {
namespace {

namespace fs = std::filesystem;

using test::readFile;
using test::writeFile;

class SettingsFileTest : public test::TempFolderTest {
protected:
    fs::path settings() const { return dir() / "mobrik_settings.conf"; }

    // Sorted names of everything in the test folder, used to prove that no temporary file is left
    // beside the settings after a write or a failed one.
    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SettingsFileTest, RewritesTheLanguageKeepingEveryOtherLine)
{
    const std::string header = "# Open Gravik settings (F1 in-game to change)\n";
    const struct {
        const char* what;
        std::optional<std::string> before; // nullopt: no file
        std::string after;
    } cases[] = {
        {"no file", std::nullopt, header + "language = fr\n"},
        {"empty file", "", header + "language = fr\n"},
        {"other settings", "# mine\nvsync = 1\n\n  width=640\n", "# mine\nvsync = 1\n\n  width=640\nlanguage = fr\n"},
        {"indented key", "a = 1\n  language=de\nb = 2\n", "a = 1\nlanguage = fr\nb = 2\n"},
        {"key differs in case", "Language = de\n", "Language = de\nlanguage = fr\n"},
        {"two keys", "language = de\nx=y\n\tlanguage\t= it\n", "language = fr\nx=y\nlanguage = fr\n"},
        {"no equals sign", "language\n", "language\nlanguage = fr\n"},
        {"last line without line feed", "a = 1", "a = 1\nlanguage = fr\n"},
        {"carriage returns", "a = 1\r\nlanguage = de\r\n# c\r\n", "a = 1\r\nlanguage = fr\n# c\r\n"},
        {"only a line feed", "\n", "\nlanguage = fr\n"},
        {"equals in another value", "cmd = a=b\n", "cmd = a=b\nlanguage = fr\n"},
        {"bytes outside ASCII", "name = M\xc3\xb6\x62rik\x01\n", "name = M\xc3\xb6\x62rik\x01\nlanguage = fr\n"},
    };
    // Each case starts from its own state: the previous case's file is removed, and only cases
    // with a value in before get a file, so "no file" and "empty file" differ.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(settings());
        if (c.before)
            writeFile(settings(), *c.before);
        // The expected results show the rules. A line counts as the key only when, after leading
        // blanks, it spells the key in the same case and has an equals sign. Every such line
        // becomes "language = fr" with no carriage return, and other lines keep their bytes. With
        // no match the line is appended, after a line feed if the file lacks one. Only a missing
        // or empty file gets the header; a lone line feed does not.
        ASSERT_TRUE(writeSetting(dir(), "language", "fr"));
        EXPECT_EQ(readFile(settings()), c.after);
    }
}

TEST_F(SettingsFileTest, ValueWithEqualsAndSpacesIsWrittenUnchanged)
{
    writeFile(settings(), "language = de\n");
    ASSERT_TRUE(writeSetting(dir(), "language", " a=b "));
    // The value goes after "key = " verbatim: its leading blank gives two spaces, and its equals
    // sign is not parsed.
    EXPECT_EQ(readFile(settings()), "language =  a=b \n");
}

TEST_F(SettingsFileTest, NewFileFollowsTheUmaskAndOldFileKeepsItsMode)
{
    // With umask 022 a new file gets 0666 minus 022, that is 0644.
    const mode_t old = ::umask(022);
    ASSERT_TRUE(writeSetting(dir(), "language", "fr"));
    ::umask(old);
    EXPECT_EQ(fs::status(settings()).permissions(), fs::perms(0644));

    // A file that already exists keeps its own mode across the rewrite, even one stricter than the
    // umask gives.
    fs::permissions(settings(), fs::perms(0600));
    ASSERT_TRUE(writeSetting(dir(), "language", "de"));
    EXPECT_EQ(fs::status(settings()).permissions(), fs::perms(0600));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"mobrik_settings.conf"});
}

TEST_F(SettingsFileTest, ReplacesTheFileInsteadOfTruncatingIt)
{
    // A second name for the old file sees the old content: the new content went to a
    // fresh file that was renamed over the old one.
    writeFile(settings(), "a = 1\n");
    fs::create_hard_link(settings(), dir() / "old");
    ASSERT_TRUE(writeSetting(dir(), "language", "fr"));
    EXPECT_EQ(readFile(settings()), "a = 1\nlanguage = fr\n");
    EXPECT_EQ(readFile(dir() / "old"), "a = 1\n");
}

// Runs in a death-test child: every write past `limit` bytes fails as on a full disk.
[[noreturn]] void writeWithFileSizeLimit(const fs::path& folder, rlim_t limit)
{
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // child, so writeSetting itself sees the failure.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit sizeLimit{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &sizeLimit);
    // _Exit leaves the child without running test teardown; code 3 means writeSetting reported the
    // failure, which the parent expects.
    std::_Exit(writeSetting(folder, "language", "fr") ? 0 : 3);
}

TEST_F(SettingsFileTest, AFullDiskLeavesTheOldFileWhole)
{
    const std::string original = "# mine\n" + std::string(4000, 'x') + " = 1\n";
    writeFile(settings(), original);
    // The 100-byte limit is far below the original's size of over 4000 bytes, so the rewrite
    // cannot finish. Running it in a death-test child keeps the limit out of the test process.
    EXPECT_EXIT(writeWithFileSizeLimit(dir(), 100), testing::ExitedWithCode(3), "");
    EXPECT_EQ(readFile(settings()), original);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"mobrik_settings.conf"});
}

TEST_F(SettingsFileTest, SymbolicLinksAreFollowedAndStayLinks)
{
    fs::create_directory(dir() / "real");
    writeFile(dir() / "real" / "settings.conf", "a = 1\n");
    // A relative link target is resolved from the link's own folder, so the write lands in
    // real/settings.conf and the name stays a link.
    fs::create_symlink("real/settings.conf", settings());
    ASSERT_TRUE(writeSetting(dir(), "language", "fr"));
    EXPECT_TRUE(fs::is_symlink(settings()));
    EXPECT_EQ(readFile(dir() / "real" / "settings.conf"), "a = 1\nlanguage = fr\n");

    // A chain ending in a missing file creates that file.
    fs::remove(settings());
    fs::create_symlink(dir() / "hop", settings());
    fs::create_symlink("real/new.conf", dir() / "hop");
    ASSERT_TRUE(writeSetting(dir(), "language", "de"));
    EXPECT_TRUE(fs::is_symlink(settings()));
    EXPECT_EQ(readFile(dir() / "real" / "new.conf"),
              "# Open Gravik settings (F1 in-game to change)\nlanguage = de\n");

    // A loop of links has no file to write.
    fs::remove(settings());
    // The link names itself, so resolving it never reaches a file and writeSetting returns false.
    fs::create_symlink("mobrik_settings.conf", settings());
    EXPECT_FALSE(writeSetting(dir(), "language", "fr"));
}

TEST_F(SettingsFileTest, UnwritableOrUnreadableFilesAreLeftAlone)
{
    // A folder that does not exist is not created.
    EXPECT_FALSE(writeSetting(dir() / "missing", "language", "fr"));
    EXPECT_FALSE(fs::exists(dir() / "missing"));

    // Something that exists but cannot be read is never rewritten from nothing.
    fs::create_directory(settings());
    writeFile(settings() / "inside", "x");
    // A folder at the file's name cannot be read as settings, so writeSetting fails and leaves the
    // folder and its content as they were.
    EXPECT_FALSE(writeSetting(dir(), "language", "fr"));
    EXPECT_EQ(readFile(settings() / "inside"), "x");
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"mobrik_settings.conf"});

    // A FIFO with no writer would block an ordinary open for ever.
    fs::remove_all(settings());
    ASSERT_EQ(::mkfifo(settings().c_str(), 0600), 0);
    // The FIFO is not replaced: the call returns false and the name is still a FIFO.
    EXPECT_FALSE(writeSetting(dir(), "language", "fr"));
    EXPECT_TRUE(fs::is_fifo(settings()));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"mobrik_settings.conf"});
}

} // namespace
} // namespace gravik
