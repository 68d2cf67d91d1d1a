/*
 * Tests runConversionStep through the fixture's run helper, which captures standard output and
 * returns whether the step converted, its error text and what it printed. Each test gives the step
 * LaunchOptions holding a compressed disc path, a ConversionPrompts that is either empty or has a
 * busy callback and an asking callback, an empty TemporaryIso, and lambdas for the program lookup
 * and the Flatpak lookup. The tests check the order in which a tool is sought: a given tool first,
 * then the program lookup, then asking, then Flatpak. On success discImage must point at the ISO
 * in the temporary folder; on failure the tool is forgotten and no folder is left in tmp().
 */
#include "tests/convert/conversion_step_fixture.h"

namespace fs = std::filesystem;

namespace gravik {
namespace {

using test::CONVERSION_FAILED;
using test::CONVERTING;
using test::ConversionStepTest;
using test::NO_TOOL;

// No tool is found, nobody can be asked and there is no Flatpak lookup, so the step must stop with
// NO_TOOL before printing anything or making a folder.
TEST_F(ConversionStepTest, WithoutToolOrAnyoneToAskFailsWithoutAsking)
{
    int lookups = 0;
    LaunchOptions options;
    options.discImage = "game.rvz";
    const ConversionPrompts nobody;
    TemporaryIso iso;
    // An empty path from the lookup means "no program found"; the counter shows how often the step
    // asks for one.
    const Run result = run(options, nobody, iso, [&] {
        ++lookups;
        return fs::path();
    });
    EXPECT_FALSE(result.converted);
    EXPECT_EQ(result.error, NO_TOOL);
    EXPECT_EQ(result.out, "");
    // One lookup only: an empty answer is taken as final and not retried.
    EXPECT_EQ(lookups, 1);
    // A zenity script sits on PATH, yet an empty ConversionPrompts must not fall back to it.
    EXPECT_FALSE(zenityRan());
    EXPECT_EQ(options.discImage, "game.rvz");
    // No conversion folder is reserved before a tool is known.
    EXPECT_TRUE(tmpEntries().empty());
}

TEST_F(ConversionStepTest, ConvertsWithTheToolFoundAndPointsTheAttemptAtTheIso)
{
    const fs::path tool = goodTool();
    LaunchOptions options;
    options.discImage = "discs/game.gcz";
    const ConversionPrompts nobody;
    TemporaryIso iso;
    int flatpakLookups = 0;
    // The second lambda is the Flatpak lookup. Had it been used, options.dolphinToolFlatpak would
    // hold its app id, so both checks below prove the found program came first.
    const Run result = run(options, nobody, iso, [&] { return tool; }, [&] {
        ++flatpakLookups;
        return std::string("org.DolphinEmu.dolphin-emu");
    });
    ASSERT_TRUE(result.converted) << result.error;
    EXPECT_EQ(flatpakLookups, 0) << "a program found comes before a Flatpak";
    EXPECT_TRUE(options.dolphinToolFlatpak.empty());
    EXPECT_EQ(result.error, "untouched");
    EXPECT_EQ(result.out, CONVERTING);
    EXPECT_EQ(options.dolphinTool, tool);
    // On success the step points options.discImage at the converted ISO, which lives at
    // tempFolder()/disc.iso.
    EXPECT_EQ(options.discImage, iso.isoPath());
    EXPECT_EQ(iso.isoPath(), iso.tempFolder() / "disc.iso");
    EXPECT_EQ(test::readFile(options.discImage), "ISO");
    // The script saves its third argument, the -i value, so this shows the relative
    // "discs/game.gcz" reached the tool joined onto the current directory.
    EXPECT_EQ(test::readFile(dir() / "input-seen"), (fs::current_path() / "discs/game.gcz").string());
}

// The lookup finds nothing in both cases, so the asking callback runs once; only a non-empty
// answer leads to a conversion.
TEST_F(ConversionStepTest, AsksOnlyWhenNoToolIsFoundAndShowsTheBusyDisplayBeforeConverting)
{
    const fs::path tool = goodTool();
    const struct {
        const char* name;
        fs::path answer;
        bool converted;
        int busy; // at least
    } cases[] = {
        {"answered", tool, true, 1},
        {"no answer", fs::path(), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        int busy = 0;
        // First member is the busy callback and second is the asking callback, in
        // ConversionPrompts' member order.
        const ConversionPrompts prompts{[&busy] { ++busy; }, [&] {
                                            ++asked;
                                            return c.answer;
                                        }};
        LaunchOptions options;
        options.discImage = dir() / "game.rvz";
        TemporaryIso iso;
        const Run result = run(options, prompts, iso, [] { return fs::path(); });
        EXPECT_EQ(result.converted, c.converted) << result.error;
        EXPECT_EQ(asked, 1);
        EXPECT_GE(busy, c.busy);
        // CONVERTING is printed only when a conversion actually starts.
        EXPECT_EQ(result.out, c.converted ? CONVERTING : "");
        if (!c.converted) {
            EXPECT_EQ(result.error, NO_TOOL);
            EXPECT_EQ(busy, 0) << "nothing is shown for a conversion that never starts";
        }
    }

    // A tool already found is not asked for.
    int asked = 0;
    LaunchOptions options;
    options.discImage = dir() / "game.rvz";
    TemporaryIso iso;
    // The prompts have no busy callback and an asker that counts its calls; since the lookup finds
    // the tool, the count must stay zero.
    const Run found = run(options, {{}, [&asked] {
                                        ++asked;
                                        return fs::path();
                                    }},
                          iso, [&tool] { return tool; });
    EXPECT_TRUE(found.converted) << found.error;
    EXPECT_EQ(asked, 0);
}

// A tool already set in the options skips the lookup. The lookup's path does not exist, so success
// also shows that the preset script ran.
TEST_F(ConversionStepTest, AGivenToolIsNotLookedUp)
{
    LaunchOptions options;
    options.discImage = dir() / "game.WIA";
    options.dolphinTool = goodTool();
    const ConversionPrompts nobody;
    TemporaryIso iso;
    bool lookedUp = false;
    const Run result = run(options, nobody, iso, [&] {
        lookedUp = true;
        return fs::path("/nowhere/dolphin-tool");
    });
    ASSERT_TRUE(result.converted) << result.error;
    EXPECT_FALSE(lookedUp);
    // The absolute input arrives unchanged. The .WIA name is not checked against the format here,
    // because run passes its default CompressedFormat::Rvz.
    EXPECT_EQ(test::readFile(dir() / "input-seen"), (dir() / "game.WIA").string());
}

// Both failures clear options.dolphinTool, so a later try looks the tool up again. discImage stays
// on the original file and the TemporaryIso holds no folder.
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
        std::optional<test::EnvironmentOverride> tmpdir;
        // A TMPDIR that does not exist makes reserving the folder fail. The tool script is then
        // never reached.
        if (c.tmpdir)
            tmpdir.emplace("TMPDIR", *c.tmpdir);
        LaunchOptions options;
        options.discImage = "game.rvz";
        options.dolphinTool = script("failing-tool", c.toolBody);
        const ConversionPrompts nobody;
        TemporaryIso iso;
        const Run result = run(options, nobody, iso, [] { return fs::path(); });
        EXPECT_FALSE(result.converted);
        EXPECT_EQ(result.error, c.message);
        // CONVERTING is expected in both cases, so the message comes out before the temporary
        // folder is reserved.
        EXPECT_EQ(result.out, CONVERTING);
        EXPECT_TRUE(options.dolphinTool.empty());
        EXPECT_EQ(options.discImage, "game.rvz");
        EXPECT_TRUE(iso.tempFolder().empty());
    }
    // Checked after the loop, so neither case leaves anything in tmp(), the failed tool's folder
    // included.
    EXPECT_TRUE(tmpEntries().empty());
}

// With HOME unset and a relative XDG_CACHE_HOME there is no absolute cache folder for the Flatpak
// tool to write into. The step must refuse and also forget the Flatpak app id.
TEST_F(ConversionStepTest, AFlatpakWithoutACacheFolderIsReportedAndForgotten)
{
    const test::EnvironmentOverride home("HOME", std::nullopt);
    const test::EnvironmentOverride cache("XDG_CACHE_HOME", "relative");
    LaunchOptions options;
    options.discImage = "game.rvz";
    const ConversionPrompts nobody;
    TemporaryIso iso;
    // The program lookup finds nothing and the Flatpak lookup offers an app id, so the Flatpak
    // route is taken.
    const Run result = run(options, nobody, iso, [] { return fs::path(); },
                           [] { return std::string("org.DolphinEmu.dolphin-emu"); });
    EXPECT_FALSE(result.converted);
    EXPECT_EQ(result.error, "Could not find a folder for the conversion: Flatpak's dolphin-tool writes into "
                            "XDG_CACHE_HOME or ~/.cache, and neither HOME nor XDG_CACHE_HOME is set to an absolute "
                            "path.");
    EXPECT_TRUE(options.dolphinToolFlatpak.empty());
    EXPECT_TRUE(tmpEntries().empty());
}

} // namespace
} // namespace gravik
