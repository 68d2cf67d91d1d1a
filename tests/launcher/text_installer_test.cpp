// The text installer on a real pseudo-terminal: the terminal's own echo and line
// handling, end of input typed as ^D, and output translated as a terminal does
// ("\n" arrives as "\r\n").

#include "base/text.h"
#include "tests/support/convert_test_support.h"
#include "tests/support/desktop_entry.h"
#include "tests/support/steam_vdf.h"
#include "tests/support/terminal_session.h"
#include "tests/support/test_support.h"
#include "ui/icon.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TerminalSession;

const std::string BANNER = "Instalador en modo texto (sin Zenity/KDialog).\r\n";
const std::string DISC_PROMPT = "Path to your Mobrik disc image (.iso/.gcm/.rvz/.wia/.gcz/.ciso): ";
const std::string DEFAULT_FOLDER = "/home/u/.local/share/mobrik-native";
const std::string LANGUAGE_QUESTION = "\r\nThis disc carries 5 languages:\r\n"
                                      "  1) English\r\n"
                                      "  2) Deutsch\r\n"
                                      "  3) Français\r\n"
                                      "  4) Español\r\n"
                                      "  5) Italiano\r\n"
                                      "Which one do you want to play in? [1]: ";
const char END_OF_INPUT = '\x04'; // ^D


// A stand-in game that says how it was started.
const std::string REPORTING_GAME = "printf 'game: %s | %s | %s args\\n' \"$0\" \"$(pwd)\" \"$#\"";

class TextInstallerTest : public test::TempFolderTest {
protected:
    // Runs the driver on a terminal, answering each prompt as it appears.
    std::string session(const std::vector<std::string>& arguments,
                        const std::vector<std::pair<std::string, std::string>>& promptsAndKeys,
                        const std::vector<std::string>& environment = {"HOME=/home/u", "XDG_DATA_HOME"})
    {
        std::vector<std::string> argv = {TEXT_INSTALLER_DRIVER};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        TerminalSession terminal(argv, environment);
        EXPECT_TRUE(terminal.started());
        for (const auto& [prompt, keys] : promptsAndKeys) {
            EXPECT_TRUE(terminal.waitFor(prompt)) << "no prompt [" << prompt << "] in:\n" << terminal.screen();
            terminal.type(keys);
        }
        EXPECT_EQ(terminal.finish(), 0);
        return terminal.screen();
    }

    // A package folder holding the real launcher and a stand-in game of `region`'s disc
    // that runs `script`, the disc's image beside it and an empty folder for PATH; the
    // package folder.
    fs::path makePackage(sample::Region region, const std::string& script)
    {
        const fs::path package = dir() / "package";
        fs::create_directories(package);
        fs::create_directories(dir() / "empty-bin");
        fs::copy_file(GRAVIK_LAUNCHER_PATH, package / "gravik-launcher");
        const fs::path game = package / (region == sample::Region::Usa ? "gravik" : "gravik-pal");
        test::writeFile(game, "#!/bin/sh\n" + script + "\n");
        fs::permissions(game, fs::perms::owner_all);
        test::writeImage(sample::sampleDisc(region), dir() / (region == sample::Region::Usa ? "usa.iso" : "europe.iso"));
        return package;
    }
};

