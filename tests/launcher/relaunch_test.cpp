// The terminal relaunch: which emulator is started and how, against stand-ins that
// record it, then the real xterm on a private Xvfb running a probe and, finally, the
// real launcher, which installs the sample disc through the text installer inside it.

#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

#include <signal.h>
#include <sys/stat.h>

#include <future>
#include <optional>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

class RelaunchTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        m_bin = dir() / "bin";
        fs::create_directory(m_bin);
    }

    void executable(const fs::path& path, const std::string& text)
    {
        test::writeFile(path, text);
        ::chmod(path.c_str(), 0755);
    }

    // A stand-in terminal emulator: records its arguments and the marker it got.
    void standInTerminal(const std::string& name)
    {
        executable(m_bin / name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                                     (dir() / (name + ".args")).string() + "'\nprintf '%s' \"${MOBRIK_LAUNCHER_TERMINAL-unset}\" > '" +
                                     (dir() / (name + ".marker")).string() + "'\n");
    }

    std::optional<std::string> recorded(const std::string& name, const char* what) const
    {
        const fs::path path = dir() / (name + what);
        if (!fs::exists(path))
            return std::nullopt;
        return test::readFile(path);
    }

    // Runs relaunchInTerminal in a process of its own, without a terminal on stdin.
    // The line naming the log of the last run, which ends every failure.
    std::string logLine() const { return test::logLine(dir() / "home" / ".local" / "state"); }

    test::RunResult relaunch(std::vector<std::string> environment)
    {
        const auto key = [](const std::string& setting) { return setting.substr(0, setting.find('=')); };
        for (const std::string& setting : {"PATH=" + m_bin.string(), "MOBRIK_LAUNCHER_TERMINAL"s,
                                          "GRAVIK_EXECUTABLE_PATH=/opt/gravik/gravik-launcher"s}) {
            bool given = false;
            for (const auto& other : environment)
                given = given || key(other) == key(setting);
            if (!given)
                environment.push_back(setting);
        }
        return test::runProgram({TEXT_INSTALLER_DRIVER, "relaunch"}, environment);
    }

    const fs::path& bin() const { return m_bin; }

private:
    fs::path m_bin;
};

TEST_F(RelaunchTest, StartsTheFirstEmulatorFoundWithTheMarkerInItsEnvironmentOnly)
{
    // konsole comes before xterm in the order of preference.
    standInTerminal("konsole");
    standInTerminal("xterm");
    const auto run = relaunch({});
    EXPECT_EQ(run.out, "relaunched yes, marker here unset\n");
    EXPECT_EQ(recorded("konsole", ".args"), "-e\0/opt/gravik/gravik-launcher\0"s);
    EXPECT_EQ(recorded("konsole", ".marker"), "1");
    EXPECT_FALSE(recorded("xterm", ".args"));

    // A found emulator that cannot run still counts as the relaunch; none other is tried.
    fs::remove(dir() / "konsole.args");
    executable(bin() / "x-terminal-emulator", "#!/nonexistent/interpreter\n");
    EXPECT_EQ(relaunch({}).out, "relaunched yes, marker here unset\n");
    EXPECT_FALSE(recorded("konsole", ".args"));
    EXPECT_FALSE(recorded("xterm", ".args"));
}

