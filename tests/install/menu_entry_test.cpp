/*
 * Tests writing and removing the desktop menu entry and icon for an installed game, and also the
 * user data folder lookup and the PNG encoder. MenuEntryTest builds a data folder and install
 * folders inside its temporary folder. Each install folder's gravik-launcher is a shell script
 * that records its own $0, working folder, argument count and arguments in one shared "started"
 * file. Tests remove that file before each start and read it afterwards to see how the entry
 * started the launcher. Entries are checked byte for byte, by desktop-file-validate, by the
 * support parsers and by starting them with gio; icons are decoded with ImageMagick and compared
 * with the test pixels.
 */
#include "install/menu_entry.h"
#include "install/png_file.h"
#include "tests/support/desktop_entry.h"
#include "tests/support/test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::readFile;
using test::writeFile;

// A tiny picture whose every pixel differs, transparent ones included.
std::vector<std::uint8_t> testPixels(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> pixels;
    // Four bytes per pixel in RGBA order; a 4x3 picture runs i from 0 to 11. The casts keep the
    // low eight bits, so i = 1 gives 20, 226, 1, 40 and i = 11 gives alpha 440 mod 256 = 184.
    // Alpha is 0 at i = 0, 3, 6 and 9, and those pixels still carry distinct colour bytes that
    // must survive a round trip.
    for (std::uint32_t i = 0; i < width * height; ++i) {
        pixels.push_back(static_cast<std::uint8_t>(17 * i + 3));
        pixels.push_back(static_cast<std::uint8_t>(255 - 29 * i));
        pixels.push_back(static_cast<std::uint8_t>(i * i));
        pixels.push_back(static_cast<std::uint8_t>(i % 3 == 0 ? 0 : 40 * i));
    }
    return pixels;
}

// A program named without a folder, looked up on PATH as a desktop would.
std::string onPath(const std::string& program)
{
    // A name holding a slash is used as given, the way execvp treats it.
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    // A default folder list is used when PATH is unset.
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        // When no colon is left, substr(0, npos) takes the whole rest as the last folder. An empty
        // element gives the bare name, which access checks against the working folder.
        const fs::path candidate = fs::path(rest.substr(0, colon)) / program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        // Clearing rest after the last element ends the loop.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    // The name comes back unchanged when no listed folder holds an executable of that name.
    return program;
}

// Writes a file, making its folder first.
void put(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    writeFile(path, bytes);
}

// What ImageMagick reads from a PNG file: its description and its RGBA bytes.
struct Decoded {
    std::string description;
    std::string rgba;
};

Decoded decodePng(const fs::path& png)
{
    const auto described = test::runProgram({"/usr/bin/identify", "-format", "%m %wx%h %[channels] %z", png.string()});
    // Raw 8-bit RGBA on standard output, compared byte for byte by the caller. Only this run's
    // status is checked here; identify's output is checked through the description.
    const auto pixels = test::runProgram({"/usr/bin/convert", png.string(), "-depth", "8", "rgba:-"});
    EXPECT_EQ(pixels.status, 0) << pixels.err;
    return {described.out, pixels.out};
}

// data() plays the user data folder. entry() and icon() are the paths where the tests expect
// writeMenuEntry to put the desktop file and the 64x64 icon.
class MenuEntryTest : public test::TempFolderTest {
protected:
    fs::path data() const { return dir() / "data"; }
    fs::path entry() const { return data() / "applications" / "open-gravik-mobrik.desktop"; }
    fs::path icon() const { return data() / "icons" / "hicolor" / "64x64" / "apps" / "open-gravik-mobrik.png"; }

    // Built from m_pixels, so a decoded icon can be compared with m_pixels directly.
    RgbaImage image() const { return {4, 3, m_pixels}; }

    // An install folder whose gravik-launcher records how it was started; the record
    // appears whole, so a test that polls for it reads all of it.
    fs::path installFolder(const std::string& name)
    {
        const fs::path folder = dir() / "games" / name;
        fs::create_directories(folder);
        const std::string record = started().string();
        // Fields are separated by '|': $0, pwd, $# and $*. A start with no arguments from folder F
        // records "F/gravik-launcher|F|0|". The record path sits in single quotes in the script,
        // so dir() must not contain a single quote.
        writeFile(folder / "gravik-launcher", "#!/bin/sh\nprintf '%s|%s|%s|%s' \"$0\" \"$(pwd)\" \"$#\" \"$*\" > '" +
                                                  record + ".part'\nmv '" + record + ".part' '" + record + "'\n");
        // owner_all replaces the permissions with 0700, which makes the script executable by its
        // owner.
        fs::permissions(folder / "gravik-launcher", fs::perms::owner_all);
        return folder;
    }

    fs::path started() const { return dir() / "started"; }

