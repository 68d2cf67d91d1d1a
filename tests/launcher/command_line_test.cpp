/*
 * Tests parseCommandLine in-process through `parse`, which captures what it prints, and then
 * through the built launcher. Each case checks the returned status and the options it filled. The
 * tests use three statuses: 0 after help or version, 2 on a usage error, and -1 when parsing ended
 * normally and the launcher is meant to go on with its task.
 */
#include "base/version.h"
#include "launcher/options.h"
#include "tests/support/usage_text.h"
#include "tests/support/test_support.h"

#include <unistd.h>

#include <regex>

namespace gravik {
namespace {

struct Parsed {
    int status;
    std::string out;
    LaunchOptions options;
};

// The program name goes in as argv[0] because usage is printed as "Usage: " followed by that name.
// `args` is taken by value so the insert leaves the caller's vector alone.
Parsed parse(std::vector<const char*> args)
{
    args.insert(args.begin(), "./gravik-launcher");
    Parsed parsed;
    testing::internal::CaptureStdout();
    parsed.status = parseCommandLine(static_cast<int>(args.size()), args.data(), parsed.options);
    parsed.out = testing::internal::GetCapturedStdout();
    return parsed;
}

// Every case prints the full usage on stdout. --help after valid options gives 0. After an unknown
// option or a stray word it gives 2, since parsing stops at the first bad argument. Options with a
// missing value, the "--rom=x.iso" form, a changed case and a shortened name all fail.
TEST(CommandLine, UsageAndStatusForWhereParsingStops)
{
    const struct {
        std::vector<const char*> args;
        int status;
    } cases[] = {
        {{"--help"}, 0},
        {{"-h"}, 0},
        {{"--skip-verify", "--help"}, 0},
        {{"--rom", "x.iso", "--help"}, 0},
        {{"--bogus", "--help"}, 2},
        {{"foo", "--help"}, 2},
        {{"--rom"}, 2},
        {{"--rom=x.iso"}, 2},
        {{"--install-dir"}, 2},
        {{"--dolphin-tool"}, 2},
        {{"--HELP"}, 2},
        {{"--skip"}, 2},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const char* arg : c.args)
            joined += std::string(arg) + " ";
        SCOPED_TRACE(joined);
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.status, c.status);
        EXPECT_EQ(parsed.out, "Usage: ./gravik-launcher" + test::USAGE_TAIL);
    }
}

// --version wins wherever it stands, even before an unknown option. The version is three dotted
// numbers, optionally followed by a 12-digit commit hash and ", modified".
TEST(CommandLine, VersionIsOneLineWhateverComesWithIt)
{
    const std::string expected = "gravik-launcher " + std::string(launcherVersion()) + "\n";
    for (const std::vector<const char*>& args :
         {std::vector<const char*>{"--version"}, {"--rom", "x.iso", "--version", "--bogus"}, {"--uninstall", "--version"}}) {
        const Parsed parsed = parse(args);
        EXPECT_EQ(parsed.status, 0);
        EXPECT_EQ(parsed.out, expected);
    }
    EXPECT_TRUE(std::regex_match(std::string(launcherVersion()),
                                 std::regex(R"([0-9]+\.[0-9]+\.[0-9]+( \(commit [0-9a-f]{12}(, modified)?\))?)")))
        << launcherVersion();
}

TEST(CommandLine, RecognisedArgumentsFillTheOptions)
{
    const Parsed defaults = parse({});
    EXPECT_EQ(defaults.status, -1);
    EXPECT_TRUE(defaults.options.discImage.empty());
    EXPECT_FALSE(defaults.options.installFolderGiven);
    EXPECT_FALSE(defaults.options.skipVerify);
    EXPECT_FALSE(defaults.options.extractOnly);
    EXPECT_TRUE(defaults.options.dolphinTool.empty());

    // When --rom is repeated the last one wins, and "-x" is taken as its value despite the dash.
    // --data-dir fills installFolder. Repeating --skip-verify is harmless.
    const Parsed parsed = parse({"--rom", "a.iso", "--rom", "-x", "--data-dir", "D", "--skip-verify",
                                 "--extract-only", "--skip-verify", "--dolphin-tool", "tools/dolphin-tool"});
    EXPECT_EQ(parsed.status, -1);
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(parsed.options.discImage, "-x");
    EXPECT_EQ(parsed.options.installFolder, "D");
    EXPECT_TRUE(parsed.options.installFolderGiven);
    EXPECT_TRUE(parsed.options.skipVerify);
    EXPECT_TRUE(parsed.options.extractOnly);
    // A relative --dolphin-tool is made absolute against the current directory.
    EXPECT_EQ(parsed.options.dolphinTool, std::filesystem::current_path() / "tools/dolphin-tool");

    // An empty --install-dir is accepted and still counts as given, unlike an empty --dolphin-tool
    // below.
    const Parsed empty = parse({"--install-dir", ""});
    EXPECT_EQ(empty.status, -1);
    EXPECT_TRUE(empty.options.installFolderGiven);
    EXPECT_TRUE(empty.options.installFolder.empty());
}

// --support-report takes the next argument as its file unless that argument is a known option. So
// "-report.tar.gz" is a file, "--install-dir" is not, and "--" is an error.
TEST(CommandLine, SupportReportTakesAFileOnlyWhenOneFollows)
{
    const struct {
        std::vector<const char*> args;
        const char* file;
        const char* installFolder;
    } cases[] = {
        {{"--support-report"}, "", ""},
        {{"--support-report", "out.tar.gz"}, "out.tar.gz", ""},
        {{"--support-report", "--install-dir", "D"}, "", "D"},
        {{"--install-dir", "D", "--support-report", "-report.tar.gz"}, "-report.tar.gz", "D"},
        {{"--support-report", "--"}, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        const Parsed parsed = parse(c.args);
        // A null installFolder marks the one case that is expected to fail.
        if (!c.installFolder) {
            EXPECT_EQ(parsed.status, 2) << "\"--\" is no option, and no FILE either";
            continue;
        }
        EXPECT_EQ(parsed.status, -1);
        EXPECT_EQ(parsed.options.task, LaunchTask::SupportReport);
        EXPECT_EQ(parsed.options.supportReport, c.file);
        EXPECT_EQ(parsed.options.installFolder, c.installFolder);
    }
}

TEST(CommandLine, EmptyDolphinToolIsRejected)
{
    testing::internal::CaptureStderr();
    const Parsed parsed = parse({"--dolphin-tool", ""});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(parsed.status, 2);
    EXPECT_EQ(err, "--dolphin-tool needs the path of the dolphin-tool program; it was given an empty one.\n");
}

// The built program puts its full path in the usage line. A usage error still prints usage on
// stdout, and with --help stderr stays empty.
TEST(CommandLine, TheProgramItselfPrintsUsageWithItsOwnName)
{
    const auto help = test::runProgram({GRAVIK_LAUNCHER_PATH, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, std::string("Usage: ") + GRAVIK_LAUNCHER_PATH + test::USAGE_TAIL);
    EXPECT_EQ(help.err, "");

    const auto bad = test::runProgram({GRAVIK_LAUNCHER_PATH, "--rom"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, std::string("Usage: ") + GRAVIK_LAUNCHER_PATH + test::USAGE_TAIL);
}

} // namespace
} // namespace gravik