TEST_F(TextInstallerTest, DiscImagePromptFollowsTheBannerAndTakesTheTrimmedAnswer)
{
    const struct {
        std::string typed;
        std::string result;
    } cases[] = {
        {"  /mnt/my disc.iso \t", "/mnt/my disc.iso"},
        {"relative/disc.gcm", "relative/disc.gcm"},
        {"   ", ""},
        {"", ""},
        // The home folder as the shell writes it; nothing else is expanded.
        {"~/discs/Disc.rvz", "/home/u/discs/Disc.rvz"},
        {" ~ ", "/home/u"},
        {"~/$HOME/Disc.rvz", "/home/u/$HOME/Disc.rvz"},
        {"~u/disc.iso", "~u/disc.iso"},
        {"discs/~/disc.iso", "discs/~/disc.iso"},
        // A file dropped into the terminal arrives in quotes, often with a blank after.
        {"'/mnt/my disc.iso' ", "/mnt/my disc.iso"},
        {"\"/mnt/my disc.iso\"", "/mnt/my disc.iso"},
        {"'/mnt/it''s.iso'", "/mnt/it''s.iso"}, // one pair only
        {"\"'/mnt/disc.iso'\"", "'/mnt/disc.iso'"},
        {"'/mnt/disc.iso\"", "'/mnt/disc.iso\""},
        {"'~/disc.iso'", "~/disc.iso"}, // quoted, as in the shell
        {"' /mnt/disc.iso '", " /mnt/disc.iso "},
        {"'", "'"},
        {"''", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("typed [" + c.typed + "]");
        EXPECT_EQ(session({"disc"}, {{DISC_PROMPT, c.typed + "\n"}}),
                  BANNER + DISC_PROMPT + c.typed + "\r\n[" + c.result + "]\r\n");
    }

    // Without a home folder to put in its place, "~" is an ordinary name.
    for (const char* home : {"HOME=", "HOME"}) {
        SCOPED_TRACE(home);
        EXPECT_EQ(session({"disc"}, {{DISC_PROMPT, "~/disc.iso\n"}}, {home, "XDG_DATA_HOME"}),
                  BANNER + DISC_PROMPT + "~/disc.iso\r\n[~/disc.iso]\r\n");
    }
}

TEST_F(TextInstallerTest, InstallFolderPromptProposesTheDefaultFolder)
{
    const std::string prompt = "Install folder [" + DEFAULT_FOLDER + "]: ";
    const struct {
        std::string typed;
        std::string result;
    } cases[] = {
        {"", DEFAULT_FOLDER},
        {"  \t ", DEFAULT_FOLDER},
        {"games", "games"},
        {" /srv/My Games ", "/srv/My Games"},
        {"~/games/mobrik", "/home/u/games/mobrik"},
        {"~", "/home/u"},
        {"'/srv/My Games' ", "/srv/My Games"},
        {"\"\"", DEFAULT_FOLDER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("typed [" + c.typed + "]");
        EXPECT_EQ(session({"folder"}, {{prompt, c.typed + "\n"}}), prompt + c.typed + "\r\n[" + c.result + "]\r\n");
    }
    // The proposed folder is shown as it is, quotation marks and all.
    EXPECT_EQ(session({"folder", "/a \"b\""}, {{"]: ", "\n"}}), "Install folder [/a \"b\"]: \r\n[/a \"b\"]\r\n");
}

TEST_F(TextInstallerTest, LanguageQuestionListsTheNamesAndTakesOnlyAListedNumber)
{
    const struct {
        std::string typed;
        int index;
    } cases[] = {
        {"", 0},     {"1", 0},   {"5", 4},  {"2", 1},  {"  2 ", 1}, {"2nd", 1}, {"3x", 2},
        {"+3", 2},   {"6", -1},  {"9", -1}, {"0", -1}, {"-1", -1},  {"x", -1},  {"99999999999999999999", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("typed [" + c.typed + "]");
        EXPECT_EQ(session({"language", "English", "Deutsch", "Français", "Español", "Italiano"},
                          {{"[1]: ", c.typed + "\n"}}),
                  LANGUAGE_QUESTION + c.typed + "\r\n=> " + std::to_string(c.index) + "\r\n");
    }
}

TEST_F(TextInstallerTest, EndOfInputAnswersEveryQuestionWithNothing)
{
    // ^D on an empty line: the disc image is empty, the folder is the proposed one and
    // the language the first, without waiting for more input.
    EXPECT_EQ(session({"session"}, {{DISC_PROMPT, std::string(1, END_OF_INPUT)}}),
              BANNER + DISC_PROMPT + "[]\r\n" + "Install folder [" + DEFAULT_FOLDER + "]: [" + DEFAULT_FOLDER +
                  "]\r\n" + LANGUAGE_QUESTION + "=> 0\r\n");

    // The same without a terminal: input at its end, or standard input closed.
    const std::string expected = "Instalador en modo texto (sin Zenity/KDialog).\n" + DISC_PROMPT + "[]\n" +
                                 "Install folder [" + DEFAULT_FOLDER + "]: [" + DEFAULT_FOLDER + "]\n" +
                                 "\nThis disc carries 5 languages:\n  1) English\n  2) Deutsch\n  3) Français\n"
                                 "  4) Español\n  5) Italiano\nWhich one do you want to play in? [1]: => 0\n";
    const std::vector<std::string> environment = {"HOME=/home/u", "XDG_DATA_HOME"};
    EXPECT_EQ(test::runProgram({TEXT_INSTALLER_DRIVER, "session"}, environment).out, expected);
    EXPECT_EQ(test::runProgram({"/bin/sh", "-c", "exec \"$0\" session <&-", TEXT_INSTALLER_DRIVER}, environment).out,
              expected);
}

TEST_F(TextInstallerTest, LastLineWithoutLineFeedStillCountsAsTheAnswer)
{
    // The first ^D hands over the typed characters, the second ends the input.
    EXPECT_EQ(session({"disc"}, {{DISC_PROMPT, "/mnt/x.iso" + std::string(2, END_OF_INPUT)}}),
              BANNER + DISC_PROMPT + "/mnt/x.iso[/mnt/x.iso]\r\n");
}

TEST_F(TextInstallerTest, TellsATerminalFromOtherInput)
{
    EXPECT_EQ(session({"terminal"}, {}), "terminal\r\n");
    EXPECT_EQ(test::runProgram({TEXT_INSTALLER_DRIVER, "terminal"}).out, "no terminal\n");
}

// The real launcher with no dialog program, started on a terminal as the relaunch
// starts it: the text installer gathers the disc (dropped into the terminal) and
// the folder (typed with "~"), the install asks the language, and the game is
// started at the end, without waiting for Enter.
TEST_F(TextInstallerTest, LauncherOnATerminalInstallsTheEuropeanDisc)
{
    const fs::path package = makePackage(sample::Region::Europe, REPORTING_GAME);
    const fs::path home = dir() / "home";
    const fs::path target = home / "Mobrik games";

    TerminalSession terminal({(package / "gravik-launcher").string()},
                             {"PATH=" + (dir() / "empty-bin").string(), "HOME=" + home.string(), "XDG_DATA_HOME",
                              "GRAVIK_EXECUTABLE_PATH", "MOBRIK_EXECUTABLE_PATH", "MOBRIK_LAUNCHER_TERMINAL=1"});
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor(BANNER + DISC_PROMPT)) << terminal.screen();
    terminal.type("'" + (dir() / "europe.iso").string() + "' \n");
    // What the file is, at once; the folder the window proposes too.
    ASSERT_TRUE(terminal.waitFor("\r\nDisc image: Mobrik Europa (En, Fr, De, Es, It)\r\nInstall folder [" +
                                 (home / "Mobrik").string() + "]: "))
        << terminal.screen();
    terminal.type("~/Mobrik games\n");
    // On a terminal the check shows its percentage, and each rewritten line clears
    // what a longer one left.
    ASSERT_TRUE(terminal.waitFor("\rChecking the image... 100%\x1b[K\rChecking the image... ok.\x1b[K\r\n"))
        << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("\x1b[K\r[")) << terminal.screen();
    EXPECT_EQ(terminal.screen().find("          "), std::string::npos) << "padding instead of a cleared line";
    ASSERT_TRUE(terminal.waitFor("\r\nGame data installed in \"" + (target / "assets").string() + "\"\r\n"))
        << terminal.screen();
    ASSERT_TRUE(terminal.waitFor(LANGUAGE_QUESTION)) << terminal.screen();
    terminal.type("2\n");
    EXPECT_TRUE(terminal.waitFor("2\r\nLanguage: Deutsch  (change it in mobrik_settings.conf, key 'language')\r\n"
                                 "Installed in: \"" +
                                 target.string() +
                                 "\"\r\n"
                                 "The game will start now.\r\n"
                                 "game: " +
                                 (target / "gravik").string() + " | " + target.string() + " | 0 args\r\n"))
        << terminal.screen();
    EXPECT_EQ(terminal.finish(), 0) << terminal.screen();
    EXPECT_EQ(terminal.screen().find("Press Enter"), std::string::npos) << terminal.screen();
    EXPECT_NE(test::readFile(target / "mobrik_settings.conf").find("\nlanguage = de\n"), std::string::npos);
    // Without XDG_DATA_HOME the menu entry goes under HOME.
    EXPECT_TRUE(fs::exists(home / ".local/share/applications/open-gravik-mobrik.desktop"));
    EXPECT_TRUE(fs::exists(home / ".local/share/icons/hicolor/64x64/apps/open-gravik-mobrik.png"));
}

// The file is identified as soon as it is named: a wrong one is named with what is
// wrong and the question comes again (without the banner), until a good one or
// nothing. The folder proposed and the rule for the folder typed are the window's.
TEST_F(TextInstallerTest, AWrongFileIsNamedAndTheQuestionAskedAgain)
{
    const fs::path package = makePackage(sample::Region::Usa, "echo game started");
    const fs::path home = dir() / "home";
    fs::create_directories(home);
    test::writeFile(dir() / "notes.txt", std::string(0x1000, 'x'));
    const std::vector<std::string> environment = {"PATH=" + (dir() / "empty-bin").string(), "HOME=" + home.string(),
                                                  "XDG_DATA_HOME", "GRAVIK_EXECUTABLE_PATH", "MOBRIK_EXECUTABLE_PATH",
                                                  "MOBRIK_LAUNCHER_TERMINAL"};
    const std::string missing = (dir() / "missing.iso").string();
    const std::string notes = (dir() / "notes.txt").string();
    const std::vector<std::pair<std::string, std::string>> wrong = {
        {missing, "\"" + missing + "\": Could not open the disc image.\r\n"},
        {notes, "\"" + notes + "\": That file is not a GameCube disc image. Choose an ISO/GCM, or an RVZ/WIA/GCZ with "
                "dolphin-tool available.\r\n"},
    };
    {
        TerminalSession terminal({(package / "gravik-launcher").string()}, environment);
        ASSERT_TRUE(terminal.started());
        ASSERT_TRUE(terminal.waitFor(BANNER + DISC_PROMPT)) << terminal.screen();
        for (const auto& [typed, named] : wrong) {
            terminal.type(typed + "\n");
            ASSERT_TRUE(terminal.waitFor(typed + "\r\n" + named + DISC_PROMPT)) << terminal.screen();
        }
        terminal.type((dir() / "usa.iso").string() + "\n");
        ASSERT_TRUE(terminal.waitFor("\r\nDisc image: Mobrik USA Rev. 1\r\nInstall folder [" + (home / "Mobrik").string() +
                                     "]: "))
            << terminal.screen();
        // The home folder itself gets the game in a folder of its own, as in the window.
        terminal.type("~\n");
        EXPECT_TRUE(terminal.waitFor("That folder holds other files, so the game goes into its own folder: \"" +
                                     (home / "Mobrik").string() + "\"\r\n"))
            << terminal.screen();
        EXPECT_TRUE(terminal.waitFor("Installed in: \"" + (home / "Mobrik").string() + "\"")) << terminal.screen();
        EXPECT_EQ(terminal.finish(), 0) << terminal.screen();
        EXPECT_EQ(terminal.screen().find(BANNER, BANNER.size()), std::string::npos) << terminal.screen();
        EXPECT_TRUE(fs::is_regular_file(home / "Mobrik" / "assets" / ".mobrik-assets"));
    }

    // The end of input after a wrong file: nothing was chosen.
    TerminalSession terminal({(package / "gravik-launcher").string()}, environment);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor(DISC_PROMPT)) << terminal.screen();
    terminal.type(missing + "\n");
    ASSERT_TRUE(terminal.waitFor(wrong[0].second + DISC_PROMPT)) << terminal.screen();
    terminal.type(std::string(1, END_OF_INPUT));
    EXPECT_TRUE(terminal.waitFor("No disc image was chosen.\r\n")) << terminal.screen();
    EXPECT_EQ(terminal.finish(), 1) << terminal.screen();
}