    // The names come back sorted so the tests can compare a whole folder listing and catch
    // leftover temporary files.
    std::vector<std::string> entries(const fs::path& folder) const
    {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder))
            names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::uint8_t> m_pixels = testPixels(4, 3);
};

TEST_F(MenuEntryTest, EntryOfAPlainFolder)
{
    const fs::path folder = installFolder("mobrik-native");
    // The mask is restored before the first assertion, so a failing write cannot leave 027 in
    // force for later tests.
    const mode_t oldMask = ::umask(027);
    const bool written = writeMenuEntry(data(), folder, image());
    ::umask(oldMask);
    ASSERT_TRUE(written);
    const std::string launcher = (folder / "gravik-launcher").string();
    // Exec holds the launcher in double quotes, while TryExec and Path hold the bare path.
    EXPECT_EQ(readFile(entry()), "# Mobrik in the desktop's menu, written by gravik-launcher after an install.\n"
                                 "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=Mobrik\n"
                                 "Comment=Play Mobrik, installed from your own game disc\n"
                                 "TryExec=" +
                                     launcher + "\nExec=\"" + launcher + "\"\nPath=" + folder.string() +
                                     "\n"
                                     "Icon=open-gravik-mobrik\n"
                                     "Terminal=false\n"
                                     "Categories=Game;\n"
                                     "Actions=uninstall;\n"
                                     "X-Open-Gravik-Launcher=true\n"
                                     "\n"
                                     "[Desktop Action uninstall]\n"
                                     "Name=Uninstall Mobrik\n"
                                     "Exec=\"" +
                                     launcher + "\" --uninstall\n");
    const Decoded decoded = decodePng(icon());
    EXPECT_EQ(decoded.description, "PNG 4x3 srgba 8");
    EXPECT_EQ(decoded.rgba, std::string(m_pixels.begin(), m_pixels.end()));

    // Readable by the session's other programs; no temporary file left behind.
    struct stat info {};
    ASSERT_EQ(::stat(entry().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Only the final files remain, so anything written on the way must have been renamed or
    // removed.
    EXPECT_EQ(entries(entry().parent_path()), std::vector<std::string>{"open-gravik-mobrik.desktop"});
    EXPECT_EQ(entries(icon().parent_path()), std::vector<std::string>{"open-gravik-mobrik.png"});
}

// Every folder name must reach the program intact: past the validator, through the
// freedesktop Exec splitting rules, and through GLib, as GNOME starts entries.
TEST_F(MenuEntryTest, ExecStartsTheInstalledLauncherInItsFolderWhateverTheFolderIsCalled)
{
    // The names cover spaces, quotes, backslashes, shell characters, the % of Exec field codes,
    // tab, newline and carriage return, a trailing space, and non-ASCII UTF-8.
    const char* names[] = {
        "mobrik-native",
        "My Games",
        "in \"quotes\" and \\ back",
        "all 'single' \"double\" \\back\\\\ $HOME ${X} `id` 100% %f %% ~#&;|<>*?()=[]{}!,",
        "tab\tand\nline feed\rreturn",
        "ends in a space ",
        "Spiele für Kinder",
        "100% done",
        "%f%u%%",
        "a=b %c \"%\" $0",
    };
    // Each const char* is copied into a std::string so it can be concatenated and passed as a
    // path.
    for (const std::string name : names) {
        SCOPED_TRACE("folder [" + name + "]");
        const fs::path folder = installFolder(name);
        const std::string launcher = (folder / "gravik-launcher").string();
        ASSERT_TRUE(writeMenuEntry(data(), folder, image()));

        const auto validated = test::runProgram({"/usr/bin/desktop-file-validate", entry().string()});
        EXPECT_EQ(validated.status, 0);
        // Warnings count as failures too: the validator must print nothing at all.
        EXPECT_EQ(validated.out + validated.err, "");

        const auto keys = test::readDesktopEntry(readFile(entry()));
        ASSERT_TRUE(keys.has_value()) << readFile(entry());
        EXPECT_EQ(keys->at("Path"), folder.string());
        EXPECT_EQ(keys->at("TryExec"), launcher);
        // splitExec undoes the Exec quoting. With back() equal to the launcher and front()
        // rewritten below, a one-word Exec is expected.
        auto argv = test::splitExec(keys->at("Exec"));
        ASSERT_TRUE(argv.has_value()) << keys->at("Exec");
        EXPECT_EQ(argv->back(), launcher);
        // onPath leaves an absolute launcher as it is and looks a bare program name up on PATH.
        argv->front() = onPath(argv->front());

        const std::string expected = launcher + "|" + folder.string() + "|0|";
        // Removing the record first keeps a record from the previous name from passing this check.
        fs::remove(started());
        // The launcher runs in the folder named by Path, so the recorded pwd shows that Path
        // reached the program intact.
        EXPECT_EQ(test::runProgram(*argv, {}, keys->at("Path")).status, 0);
        EXPECT_EQ(readFile(started()), expected);

        // The uninstall action starts the same launcher, split the same way, with --uninstall.
        EXPECT_EQ(keys->at("Actions"), "uninstall;");
        const std::string text = readFile(entry());
        const std::string header = "\n[Desktop Action uninstall]\n";
        const std::size_t group = text.find(header);
        ASSERT_NE(group, std::string::npos) << text;
        // The action group's keys are parsed with the same parser: a [Desktop Entry] header is put
        // before the text that follows the action header.
        const auto action = test::readDesktopEntry("[Desktop Entry]\n" + text.substr(group + header.size()));
        ASSERT_TRUE(action.has_value()) << text;
        EXPECT_EQ(action->at("Name"), "Uninstall Mobrik");
        auto actionArgv = test::splitExec(action->at("Exec"));
        ASSERT_TRUE(actionArgv.has_value()) << action->at("Exec");
        EXPECT_EQ(actionArgv->back(), "--uninstall");
        actionArgv->front() = onPath(actionArgv->front());
        fs::remove(started());
        EXPECT_EQ(test::runProgram(*actionArgv, {}, keys->at("Path")).status, 0);
        // The one --uninstall argument makes $# 1 and $* "--uninstall".
        EXPECT_EQ(readFile(started()), launcher + "|" + folder.string() + "|1|--uninstall");

        // gio starts the program in the background and returns.
        fs::remove(started());
        // gio starts the entry through GLib, the way GNOME does.
        const auto launched = test::runProgram({"/usr/bin/gio", "launch", entry().string()});
        EXPECT_EQ(launched.status, 0) << launched.err;
        // Polls up to 500 times every 20 ms, about ten seconds in all.
        for (int i = 0; i < 500 && !fs::exists(started()); ++i)
            std::this_thread::sleep_for(20ms);
        // "(not started)" stands in the failure message when no record appeared.
        EXPECT_EQ(fs::exists(started()) ? readFile(started()) : "(not started)", expected);
    }
}

TEST_F(MenuEntryTest, ReplacesItsOwnEntryAndLeavesAnyOtherFileAlone)
{
    const fs::path folder = installFolder("new");
    const struct {
        const char* what;
        std::string before;
        bool ours;
    } cases[] = {
        {"an older entry of ours", "[Desktop Entry]\nExec=/old/gravik-launcher\nX-Open-Gravik-Launcher=true\n", true},
        {"ours, spaced and in another order",
         "# mine\n[Desktop Entry]\n  X-Open-Gravik-Launcher = false\nName=Old\n[Desktop Action a]\nExec=x\n", true},
        {"another program's entry", "[Desktop Entry]\nType=Application\nName=Mobrik\nExec=/opt/mobrik/run\n", false},
        {"our key outside the entry group", "[Desktop Entry]\nName=Mobrik\n[X]\nX-Open-Gravik-Launcher=true\n", false},
        {"our key's name in a value", "[Desktop Entry]\nComment=X-Open-Gravik-Launcher=true\n", false},
        {"not a desktop entry at all", "X-Open-Gravik-Launcher", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty data folder, so an icon from an earlier case cannot pass
        // or fail this one.
        fs::remove_all(data());
        put(entry(), c.before);
        EXPECT_EQ(writeMenuEntry(data(), folder, image()), c.ours);
        if (c.ours) {
            EXPECT_NE(readFile(entry()).find("Exec=\"" + (folder / "gravik-launcher").string() + "\"\n"),
                      std::string::npos);
            EXPECT_TRUE(fs::exists(icon()));
        } else {
            EXPECT_EQ(readFile(entry()), c.before);
            EXPECT_FALSE(fs::exists(icon())) << "the icon belongs with the entry";
        }
        EXPECT_EQ(entries(entry().parent_path()), std::vector<std::string>{"open-gravik-mobrik.desktop"});
    }

    // Something other than a file of that name is not ours either.
    fs::remove_all(data());
    // A folder at the entry's path is refused and left in place.
    fs::create_directories(entry());
    EXPECT_FALSE(writeMenuEntry(data(), folder, image()));
    EXPECT_TRUE(fs::is_directory(entry()));
    fs::remove_all(data());
    fs::create_directories(entry().parent_path());
    // Opening this FIFO for reading would wait for a writer, so writeMenuEntry must refuse it
    // without reading it.
    ASSERT_EQ(::mkfifo(entry().c_str(), 0644), 0);
    EXPECT_FALSE(writeMenuEntry(data(), folder, image()));
    EXPECT_TRUE(fs::is_fifo(entry()));
}

// The entry names the folder itself, not the link the player reached it through, and
// goes with the installation whichever way either names it; another installation's
// entry stays.
TEST_F(MenuEntryTest, TheEntryFollowsTheFolderItNames)
{
    for (const std::string name : {"plain", "tab\tand\nline feed\rreturn", "ends in a space ", "back\\slash"}) {
        SCOPED_TRACE("folder [" + name + "]");
        fs::remove_all(data());
        const fs::path folder = installFolder(name);
        const fs::path link = dir() / "link";
        fs::remove(link);
        // The link points at the install folder, and the entry is written through the link.
        fs::create_directory_symlink(folder, link);

        ASSERT_TRUE(writeMenuEntry(data(), link, image()));
        const auto keys = test::readDesktopEntry(readFile(entry()));
        ASSERT_TRUE(keys.has_value()) << readFile(entry());
        EXPECT_EQ(keys->at("Path"), folder.string());
        // Another installation's folder does not match, so its removal leaves this entry in place.
        EXPECT_FALSE(removeMenuEntry(data(), installFolder("other")));
        EXPECT_TRUE(fs::exists(entry()));
        EXPECT_TRUE(removeMenuEntry(data(), link));
        EXPECT_FALSE(fs::exists(entry()));
        EXPECT_FALSE(fs::exists(icon()));

        // An entry written through the link before: the folder itself removes it.
        ASSERT_TRUE(writeMenuEntry(data(), folder, image()));
        std::string text = readFile(entry());
        const std::string path = "\nPath=";
        // start is the offset just past "\nPath=". The replaced span ends at the next newline,
        // which also holds for folder names with newlines, since those are escaped in the value.
        const std::size_t start = text.find(path) + path.size();
        // link.string() has no characters that need escaping, so it is written raw.
        text.replace(start, text.find('\n', start) - start, link.string());
        writeFile(entry(), text);
        // The folder itself must match an entry whose Path names the link to it.
        EXPECT_TRUE(removeMenuEntry(data(), folder));
        EXPECT_FALSE(fs::exists(entry()));
    }
}

TEST_F(MenuEntryTest, WritesNothingWhereItCannot)
{
    const fs::path folder = installFolder("game");
    // Nowhere to write, or a folder name an entry cannot carry.
    EXPECT_FALSE(writeMenuEntry({}, folder, image()));
    // Byte strings that are not valid UTF-8, plus the bell and DEL controls, are refused, while
    // tab and newline are accepted in the Exec test.
    for (const std::string& name : {std::string("latin1 \xe9t\xe9"), std::string("bell \a"), std::string("del \x7f"),
                                   std::string("overlong \xc0\xaf"), std::string("surrogate \xed\xa0\x80")}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(writeMenuEntry(data(), dir() / name, image()));
        // Nothing is created, not even the data folder, so the name is checked before any folder
        // is made.
        EXPECT_FALSE(fs::exists(data()));
    }
    // A file where the data folder's applications folder should be.
    put(data() / "applications", "");
    // The file is left empty and untouched.
    EXPECT_FALSE(writeMenuEntry(data(), folder, image()));
    EXPECT_EQ(readFile(data() / "applications"), "");
}

TEST_F(MenuEntryTest, UserDataFolderFollowsTheBaseDirectoryRules)
{
    test::EnvironmentOverride environment;
    const struct {
        const char* dataHome;
        const char* home;
        // A nullptr field means the variable is unset, as the trace label shows.
        fs::path expected;
    } cases[] = {
        {"/data", "/home/u", "/data"},
        {"relative/data", "/home/u", "/home/u/.local/share"},
        {"", "/home/u", "/home/u/.local/share"},
        {nullptr, "/home/u", "/home/u/.local/share"},
        {nullptr, "home", ""},
        {nullptr, "", ""},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dataHome ? c.dataHome : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        environment.set("XDG_DATA_HOME", c.dataHome);
        environment.set("HOME", c.home);
        EXPECT_EQ(userDataFolder(), c.expected);
    }
}

TEST(PngFileTest, RefusesSizesThatDoNotMatchThePixels)
{
    const std::vector<std::uint8_t> pixels = testPixels(4, 3);
    std::string png = "untouched";
    // Width or height zero is refused, and so is any size whose width*height*4 differs from the
    // pixel count. 3x3 needs 36 bytes and 4x4 needs 64, against the 48 given.
    EXPECT_FALSE(encodePng({0, 3, pixels}, png));
    EXPECT_FALSE(encodePng({4, 0, {}}, png));
    EXPECT_FALSE(encodePng({3, 3, pixels}, png));
    EXPECT_FALSE(encodePng({4, 4, pixels}, png));
    // Failed calls leave the output string as it was.
    EXPECT_EQ(png, "untouched");
    ASSERT_TRUE(encodePng({4, 3, pixels}, png));
    // A successful encoding begins with the eight-byte PNG signature.
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

} // namespace
} // namespace gravik
