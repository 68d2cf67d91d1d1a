#include "convert/conversion_step.h"
#include "tests/convert/convert_test_support.h"

namespace fs = std::filesystem;

namespace gravik {
namespace {

const std::string NO_TOOL =
    "Compressed images need dolphin-tool from a Dolphin installation. Choose it when prompted, or select an "
    "ISO/GCM. For command-line installs, use --dolphin-tool PATH.";
const std::string CONVERSION_FAILED =
    "Disc conversion failed. Check that dolphin-tool runs, the temporary folder has free space, and the disc "
    "image opens in Dolphin.";
const std::string CONVERTING = "Converting the disc to a temporary ISO...\n";

class ConversionStepTest : public test::ConvertTest {
protected:
    void SetUp() override
    {
        ConvertTest::SetUp();
        // A zenity that notes every start and offers the stand-in tool.
        fs::create_directory(dir() / "bin");
        m_zenity = dir() / "bin" / "zenity";
        test::writeFile(m_zenity, "#!/bin/sh\necho started >> \"" + (dir() / "zenity-ran").string() +
                                      "\"\ncat \"" + (dir() / "zenity-answer").string() + "\"\n");
        fs::permissions(m_zenity, fs::perms::owner_all);
        m_path.emplace("PATH", (dir() / "bin").string() + ":/usr/bin:/bin");
    }
    void TearDown() override
    {
        m_path.reset();
        ConvertTest::TearDown();
    }

    bool zenityRan() const { return fs::exists(dir() / "zenity-ran"); }

    // A stand-in dolphin-tool that notes the input it was given and writes an ISO.
    fs::path goodTool()
    {
        return script("dolphin-tool",
                      "printf '%s' \"$3\" > \"" + (dir() / "input-seen").string() + "\"\nprintf 'ISO' > \"$5\"\n");
    }

    struct Run {
        bool converted = false;
        std::string error = "untouched";
        std::string out;
    };
    Run run(LaunchOptions& options, InstallerWindowOwner& window, TemporaryIso& iso, const ToolLookup& findTool)
    {
        Run result;
        testing::internal::CaptureStdout();
        result.converted = runConversionStep(options, window, iso, findTool, result.error);
        result.out = testing::internal::GetCapturedStdout();
        return result;
    }

private:
    fs::path m_zenity;
    std::optional<test::ScopedEnv> m_path;
};

TEST_F(ConversionStepTest, WithoutToolOrWindowFailsWithoutAsking)
{
    int lookups = 0;
    LaunchOptions options;
    options.discImage = "game.rvz";
    InstallerWindowOwner window;
    TemporaryIso iso;
    const Run result = run(options, window, iso, [&] {
        ++lookups;
        return fs::path();
    });
    EXPECT_FALSE(result.converted);
    EXPECT_EQ(result.error, NO_TOOL);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(lookups, 1);
    EXPECT_FALSE(zenityRan());
    EXPECT_EQ(options.discImage, "game.rvz");
    EXPECT_TRUE(tmpEntries().empty());
}

TEST_F(ConversionStepTest, ConvertsWithTheToolFoundAndPointsTheAttemptAtTheIso)
{
    const fs::path tool = goodTool();
    LaunchOptions options;
    options.discImage = "discs/game.gcz";
    InstallerWindowOwner window;
    TemporaryIso iso;
    const Run result = run(options, window, iso, [&] { return tool; });
    ASSERT_TRUE(result.converted) << result.error;
    EXPECT_EQ(result.error, "untouched");
    EXPECT_EQ(result.out, CONVERTING);
    EXPECT_EQ(options.dolphinTool, tool);
    EXPECT_EQ(options.discImage, iso.isoPath());
    EXPECT_EQ(iso.isoPath(), iso.tempFolder() / "disc.iso");
    EXPECT_EQ(test::readFile(options.discImage), "ISO");
    EXPECT_EQ(test::readFile(dir() / "input-seen"), (fs::current_path() / "discs/game.gcz").string());
}

TEST_F(ConversionStepTest, AGivenToolIsNotLookedUp)
{
    LaunchOptions options;
    options.discImage = dir() / "game.WIA";
    options.dolphinTool = goodTool();
    InstallerWindowOwner window;
    TemporaryIso iso;
    bool lookedUp = false;
    const Run result = run(options, window, iso, [&] {
        lookedUp = true;
        return fs::path("/nowhere/dolphin-tool");
    });
    ASSERT_TRUE(result.converted) << result.error;
    EXPECT_FALSE(lookedUp);
    EXPECT_EQ(test::readFile(dir() / "input-seen"), (dir() / "game.WIA").string());
}

TEST_F(ConversionStepTest, AFailedConversionForgetsTheTool)
{
    const struct {
        const char* name;
        const char* toolBody;
        std::optional<std::string> tmpdir;
        std::string message;
    } cases[] = {
        {"tool fails", "exit 1\n", std::nullopt, CONVERSION_FAILED},
        {"no temporary folder", "exit 0\n", "/nonexistent-gravik-tmp",
         "Could not find the temporary folder: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<test::ScopedEnv> tmpdir;
        if (c.tmpdir)
            tmpdir.emplace("TMPDIR", *c.tmpdir);
        LaunchOptions options;
        options.discImage = "game.rvz";
        options.dolphinTool = script("failing-tool", c.toolBody);
        InstallerWindowOwner window;
        TemporaryIso iso;
        const Run result = run(options, window, iso, [] { return fs::path(); });
        EXPECT_FALSE(result.converted);
        EXPECT_EQ(result.error, c.message);
        EXPECT_EQ(result.out, CONVERTING);
        EXPECT_TRUE(options.dolphinTool.empty());
        EXPECT_EQ(options.discImage, "game.rvz");
        EXPECT_TRUE(iso.tempFolder().empty());
    }
    EXPECT_TRUE(tmpEntries().empty());
}

} // namespace
} // namespace gravik