// On a terminal a conversion shows it is at work, the image check its percentage and
// the extraction's line clears what a longer name left; to a pipe every byte stays as
// it was: the label and " ok.", and the extraction's line padded with blanks.
TEST_F(TextInstallerTest, ProgressLinesOnATerminalAndExactBytesToAPipe)
{
    const fs::path package = makePackage(sample::Region::Usa, "echo game started");
    // Converted by the dolphin-tool the player names: the only way a conversion runs.
    const auto made = test::runProgram(test::compressCommand(dir() / "usa.iso", dir() / "usa.rvz"),
                                       {"HOME=" + (dir() / "tool-home").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<std::string> environment = {"PATH=" + (dir() / "empty-bin").string(), "HOME=" + dir().string(),
                                                  "XDG_DATA_HOME", "GRAVIK_EXECUTABLE_PATH", "MOBRIK_EXECUTABLE_PATH",
                                                  "MOBRIK_LAUNCHER_TERMINAL"};
    const auto arguments = [&](const char* folder) {
        return std::vector<std::string>{(package / "gravik-launcher").string(), "--rom", (dir() / "usa.rvz").string(),
                                        "--install-dir", (dir() / folder).string(), "--extract-only",
                                        "--dolphin-tool", test::REAL_DOLPHIN_TOOL.string()};
    };

    // A narrow terminal: a line longer than its width would wrap, and the next one
    // would be drawn below it.
    constexpr std::size_t COLUMNS = 32;
    TerminalSession terminal(arguments("on-terminal"), environment, COLUMNS);
    ASSERT_TRUE(terminal.started());
    EXPECT_TRUE(terminal.waitFor("Converting the disc to a temporary ISO...\r\n")) << terminal.screen();
    EXPECT_TRUE(terminal.waitFor("% of the ISO written\x1b[K")) << terminal.screen();
    EXPECT_TRUE(terminal.waitFor("\r  100% of the ISO written\x1b[K\r\nChecking the image...")) << terminal.screen();
    EXPECT_TRUE(terminal.waitFor("\rChecking the image... 100%\x1b[K\rChecking the image... ok.\x1b[K\r\n"))
        << terminal.screen();
    EXPECT_TRUE(terminal.waitFor("\r[100%] ")) << terminal.screen();
    EXPECT_EQ(terminal.finish(), 0) << terminal.screen();
    const std::string screen = terminal.screen();
    for (std::size_t at = screen.find("\r["); at != std::string::npos; at = screen.find("\r[", at + 1)) {
        const std::size_t end = screen.find_first_of("\r\n", at + 1);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(screen.substr(end - 3, 3), "\x1b[K") << screen.substr(at, end - at);
        EXPECT_LT(end - 3 - at - 1, COLUMNS) << screen.substr(at, end - at);
    }
    // Long names keep their end, which tells the file.
    EXPECT_NE(screen.find("] ..."), std::string::npos) << screen;

    const auto piped = test::runProgram(arguments("on-pipe"), environment);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(piped.out.find("of the ISO written"), std::string::npos);
    EXPECT_NE(piped.out.find("Converting the disc to a temporary ISO...\nChecking the image... ok.\n"
                             "Extracting the game data. Your disc image is not copied or modified...\n\r[0%] "),
              std::string::npos)
        << piped.out;
    std::size_t lines = 0;
    for (std::size_t at = piped.out.find("\r["); at != std::string::npos; at = piped.out.find("\r[", at + 1)) {
        const std::size_t end = piped.out.find_first_of("\r\n", at + 1);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(piped.out.substr(end - 10, 10), std::string(10, ' ')) << piped.out.substr(at, end - at);
        ++lines;
    }
    EXPECT_GT(lines, 100u);
}

// Interrupted at the language question, the install has its game data but no
// language; the next interactive run on that folder asks it and adds the menu entry.
TEST_F(TextInstallerTest, AQuestionLeftByAnInterruptionIsAskedByTheNextRun)
{
    const fs::path package = makePackage(sample::Region::Europe, "echo game started");
    const fs::path home = dir() / "home";
    const fs::path target = home / "Mobrik";
    const fs::path entry = home / ".local/share/applications/open-gravik-mobrik.desktop";
    const std::vector<std::string> environment = {"PATH=" + (dir() / "empty-bin").string(), "HOME=" + home.string(),
                                                  "XDG_DATA_HOME", "GRAVIK_EXECUTABLE_PATH", "MOBRIK_EXECUTABLE_PATH",
                                                  "MOBRIK_LAUNCHER_TERMINAL"};
    const auto answerSetup = [&](TerminalSession& terminal) {
        ASSERT_TRUE(terminal.started());
        ASSERT_TRUE(terminal.waitFor(DISC_PROMPT)) << terminal.screen();
        terminal.type((dir() / "europe.iso").string() + "\n");
        ASSERT_TRUE(terminal.waitFor("]: ")) << terminal.screen();
        terminal.type(target.string() + "\n");
    };
    {
        TerminalSession terminal({(package / "gravik-launcher").string()}, environment);
        answerSetup(terminal);
        ASSERT_TRUE(terminal.waitFor(LANGUAGE_QUESTION)) << terminal.screen();
        terminal.type("\x03"); // Ctrl+C
        EXPECT_EQ(terminal.finish(), 128 + SIGINT) << terminal.screen();
        EXPECT_NE(terminal.screen().find("Installation interrupted."), std::string::npos) << terminal.screen();
    }
    EXPECT_TRUE(fs::exists(target / "assets" / ".mobrik-assets"));
    EXPECT_FALSE(fs::exists(entry));

    TerminalSession terminal({(package / "gravik-launcher").string()}, environment);
    answerSetup(terminal);
    ASSERT_TRUE(terminal.waitFor(LANGUAGE_QUESTION)) << terminal.screen();
    terminal.type("3\n");
    EXPECT_TRUE(terminal.waitFor("Language: Français  (change it in mobrik_settings.conf, key 'language')\r\n"))
        << terminal.screen();
    EXPECT_TRUE(terminal.waitFor("game started")) << terminal.screen();
    EXPECT_EQ(terminal.finish(), 0) << terminal.screen();
    EXPECT_NE(test::readFile(target / "mobrik_settings.conf").find("\nlanguage = fr\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(entry));

    // A plain start of the installed game asks nothing and writes nothing.
    fs::remove(entry);
    fs::remove(target / "mobrik_settings.conf");
    const auto started = test::runProgram({(target / "gravik-launcher").string()}, environment);
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(started.out, "game started\n");
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(target / "mobrik_settings.conf"));
}

// The folder typed on the terminal carries every character the entry has to quote.
// The entry, started as a desktop starts it, runs the installed launcher, which finds
// a complete installation and starts the game.
TEST_F(TextInstallerTest, TextInstallPutsTheGameIntoTheDesktopMenu)
{
    const fs::path package = makePackage(sample::Region::Usa, REPORTING_GAME);
    const fs::path data = dir() / "data";
    const fs::path target = dir() / "My 'Games' \"here\" \\ $HOME `id` 100%";
    const std::vector<std::string> environment = {
        "PATH=" + (dir() / "empty-bin").string(), "HOME=" + (dir() / "home").string(),
        "XDG_DATA_HOME=" + data.string(), "XDG_STATE_HOME=" + (dir() / "state").string(), "GRAVIK_EXECUTABLE_PATH",
        "MOBRIK_EXECUTABLE_PATH", "MOBRIK_LAUNCHER_TERMINAL"};

    TerminalSession terminal({(package / "gravik-launcher").string()}, environment);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor(DISC_PROMPT)) << terminal.screen();
    terminal.type((dir() / "usa.iso").string() + "\n");
    ASSERT_TRUE(terminal.waitFor("]: ")) << terminal.screen();
    terminal.type(target.string() + "\n");
    const std::string game = "game: " + (target / "gravik").string() + " | " + target.string() + " | 0 args";
    EXPECT_TRUE(terminal.waitFor("Installed in: " + quotedPath(target) + "\r\nThe game will start now.\r\n" + game))
        << terminal.screen();
    EXPECT_EQ(terminal.finish(), 0) << terminal.screen();
    EXPECT_FALSE(fs::exists(dir() / "home")) << "XDG_DATA_HOME is where the entry goes, XDG_STATE_HOME the list";
    // Where the game went is remembered: the package's launcher finds it.
    EXPECT_EQ(test::readFile(dir() / "state" / "gravik-launcher" / "installations"),
              "# Where Mobrik was installed, most recent first; kept by gravik-launcher.\n" + target.string() + "\n");
    const auto where = test::runProgram({(package / "gravik-launcher").string(), "--where"}, environment);
    EXPECT_EQ(where.status, 0) << where.err;
    EXPECT_TRUE(where.out.starts_with("Using the installation in " + quotedPath(target) +
                                      " (the launcher's own folder holds none; give --install-dir for another).\n"
                                      "Install folder: " + quotedPath(target) + " (a complete installation of "))
        << where.out;

    const fs::path entry = data / "applications" / "open-gravik-mobrik.desktop";
    const auto validated = test::runProgram({"/usr/bin/desktop-file-validate", entry.string()});
    EXPECT_EQ(validated.status, 0);
    EXPECT_EQ(validated.out + validated.err, "");
    const auto keys = test::readDesktopEntry(test::readFile(entry));
    ASSERT_TRUE(keys.has_value()) << test::readFile(entry);
    const auto argv = test::splitExec(keys->at("Exec"));
    ASSERT_TRUE(argv.has_value()) << keys->at("Exec");
    // A "%" in the path: started through /bin/sh, since GLib would not find the program.
    EXPECT_EQ(*argv, (std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\"", (target / "gravik-launcher").string()}));
    const auto started = test::runProgram(*argv, environment, keys->at("Path"));
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(started.out, game + "\n");

    // The icon is the window's own, pixel for pixel.
    const fs::path icon = data / "icons/hicolor/64x64/apps/open-gravik-mobrik.png";
    EXPECT_EQ(test::runProgram({"/usr/bin/identify", "-format", "%m %wx%h %[channels] %z", icon.string()}).out,
              "PNG 64x64 srgba 8");
    EXPECT_EQ(test::runProgram({"/usr/bin/convert", icon.string(), "-depth", "8", "rgba:-"}).out,
              std::string(iconPixels.begin(), iconPixels.end()));
}

// A folder typed through a link: the entry names the folder itself, and the installed
// launcher's uninstall (which sees the folder itself) takes the entry with it.
TEST_F(TextInstallerTest, TheMenuEntryOfAFolderReachedThroughALinkGoesWithIt)
{
    const fs::path package = makePackage(sample::Region::Usa, "echo game started");
    const fs::path data = dir() / "data";
    const fs::path real = dir() / "drive" / "Mobrik";
    fs::create_directories(real);
    fs::create_directory_symlink(real, dir() / "games");
    const std::vector<std::string> environment = {
        "PATH=" + (dir() / "empty-bin").string(), "HOME=" + (dir() / "home").string(),
        "XDG_DATA_HOME=" + data.string(), "GRAVIK_EXECUTABLE_PATH", "MOBRIK_EXECUTABLE_PATH",
        "MOBRIK_LAUNCHER_TERMINAL"};

    TerminalSession terminal({(package / "gravik-launcher").string()}, environment);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor(DISC_PROMPT)) << terminal.screen();
    terminal.type((dir() / "usa.iso").string() + "\n");
    ASSERT_TRUE(terminal.waitFor("]: ")) << terminal.screen();
    terminal.type((dir() / "games").string() + "\n");
    EXPECT_TRUE(terminal.waitFor("game started")) << terminal.screen();
    EXPECT_EQ(terminal.finish(), 0) << terminal.screen();

    const fs::path entry = data / "applications" / "open-gravik-mobrik.desktop";
    const auto keys = test::readDesktopEntry(test::readFile(entry));
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->at("Path"), real.string());
    const auto removed =
        test::runProgram({(dir() / "games" / "gravik-launcher").string(), "--uninstall", "--yes"}, environment);
    EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
    EXPECT_NE(removed.out.find(", and the menu entry."), std::string::npos) << removed.out;
    EXPECT_FALSE(fs::exists(entry));
}

