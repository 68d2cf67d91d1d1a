// The text installer on a real pseudo-terminal: the terminal's own echo and line
// handling, end of input typed as ^D, and output translated as a terminal does
// ("\n" arrives as "\r\n").

#include "base/text.h"
#include "tests/support/desktop_entry.h"
#include "tests/support/steam_vdf.h"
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

const std::string BANNER = "Instalador en modo texto (sin Zenity/KDialog).\r\n";
const std::string DISC_PROMPT = "Path to your Mobrik disc image (.iso/.gcm): ";
const std::string DEFAULT_FOLDER = "/home/u/.local/share/mobrik-native";
const std::string LANGUAGE_QUESTION = "\r\nThis disc carries 5 languages:\r\n"
                                      "  1) English\r\n"
                                      "  2) Deutsch\r\n"
                                      "  3) Français\r\n"
                                      "  4) Español\r\n"
                                      "  5) Italiano\r\n"
                                      "Which one do you want to play in? [1]: ";
const char END_OF_INPUT = '\x04'; // ^D

// A program running on the slave side of a fresh pseudo-terminal with the
// system's default settings; the test plays the keyboard and reads the screen.
class TerminalSession {
public:
    TerminalSession(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
    {
        const test::ExecVectors vectors(argv, environment);

        std::fflush(nullptr);
        m_pid = ::forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            ::execve(vectors.argv()[0], vectors.argv(), vectors.envp());
            ::_exit(127);
        }
    }

    ~TerminalSession()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            ::close(m_master);
    }

    bool started() const { return m_pid > 0 && m_master >= 0; }

    // Waits until `text` appears on the screen after what earlier waits consumed.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const std::size_t at = m_screen.find(text, m_consumed);
            if (at != std::string::npos) {
                m_consumed = at + text.size();
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count())))
                return false;
        }
    }

    void type(const std::string& keys) { ASSERT_EQ(::write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    // Reads everything until the program has ended and closed the terminal; its exit
    // status. A program that still runs after `timeout` (one waiting for a key nobody
    // types, say) is killed and fails the test here, with its screen, instead of
    // holding the test until the suite's own timeout.
    int finish(std::chrono::milliseconds timeout = 60s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!reap()) {
            if (m_pid <= 0)
                return -1;
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the program still ran after " << timeout.count() << " ms; its screen:\n" << m_screen;
                return -1;
            }
            readSome(100);
        }
        while (std::chrono::steady_clock::now() < deadline && readSome(1000)) {
        }
        return *m_status;
    }

    const std::string& screen() const { return m_screen; }

    // Waits until the program is blocked reading its terminal: it waits for the
    // player. False when it ended first or the timeout passed.
    bool waitsForInput(std::chrono::milliseconds timeout = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!reap() && m_pid > 0) {
            // /proc gives the syscall's number and its arguments, the first the fd.
            std::ifstream in("/proc/" + std::to_string(m_pid) + "/syscall");
            long number = -1;
            std::string fd;
            if (in >> number >> fd && number == SYS_read && fd == "0x0")
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            readSome(5);
        }
        return false;
    }

private:
    // False at the end of the output (Linux reports the closed slave as EIO) or timeout.
    bool readSome(int timeoutMs)
    {
        pollfd pfd = {m_master, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, timeoutMs);
        if (ready < 0)
            return errno == EINTR;
        if (ready == 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n < 0)
            return errno == EINTR || errno == EAGAIN;
        if (n == 0)
            return false;
        m_screen.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // True once the program has ended; its status is then kept.
    bool reap()
    {
        if (m_status)
            return true;
        if (m_pid <= 0)
            return false;
        int status = 0;
        const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
        if (ended == 0)
            return false;
        m_pid = -1;
        if (ended < 0)
            return false;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    int m_master = -1;
    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::string m_screen;
    std::size_t m_consumed = 0;
};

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
    ASSERT_TRUE(terminal.waitFor("Install folder [" + (home / ".local/share/mobrik-native").string() + "]: "))
        << terminal.screen();
    terminal.type("~/Mobrik games\n");
    ASSERT_TRUE(terminal.waitFor("Checking the image... ok.\r\n")) << terminal.screen();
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
        "XDG_DATA_HOME=" + data.string(), "GRAVIK_EXECUTABLE_PATH", "MOBRIK_EXECUTABLE_PATH",
        "MOBRIK_LAUNCHER_TERMINAL"};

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
    EXPECT_FALSE(fs::exists(dir() / "home")) << "XDG_DATA_HOME is where the entry goes";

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
    const std::string missing = (dir() / "missing.iso").string();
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
        TerminalSession terminal({GRAVIK_LAUNCHER_PATH, "--install-dir", (dir() / "games").string()},
                                 {"PATH=" + (dir() / "empty-bin").string(), "HOME=" + dir().string(), c.marker});
        ASSERT_TRUE(terminal.started());
        ASSERT_TRUE(terminal.waitFor(DISC_PROMPT)) << terminal.screen();
        terminal.type(missing + "\n");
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