TEST_F(RelaunchTest, LoaderLayoutRelaunchesThroughTheStarterScript)
{
    // The .real program loads the package's own libraries only through the starter
    // script beside it; in the direct layout the launcher itself is started.
    standInTerminal("xterm");
    const fs::path package = dir() / "package";
    fs::create_directories(package);
    for (const char* file : {"gravik.real", "gravik-launcher.real", "gravik-launcher"})
        executable(package / file, "#!/bin/sh\n");
    const struct {
        const char* layout;
        bool lib;
        std::string started;
    } cases[] = {
        {"loader layout", true, (package / "gravik-launcher").string()},
        {"no lib folder", false, (package / "gravik-launcher.real").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        fs::remove_all(package / "lib");
        if (c.lib)
            fs::create_directories(package / "lib");
        EXPECT_EQ(relaunch({"GRAVIK_EXECUTABLE_PATH=" + (package / "gravik-launcher.real").string()}).out,
                  "relaunched yes, marker here unset\n");
        EXPECT_EQ(recorded("xterm", ".args"), "-e\0"s + c.started + "\0"s);
    }
}

TEST_F(RelaunchTest, PackagedLauncherRelaunchesItselfThroughItsStarterScript)
{
    // The package as players get it, started as a double-click starts it: no
    // terminal, no dialog program. The stand-in terminal runs what it was given.
    const fs::path package = dir() / "open-gravik";
    fs::copy(fs::path(GRAVIK_PACKAGE_DIR) / "open-gravik", package, fs::copy_options::recursive);
    for (const char* tool : {"dirname", "readlink"}) // the starter script's own needs
        fs::create_symlink(fs::path("/usr/bin") / tool, bin() / tool);
    const fs::path inner = dir() / "inner";
    executable(bin() / "xterm", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                                    (dir() / "xterm.args").string() + "'\n\"$2\" > '" + inner.string() +
                                    ".out' 2> '" + inner.string() + ".err'\necho $? > '" + inner.string() +
                                    ".status'\n");
    const auto run = test::runProgram({(package / "gravik-launcher").string()},
                                      {"PATH=" + bin().string(), "MOBRIK_LAUNCHER_TERMINAL", "GRAVIK_EXECUTABLE_PATH",
                                       "MOBRIK_EXECUTABLE_PATH", "DISPLAY", "WAYLAND_DISPLAY",
                                       "HOME=" + (dir() / "home").string(), "XDG_STATE_HOME"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(recorded("xterm", ".args"), "-e\0"s + (package / "gravik-launcher").string() + "\0"s);
    // The launcher inside started: it found the marker and no terminal on its input.
    EXPECT_EQ(test::readFile(inner.string() + ".status"), "1\n");
    // Each launcher keeps its own log; the one inside ended first.
    const std::vector<fs::path> logs = test::runLogs(dir() / "home" / ".local" / "state");
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(test::readFile(inner.string() + ".err"),
              "The graphical installer needs Zenity or KDialog.\n"
              "Install zenity (Debian/Ubuntu: sudo apt install zenity; Arch: sudo pacman -S zenity)\n"
              "or run gravik-launcher from a terminal to use the text installer.\n"
              "The log of this run: " + logs.front().string() + "\n");
}

TEST_F(RelaunchTest, NoRelaunchWithoutLauncherPathEmulatorOrWhenAlreadyRelaunched)
{
    standInTerminal("xterm");
    const struct {
        const char* situation;
        std::vector<std::string> environment;
        std::string out;
    } cases[] = {
        {"marker set, even empty", {"MOBRIK_LAUNCHER_TERMINAL="}, "relaunched no, marker here []\n"},
        {"marker set", {"MOBRIK_LAUNCHER_TERMINAL=0"}, "relaunched no, marker here [0]\n"},
        {"launcher path unknown", {"GRAVIK_EXECUTABLE_PATH="}, "relaunched no, marker here unset\n"},
        {"no emulator on PATH", {"PATH=" + (dir() / "nothing").string()}, "relaunched no, marker here unset\n"},
        {"PATH unset", {"PATH"}, "relaunched no, marker here unset\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        fs::remove(dir() / "xterm.args");
        const auto run = relaunch(c.environment);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_FALSE(recorded("xterm", ".args"));
    }
}

// The real xterm on a private display, found as the only emulator on PATH.
class XtermRelaunchTest : public RelaunchTest {
protected:
    void SetUp() override
    {
        RelaunchTest::SetUp();
        std::string error;
        ASSERT_TRUE(m_xvfb.start(error)) << error;
        fs::create_symlink("/usr/bin/xterm", bin() / "xterm");
    }

    const std::string& display() const { return m_xvfb.display(); }

private:
    test::XvfbServer m_xvfb;
};

TEST_F(XtermRelaunchTest, RunsTheLauncherPathInsideXtermAndWaitsForIt)
{
    // The probe stands for the launcher: it notes what it finds inside the terminal
    // (stdin, the marker, its parent's argument vector), lingers, and only then
    // leaves its record, so a relaunch that did not wait would find no record.
    const fs::path probe = dir() / "probe";
    const fs::path record = dir() / "record";
    executable(probe, "#!/bin/sh\n"
                      "{ test -t 0 && echo 'stdin: terminal' || echo 'stdin: no terminal'\n"
                      "  echo \"marker: ${MOBRIK_LAUNCHER_TERMINAL-unset}\"\n"
                      "  echo \"arguments: $#\"; } > '" +
                          record.string() + ".tmp'\n/bin/cat /proc/$PPID/cmdline > '" + dir().string() +
                          "/parent'\n/bin/sleep 0.5\n/bin/mv '" + record.string() + ".tmp' '" + record.string() +
                          "'\n");
    const auto run = test::runProgram({TEXT_INSTALLER_DRIVER, "relaunch"},
                                      {"PATH=" + bin().string(), "DISPLAY=" + display(), "MOBRIK_LAUNCHER_TERMINAL",
                                       "GRAVIK_EXECUTABLE_PATH=" + probe.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "relaunched yes, marker here unset\n");
    EXPECT_EQ(test::readFile(record), "stdin: terminal\nmarker: 1\narguments: 0\n");
    EXPECT_EQ(test::readFile(dir() / "parent"), "xterm\0-e\0"s + probe.string() + "\0"s);
}

TEST_F(XtermRelaunchTest, LauncherStartedInsideXtermInstallsTheSampleDisc)
{
    // A direct-layout package with a stand-in game that leaves a note of how it started.
    const fs::path package = dir() / "package";
    fs::create_directories(package);
    fs::copy_file(GRAVIK_LAUNCHER_PATH, package / "gravik-launcher");
    const fs::path gameNote = dir() / "game-started";
    executable(package / "gravik-pal", "#!/bin/sh\nprintf '%s | %s | %s args\\n' \"$0\" \"$(pwd)\" \"$#\" > '" +
                                            gameNote.string() + "'\n");
    test::writeImage(sample::sampleDisc(sample::Region::Europe), dir() / "europe.iso");
    const fs::path home = dir() / "home";
    const fs::path target = dir() / "Mobrik games";

    // What the launcher writes inside the terminal reaches this log through xterm.
    const fs::path log = dir() / "xterm.log";
    test::writeFile(dir() / "xterm.resources", "XTerm*logging: true\nXTerm*logFile: " + log.string() + "\n");

    auto firstLauncher = std::async(std::launch::async, [&] {
        return test::runProgram({(package / "gravik-launcher").string()},
                                {"PATH=" + bin().string(), "DISPLAY=" + display(), "HOME=" + home.string(),
                                 "XENVIRONMENT=" + (dir() / "xterm.resources").string(), "XDG_DATA_HOME",
                                 "MOBRIK_LAUNCHER_TERMINAL", "GRAVIK_EXECUTABLE_PATH=" + (package / "gravik-launcher").string(),
                                 "MOBRIK_EXECUTABLE_PATH"});
    });

    std::string window;
    const auto screenShows = [&](const std::string& text) {
        return test::waitFor([&] { return test::readFile(log).find(text) != std::string::npos; }, 30s);
    };
    // Keys go to the focused window; with no window manager the test gives it the focus.
    const auto type = [&](const std::string& text) {
        test::xdotool(display(), {"windowfocus", "--sync", window});
        test::xdotool(display(), {"type", "--delay", "5", text});
    };
    bool answered = test::waitFor(
        [&] {
            const std::string found = test::xdotool(display(), {"search", "--onlyvisible", "--class", "xterm"});
            window = found.substr(0, found.find('\n'));
            return !window.empty();
        },
        30s);
    answered = answered && screenShows("Path to your Mobrik disc image (.iso/.gcm/.rvz/.wia/.gcz/.ciso): ");
    if (answered)
        type((dir() / "europe.iso").string() + "\n");
    answered = answered && screenShows("Install folder [" + (home / "Mobrik").string() + "]: ");
    if (answered)
        type(target.string() + "\n");
    answered = answered && screenShows("Which one do you want to play in? [1]: ");
    if (answered)
        type("3\n");
    if (!answered && !window.empty()) {
        // Close the terminal so the first launcher returns and the test can report.
        const std::string pid = test::xdotool(display(), {"getwindowpid", window});
        if (!pid.empty())
            ::kill(std::stoi(pid), SIGKILL);
    }
    ASSERT_EQ(firstLauncher.wait_for(120s), std::future_status::ready);
    const auto run = firstLauncher.get();
    EXPECT_TRUE(answered) << "the terminal showed:\n" << test::readFile(log);

    // The first launcher only waited; the one inside the terminal did the install.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string screen = test::readFile(log);
    EXPECT_NE(screen.find("Instalador en modo texto (sin Zenity/KDialog).\r\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Language: Français  (change it in mobrik_settings.conf, key 'language')\r\n"
                          "Installed in: \"" +
                          target.string() + "\"\r\nThe game will start now.\r\n"),
              std::string::npos)
        << screen;
    EXPECT_EQ(test::readFile(gameNote), (target / "gravik").string() + " | " + target.string() + " | 0 args\n");
    EXPECT_NE(test::readFile(target / "mobrik_settings.conf").find("\nlanguage = fr\n"), std::string::npos);
}

} // namespace
} // namespace gravik
