/*
 * Checks how the install folder is derived from the folder the player picks, and where the folder
 * chooser opens, using real folders under the fixture's temporary dir() with HOME overridden.
 * installFolderFor either keeps the chosen folder as it is or adds a Mobrik subfolder, depending
 * on what that folder already holds.
 */
#include "ui/install_folder.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace gravik {
namespace {

namespace fs = std::filesystem;

class InstallFolderTest : public test::TempFolderTest {
protected:
    // Creates the parent folders first, so an empty file can be written at any depth.
    static void put(const fs::path& file)
    {
        fs::create_directories(file.parent_path());
        test::writeFile(file, "");
    }
};

TEST_F(InstallFolderTest, TheHomeFolderAndOtherPeoplesFilesGetASubfolder)
{
    const fs::path home = dir() / "home";
    fs::create_directories(home);
    put(home / "notes.txt");
    const test::EnvironmentOverride environment("HOME", home.string());

    const fs::path empty = dir() / "empty";
    fs::create_directories(empty);
    const fs::path crowded = dir() / "downloads";
    put(crowded / "holiday.jpg");
    const fs::path installed = dir() / "installed";
    put(installed / "assets" / ".mobrik-assets");
    put(installed / "assets" / "dataDir" / "parms" / "gamePrms.bin");
    put(installed / "notes.txt");
    const fs::path unpacked = dir() / "unpacked";
    put(unpacked / "gravik-launcher.real");
    put(unpacked / "README");
    const fs::path halfInstalled = dir() / "half";
    put(halfInstalled / "assets" / "dataDir" / "x"); // no marker

    // An empty folder, one with the assets marker, one with gravik-launcher.real, a missing one
    // and the empty path are kept. Home, a folder of other files, or assets without the marker get
    // Mobrik appended to the spelling given, trailing slash and ".." included.
    const struct {
        fs::path chosen;
        fs::path installsTo;
    } cases[] = {
        {home, home / "Mobrik"},
        {home.string() + "/", home / "Mobrik"},
        {dir() / "home" / ".." / "home", dir() / "home" / ".." / "home" / "Mobrik"},
        {empty, empty},
        {crowded, crowded / "Mobrik"},
        {installed, installed},
        {unpacked, unpacked},
        {halfInstalled, halfInstalled / "Mobrik"},
        {dir() / "missing", dir() / "missing"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        EXPECT_EQ(installFolderFor(c.chosen), c.installsTo);
    }
}

TEST_F(InstallFolderTest, TheChooserOpensAtTheProposedFolderOrWhereItWillBe)
{
    const fs::path home = dir() / "home";
    fs::create_directories(home);
    test::EnvironmentOverride environment("HOME", home.string());
    EXPECT_EQ(folderChooserStart(""), home) << "Mobrik in the home folder, not there yet";
    fs::create_directories(home / "Mobrik");
    EXPECT_EQ(folderChooserStart(""), home / "Mobrik");

    const fs::path games = dir() / "games";
    fs::create_directories(games);
    EXPECT_EQ(folderChooserStart(games.string()), games);
    // A proposal that does not exist yet opens at its parent; when the parent is gone too, the
    // result is the empty path.
    EXPECT_EQ(folderChooserStart((games / "Mobrik").string()), games);
    EXPECT_EQ(folderChooserStart((dir() / "gone" / "Mobrik").string()), fs::path());
    environment.set("HOME", nullptr);
    EXPECT_EQ(folderChooserStart(""), fs::path()) << "the chooser's own default";
}

} // namespace
} // namespace gravik
