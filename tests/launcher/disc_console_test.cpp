// The console's account of an install of the game data and of a repair's leftovers,
// byte for byte, and what reaches the window beside it.

#include "disc/assets.h"
#include "disc/disc_image.h"
#include "launcher/disc_console.h"
#include "tests/support/test_support.h"

#include <string>
#include <vector>

namespace gravik {
namespace {

namespace fs = std::filesystem;

// One call that reached the window: its percent and its text. The defaulted == lets whole vectors
// be compared.
struct Shown {
    unsigned percent;
    std::string text;
    bool operator==(const Shown&) const = default;
};

// On the console, Extracting prints the intro line, and each Entry prints "\r[N%] name" followed
// by ten spaces. Extracted ends that line, and Installed prints the folder quoted, with quotes and
// backslashes escaped. Finishing prints nothing on the console. The window receives only the two
// Entry calls and Finishing.
TEST(DiscConsoleTest, WritesEachStepAndPassesEntriesAndTheLastStepToTheWindow)
{
    std::vector<Shown> window;
    const AssetsProgress progress =
        consoleAssetsProgress([&](unsigned percent, const std::string& text) { window.push_back({percent, text}); });
    testing::internal::CaptureStdout();
    progress(AssetsStep::Extracting, 0, "");
    progress(AssetsStep::Entry, 0, "dataDir");
    progress(AssetsStep::Entry, 50, "dataDir/parms/gamePrms.bin");
    progress(AssetsStep::Extracted, 100, "");
    progress(AssetsStep::Finishing, 100, "Finishing installation...");
    progress(AssetsStep::Installed, 100, "/games/in \"quotes\" and \\ back/assets");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Extracting the game data. Your disc image is not copied or modified...\n"
              "\r[0%] dataDir          \r[50%] dataDir/parms/gamePrms.bin          \n"
              "Game data installed in \"/games/in \\\"quotes\\\" and \\\\ back/assets\"\n");
    EXPECT_EQ(window, (std::vector<Shown>{{0, "dataDir"}, {50, "dataDir/parms/gamePrms.bin"},
                                          {100, "Finishing installation..."}}));

    // Without a window the console still has every line.
    testing::internal::CaptureStdout();
    // An empty window function is allowed. Entries then go only to the console.
    consoleAssetsProgress({})(AssetsStep::Entry, 7, "a");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r[7%] a          ");
}

class DiscConsoleInstallTest : public test::TempFolderTest {};

// Installs a real sample disc. The entries in between depend on the disc, so only the start, the
// end and a 100% entry are checked.
TEST_F(DiscConsoleInstallTest, AWholeInstallReadsAsItAlwaysHas)
{
    const fs::path path = dir() / "sample.iso";
    test::writeImage(sample::sampleDisc(sample::Region::Usa), path);
    DiscImage image;
    std::string error;
    ASSERT_TRUE(image.open(path, error)) << error;
    const fs::path folder = dir() / "install";
    testing::internal::CaptureStdout();
    const bool installed = installAssets(image, folder, error, consoleAssetsProgress({}));
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(installed) << error;

    const std::string intro = "Extracting the game data. Your disc image is not copied or modified...\n\r[0%] ";
    // The last entry's ten spaces come right before the newline from Extracted.
    const std::string outro = "          \nGame data installed in \"" + (folder / "assets").string() + "\"\n";
    ASSERT_GE(console.size(), intro.size() + outro.size());
    EXPECT_EQ(console.substr(0, intro.size()), intro);
    EXPECT_EQ(console.substr(console.size() - outro.size()), outro);
    EXPECT_NE(console.find("          \r[100%] "), std::string::npos);
}

TEST(DiscConsoleTest, ARemovedLeftoverIsOneQuotedLine)
{
    testing::internal::CaptureStdout();
    // The leftover's path is printed quoted on one line, whatever the file's name.
    printRemovedLeftover("/games/assets/.a.bin.gravik-repair.Ab12Cd");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Removed the leftovers of an interrupted installation: \"/games/assets/.a.bin.gravik-repair.Ab12Cd\"\n");
}

} // namespace
} // namespace gravik
