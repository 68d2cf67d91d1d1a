/*
 * Tests how the launcher finds where disc images and dolphin-tool are kept, and how it turns those
 * folders into chooser rows. usualImagePlaces and usualToolPlaces build a list of folders from the
 * package folder, HOME and the desktop's user-dirs file. startRows lists the files found in those
 * places first, then the places themselves, and folderRows lists one folder's parent, subfolders
 * and matching files. A noter callback decides which files are images and gives each its note;
 * noteSampleCopies plays that part here. parseUserDirs and gamescopeSession are checked on their
 * own, against plain strings and XDG_CURRENT_DESKTOP.
 */
#include "ui/window_chooser.h"

#include "tests/support/convert_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>

namespace gravik {
namespace {

namespace fs = std::filesystem;

// Stands in for the launcher's noter: the copies of the sample disc are images, with
// their file name for a note.
std::optional<std::string> noteSampleCopies(const fs::path& file)
{
    const std::string code = sample::sampleDisc(sample::Region::Usa).gameCode;
    std::ifstream in(file, std::ios::binary);
    std::string start(code.size(), '\0');
    // A file shorter than the game code fails the read and is no image. The 4096-byte text files
    // of 'x' are long enough but fail the comparison.
    if (!in.read(start.data(), static_cast<std::streamsize>(start.size())) || start != code)
        return std::nullopt;
    return "note of " + file.filename().string();
}

class WindowChooserTest : public test::TempFolderTest {
protected:
    fs::path sampleImage(sample::Region region = sample::Region::Usa)
    {
        // Every file made by put copies this USA image, so every one of them passes
        // noteSampleCopies.
        return TempFolderTest::sampleImage(region, ".sample");
    }