// A failed run inside the terminal that the relaunch opened would close it at
// once: there it asks for Enter (or the end of input) first; elsewhere it ends.
TEST_F(TextInstallerTest, RelaunchedLauncherWaitsForEnterAfterAFailure)
{
    fs::create_directories(dir() / "empty-bin");
    // A good disc, and an install folder that cannot be made: under a file.
    test::writeImage(sample::sampleDisc(sample::Region::Usa), dir() / "usa.iso");
    test::writeFile(dir() / "a file", "");
    const std::string failure = "Installation error: ";
    const struct {
        const char* what;
        std::string marker;
        std::string keys; // typed once the question shows; empty: no question expected
    } cases[] = {
        {"relaunched, Enter", "MOBRIK_LAUNCHER_TERMINAL=1", "\n"},
        {"relaunched, end of input", "MOBRIK_LAUNCHER_TERMINAL=", std::string(1, END_OF_INPUT)},
        {"not relaunched", "MOBRIK_LAUNCHER_TERMINAL", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalSession terminal({GRAVIK_LAUNCHER_PATH, "--install-dir", (dir() / "a file" / "games").string()},
                                 {"PATH=" + (dir() / "empty-bin").string(), "HOME=" + dir().string(), c.marker});
        ASSERT_TRUE(terminal.started());
        ASSERT_TRUE(terminal.waitFor(DISC_PROMPT)) << terminal.screen();
        terminal.type((dir() / "usa.iso").string() + "\n");
        ASSERT_TRUE(terminal.waitFor(failure)) << terminal.screen();
        if (!c.keys.empty()) {
            ASSERT_TRUE(terminal.waitFor("\r\nPress Enter to close this window.")) << terminal.screen();
            // Still there for the player to read.
            EXPECT_TRUE(terminal.waitsForInput()) << "not waiting for Enter; the screen:\n" << terminal.screen();
            terminal.type(c.keys);
        }
        EXPECT_EQ(terminal.finish(), 1) << terminal.screen();
        EXPECT_EQ(terminal.screen().find("Press Enter") != std::string::npos, !c.keys.empty()) << terminal.screen();
    }
}

// With Steam on the machine the text installer asks at the end whether to add the
// game: only "y" (or "yes") adds it, to the account found; anything else leaves
// Steam's file as it was.
TEST_F(TextInstallerTest, TheTextInstallerAsksWhetherToAddTheGameToSteam)
{
    const fs::path package = makePackage(sample::Region::Usa, "echo game started");
    const fs::path home = dir() / "home";
    const fs::path shortcuts = home / ".local/share/Steam/userdata/77/config/shortcuts.vdf";
    const std::vector<std::string> environment = {"PATH=" + (dir() / "empty-bin").string(), "HOME=" + home.string(),
                                                  "XDG_DATA_HOME", "GRAVIK_EXECUTABLE_PATH", "MOBRIK_EXECUTABLE_PATH",
                                                  "MOBRIK_LAUNCHER_TERMINAL"};
    const struct {
        const char* typed;
        bool added;
    } answers[] = {{"y", true}, {"", false}, {"sure", false}, {"YES", true}};
    int run = 0;
    for (const auto& answer : answers) {
        SCOPED_TRACE(std::string("answer: ") + answer.typed);
        const fs::path target = dir() / ("Mobrik " + std::to_string(run++));
        test::steam::writeShortcuts(shortcuts, test::steam::OTHER_ENTRIES);
        const std::string original = test::readFile(shortcuts);

        TerminalSession terminal({(package / "gravik-launcher").string()}, environment);
        ASSERT_TRUE(terminal.started());
        ASSERT_TRUE(terminal.waitFor(DISC_PROMPT)) << terminal.screen();
        terminal.type((dir() / "usa.iso").string() + "\n");
        ASSERT_TRUE(terminal.waitFor("]: ")) << terminal.screen();
        terminal.type(target.string() + "\n");
        ASSERT_TRUE(terminal.waitFor("The game will start now.\r\nAdd Mobrik to Steam? [y/N] ")) << terminal.screen();
        terminal.type(std::string(answer.typed) + "\n");
        if (answer.added) {
            EXPECT_TRUE(terminal.waitFor("Added Mobrik to Steam for account 77 (" +
                                         quotedPath(home / ".local/share/Steam") +
                                         ").\r\nSteam shows it the next time it starts.\r\n"))
                << terminal.screen();
        }
        EXPECT_TRUE(terminal.waitFor("game started")) << terminal.screen();
        EXPECT_EQ(terminal.finish(), 0) << terminal.screen();
        const std::vector<test::steam::ReadEntry> entries = test::steam::readShortcuts(shortcuts);
        EXPECT_EQ(entries.size(), answer.added ? 5u : 4u);
        if (!answer.added) {
            EXPECT_EQ(test::readFile(shortcuts), original);
        }
    }
}

} // namespace
} // namespace gravik