    // The USA sample disc at `file`, made `age` hours old.
    void put(const fs::path& file, int age)
    {
        fs::create_directories(file.parent_path());
        fs::copy_file(sampleImage(), file);
        // The age sets the order of the image rows: a file put with age 0 is the newest, one with
        // age 5 the oldest.
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(age));
    }
};

TEST_F(WindowChooserTest, ImagesInTheUsualPlacesNewestFirstThenThePlaces)
{
    const fs::path home = dir() / "home";
    const fs::path package = dir() / "package";
    // The upper-case ".ISO" still counts as an image. The hidden ".hidden.iso" is the newest file
    // but gets no row.
    put(package / "mobrik.ISO", 5);
    put(home / "Downloads" / "mobrik.rvz", 1);
    test::writeFile(home / "Downloads" / "notes.txt", std::string(4096, 'x'));
    put(home / "Downloads" / ".hidden.iso", 0);
    put(home / "Desktop" / "backup.gcm", 3);
    put(home / "Emulation" / "roms" / "gc" / "mobrik.ciso", 2);
    put(home / "Emulation" / "roms" / "gc" / "deeper" / "lost.iso", 0); // not walked into
    // Games stays empty, yet it is still a place, so it gets a folder row.
    fs::create_directory(home / "Games");
    const test::EnvironmentOverride environment("HOME", home.string());

    const std::vector<fs::path> places = usualImagePlaces(package);
    EXPECT_EQ(places, (std::vector<fs::path>{package, home, home / "Downloads", home / "Desktop",
                                             home / "Emulation/roms/gc", home / "Games"}));
    const std::vector<ChooserRow> rows = startRows(ChooserKind::DiscImage, places, {}, noteSampleCopies);
    std::vector<std::string> labels;
    for (const ChooserRow& row : rows)
        labels.push_back(row.label);
    // The images come newest first across all places: rvz (1 hour), ciso (2), gcm (3), ISO (5).
    // Then comes each place, in the order of places, with a trailing slash.
    EXPECT_EQ(labels, (std::vector<std::string>{
                          (home / "Downloads" / "mobrik.rvz").string(),
                          (home / "Emulation" / "roms" / "gc" / "mobrik.ciso").string(),
                          (home / "Desktop" / "backup.gcm").string(),
                          (package / "mobrik.ISO").string(),
                          package.string() + "/",
                          home.string() + "/",
                          (home / "Downloads").string() + "/",
                          (home / "Desktop").string() + "/",
                          (home / "Emulation/roms/gc").string() + "/",
                          (home / "Games").string() + "/",
                      }));
    EXPECT_EQ(rows.front().kind, ChooserRow::Kind::Image);
    EXPECT_EQ(rows.back().kind, ChooserRow::Kind::Folder);

    // A folder for the install: the proposed one first.
    const std::vector<ChooserRow> folderStart = startRows(ChooserKind::Folder, places, home / "Mobrik", noteSampleCopies);
    // For a folder chooser, the proposed folder comes first as a ChooseHere row, then one row per
    // place and no images: 1 + 6 = 7 rows.
    EXPECT_EQ(folderStart.front().kind, ChooserRow::Kind::ChooseHere);
    EXPECT_EQ(folderStart.front().path, home / "Mobrik");
    EXPECT_EQ(folderStart.size(), places.size() + 1);
}

TEST_F(WindowChooserTest, AFolderListsItselfItsParentItsFoldersAndItsImages)
{
    const fs::path folder = dir() / "gc";
    put(folder / "b.iso", 2);
    put(folder / "a.wia", 1);
    test::writeFile(folder / "readme.txt", std::string(4096, 'x'));
    fs::create_directories(folder / "zeta");
    fs::create_directories(folder / "alpha");
    fs::create_directories(folder / ".cache");

    // Each listing starts with the parent, written as "../ (parent/)". The folders follow by name,
    // with alpha before zeta although zeta was made first, and .cache is left out. A folder
    // chooser leads with an "Install in" row and lists no files, so readme.txt never shows.
    const struct {
        ChooserKind kind;
        std::vector<std::string> labels;
    } cases[] = {
        {ChooserKind::DiscImage, {"../ (" + dir().string() + "/)", "alpha/", "zeta/", "a.wia", "b.iso"}},
        {ChooserKind::Folder, {"Install in " + folder.string(), "../ (" + dir().string() + "/)", "alpha/", "zeta/"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> labels;
        for (const ChooserRow& row : folderRows(c.kind, folder, noteSampleCopies)) {
            labels.push_back(row.label);
            // Only image rows carry a note, and noteSampleCopies makes it from the file name the
            // row shows.
            EXPECT_EQ(row.note, row.kind == ChooserRow::Kind::Image ? "note of " + row.label : "") << row.label;
        }
        EXPECT_EQ(labels, c.labels);
    }
    // At the root there is no parent row, so the first row is already a folder inside /.
    EXPECT_EQ(folderRows(ChooserKind::DiscImage, "/", noteSampleCopies).front().kind, ChooserRow::Kind::Folder)
        << "nothing above /";
    // With nobody to tell what a file is, no file is listed as an image.
    EXPECT_EQ(folderRows(ChooserKind::DiscImage, folder, {}).size(), 3u);
}

// dolphin-tool where an emulator that did not come with the system is kept: those
// found first, then the folders to walk, where only files of that name are listed.
TEST_F(WindowChooserTest, DolphinToolInTheUsualFoldersThenThePlaces)
{
    const fs::path home = dir() / "home";
    const fs::path package = dir() / "package";
    put(home / "Applications" / "dolphin-tool", 2);
    put(home / "Downloads" / "dolphin-tool", 1);
    put(home / "Downloads" / "mobrik.rvz", 0);
    // dolphin-tool.txt and mobrik.rvz have other names, so they get no row. The dolphin-emu folder
    // is listed, but only as a folder.
    put(home / "Downloads" / "dolphin-tool.txt", 0);
    fs::create_directories(home / "Downloads" / "dolphin-emu");
    fs::create_directories(package);
    const test::EnvironmentOverride environment("HOME", home.string());

    std::vector<fs::path> expected = {home / "Applications"};
    // /opt is expected only on a machine that has it, so the test runs the same on machines
    // without one.
    if (fs::is_directory("/opt"))
        expected.push_back("/opt");
    for (const fs::path& place : {package, home, home / "Downloads"})
        expected.push_back(place);
    const std::vector<fs::path> places = usualToolPlaces(package);
    EXPECT_EQ(places, expected);

    std::vector<std::string> labels;
    for (const ChooserRow& row : startRows(ChooserKind::DolphinTool, places, {}, noteSampleCopies))
        labels.push_back((row.kind == ChooserRow::Kind::Program ? "program " : "") + row.label);
    ASSERT_GE(labels.size(), 2u);
    EXPECT_EQ(labels[0], "program " + (home / "Applications" / "dolphin-tool").string());
    EXPECT_EQ(labels[1], "program " + (home / "Downloads" / "dolphin-tool").string());
    // The two programs come oldest first here: Applications (2 hours) before Downloads (1 hour).
    // Then come one folder row per place.
    EXPECT_EQ(labels.size(), 2 + places.size());

    labels.clear();
    for (const ChooserRow& row : folderRows(ChooserKind::DolphinTool, home / "Downloads", noteSampleCopies))
        labels.push_back((row.kind == ChooserRow::Kind::Program ? "program " : "") + row.label);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"../ (" + home.string() + "/)", "dolphin-emu/", "program dolphin-tool"}));
}

TEST(UserDirs, AreReadStrictlyAndNeverExpanded)
{
    const fs::path home = "/home/player";
    const struct {
        const char* line;
        std::optional<fs::path> download;
    } cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/T\xc3\xa9l\xc3\xa9" "chargements\"", home / "T\xc3\xa9l\xc3\xa9" "chargements"},
        {"XDG_DOWNLOAD_DIR=\"/srv/discs\"", fs::path("/srv/discs")},
        {"  XDG_DOWNLOAD_DIR=\"$HOME/a b/c\"\r", home / "a b/c"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/./in//here/\"", home / "in/here"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"", std::nullopt}, // switched off: the home folder itself
        {"XDG_DOWNLOAD_DIR=\"$HOME\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"/\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=$HOME/Downloads", std::nullopt},
        {"XDG_DOWNLOAD_DIR='$HOME/Downloads'", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/$(touch pwned)\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/`touch pwned`\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"${HOME}/Downloads\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEDIR/Downloads\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$USER/Downloads\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"~/Downloads\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"Downloads\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/../../etc\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a\\nb\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a\tb\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/x\" # mine", std::nullopt},
        {"XDG_DOWNLOAD_DIR = \"$HOME/x\"", std::nullopt},
        {"export XDG_DOWNLOAD_DIR=\"$HOME/x\"", std::nullopt},
        {"xdg_download_dir=\"$HOME/x\"", std::nullopt},
        {"# XDG_DOWNLOAD_DIR=\"$HOME/x\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=", std::nullopt},
        {"XDG__DIR=\"$HOME/x\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Only the part between XDG_ and _DIR becomes the key. Leading spaces and a trailing
        // carriage return are accepted, and "./" and "//" are folded away. Any other form gives no
        // entry: no quotes or single quotes, other variables, command substitution, "~", relative
        // paths, "..", escapes, tabs, a trailing comment, spaces around "=", "export", lower case,
        // or an empty name.
        const std::map<std::string, fs::path> folders = parseUserDirs(c.line, home);
        if (c.download)
            EXPECT_EQ(folders, (std::map<std::string, fs::path>{{"DOWNLOAD", *c.download}}));
        else
            EXPECT_TRUE(folders.empty()) << folders.begin()->second;
    }
    // Without a home folder, "$HOME" means nothing; the last line of a name counts.
    EXPECT_TRUE(parseUserDirs("XDG_DOWNLOAD_DIR=\"$HOME/x\"", {}).empty());
    // A blank line is skipped and the later DESKTOP line replaces the earlier one. The bad
    // DOWNLOAD line is dropped without losing the others.
    EXPECT_EQ(parseUserDirs("XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n\nXDG_MUSIC_DIR=\"/m\"\nXDG_DESKTOP_DIR=\"$HOME/B\"\n"
                            "XDG_DOWNLOAD_DIR=\"$HOME/$X\"\n",
                            home),
              (std::map<std::string, fs::path>{{"DESKTOP", home / "B"}, {"MUSIC", "/m"}}));
}

TEST_F(WindowChooserTest, TheDesktopsOwnFolderNamesComeBeforeTheEnglishOnes)
{
    const fs::path home = dir() / "home";
    const fs::path downloads = home / "T\xc3\xa9l\xc3\xa9" "chargements";
    put(downloads / "mobrik.rvz", 1);
    fs::create_directories(home / "Bureau");
    fs::create_directories(home / "Downloads");
    const std::string dirs = "# written by the desktop\n"
                             "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                             "XDG_DOWNLOAD_DIR=\"$HOME/T\xc3\xa9l\xc3\xa9" "chargements\"\n"
                             "XDG_MUSIC_DIR=\"$HOME/Musique\"\n";
    const fs::path elsewhere = dir() / "config";
    const test::EnvironmentOverride homeVariable("HOME", home.string());
    const test::EnvironmentOverride user("USER", nullptr);
    const struct {
        const char* what;
        std::optional<std::string> configHome;
        fs::path file;
        std::vector<fs::path> places;
    } cases[] = {
        {"in ~/.config", std::nullopt, home / ".config/user-dirs.dirs",
         {home, downloads, home / "Bureau", home / "Downloads"}},
        {"in XDG_CONFIG_HOME", elsewhere.string(), elsewhere / "user-dirs.dirs",
         {home, downloads, home / "Bureau", home / "Downloads"}},
        {"a relative XDG_CONFIG_HOME is not looked at", "config", dir() / "config" / "user-dirs.dirs",
         {home, home / "Downloads"}},
        {"a file too large to be one", std::nullopt, home / ".config/user-dirs.dirs",
         {home, home / "Downloads"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both possible config folders are cleared, so only the file of this case is there to be
        // found.
        fs::remove_all(home / ".config");
        fs::remove_all(elsewhere);
        fs::create_directories(c.file.parent_path());
        // The large case is told apart by its label. It writes the same lines followed by 64 KiB
        // of '#'.
        const bool large = std::string_view(c.what).starts_with("a file too large");
        test::writeFile(c.file, large ? dirs + std::string(64 * 1024, '#') : dirs);
        const test::EnvironmentOverride config("XDG_CONFIG_HOME", c.configHome);
        // The empty package path adds no place of its own.
        EXPECT_EQ(usualImagePlaces({}), c.places);
    }

    // The image in the localised download folder is found.
    fs::create_directories(home / ".config");
    test::writeFile(home / ".config/user-dirs.dirs", dirs);
    const test::EnvironmentOverride config("XDG_CONFIG_HOME", nullptr);
    const std::vector<ChooserRow> rows = startRows(ChooserKind::DiscImage, usualImagePlaces({}), {}, noteSampleCopies);
    ASSERT_FALSE(rows.empty());
    // With the user-dirs file back in ~/.config, the image in the localised download folder is the
    // newest one found, so it heads the rows.
    EXPECT_EQ(rows.front().path, downloads / "mobrik.rvz");
}

TEST(GameMode, IsToldByTheDesktopName)
{
    const struct {
        const char* desktop;
        bool gameMode;
    } cases[] = {{"gamescope", true}, {"KDE:gamescope", true}, {"GameScope", true}, {"KDE", false},
                 {"gamescopes", false}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop ? c.desktop : "unset");
        const test::EnvironmentOverride desktop("XDG_CURRENT_DESKTOP", c.desktop);
        EXPECT_EQ(gamescopeSession(), c.gameMode);
    }
}

} // namespace
} // namespace gravik
