// The log that every run doing work leaves, read after real launcher runs.

#include "base/run_log.h"
#include "base/text.h"
#include "base/version.h"
#include "tests/launcher/maintenance_fixture.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <regex>
#include <sstream>

namespace gravik::test::maintenance {
namespace {

// Each line of a log is the time since the run's start, a space and the text.
const std::regex STAMPED(R"( *\d+\.\d{3} (.*))");

// Runs the real launcher with the fake home's state folder, so each run's log lands under logs().
class LoggedRunTest : public MaintenanceTest {
protected:
    fs::path state() const { return dir() / "home" / ".local" / "state"; }
    fs::path logs() const { return state() / "gravik-launcher" / "logs"; }

    // The texts of the newest log's lines, their times taken off; every line has one.
    std::vector<std::string> newestLog()
    {
        // The last path runLogs gives is taken as the newest log.
        const std::vector<fs::path> all = runLogs(state());
        if (all.empty()) {
            ADD_FAILURE() << "no log";
            return {};
        }
        std::vector<std::string> texts;
        for (const std::string& line : test::linesOf(readFile(all.back()))) {
            std::smatch match;
            // A line without a time stamp fails the test, and its text is kept as empty; for
            // example, "   12.345 Installed" gives "Installed".
            EXPECT_TRUE(std::regex_match(line, match, STAMPED)) << line;
            texts.push_back(match[1].str());
        }
        return texts;
    }

    // True only when a whole line equals the text.
    static bool holds(const std::vector<std::string>& lines, const std::string& text)
    {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    static bool holdsStart(const std::vector<std::string>& lines, const std::string& start)
    {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
    }

    static std::string joined(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }

    // Compresses the small USA image to RVZ, so the install has to start the conversion tool as a
    // child.
    fs::path smallRvz()
    {
        const fs::path rvz = dir() / "usa.rvz";
        const test::RunResult made =
            test::runProgram(test::compressCommand(usaImage(), rvz), {"HOME=" + (dir() / "home").string()});
        EXPECT_EQ(made.status, 0) << made.err;
        return rvz;
    }

    // Writes an executable shell script that the test puts in place of the conversion tool.
    fs::path script(const std::string& name, const std::string& body)
    {
        const fs::path path = dir() / name;
        writeFile(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // The entry a run is expected to log for its argv, with each argument quoted the way the log
    // quotes paths.
    std::string commandLine(const std::vector<std::string>& argv)
    {
        std::string text = "command line:";
        for (const std::string& argument : argv)
            text += " " + quotedPath(argument);
        return text;
    }
};

TEST_F(LoggedRunTest, AnInstallAFailureAndAnUninstallEachKeepWhatTheyDidAndShowed)
{
    // The install: the facts, the conversion tool as a child, what it printed.
    const fs::path rvz = smallRvz();
    std::vector<std::string> environment = this->environment();
    environment.push_back("GRAVIK_TEST_PRIVATE=not-for-the-log");
    const std::vector<std::string> argv = arguments(rvz);
    const test::RunResult installed = test::runProgram(argv, environment);
    ASSERT_EQ(installed.status, 0) << installed.err;
    ASSERT_EQ(runLogs(state()).size(), 1u);
    std::vector<std::string> log = newestLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "gravik-launcher " + std::string(launcherVersion()));
    EXPECT_TRUE(holds(log, commandLine(argv))) << joined(log);
    EXPECT_TRUE(holds(log, "front end: the command line (--install-dir given)")) << joined(log);
    EXPECT_TRUE(holdsStart(log, "SHA-256 form: ")) << joined(log);
    EXPECT_TRUE(holdsStart(log, "dialog program: none, terminal emulator: none")) << joined(log);
    EXPECT_TRUE(holdsStart(log, "temporary folder: " + quotedPath(tmp()) + " (")) << joined(log);
    EXPECT_TRUE(holdsStart(log, "install folder: " + quotedPath(target()) + " (")) << joined(log);
    EXPECT_TRUE(holds(log, "disc image: " + quotedPath(rvz))) << joined(log);
    // Special characters in the quoted tool path are escaped so that the path matches literally;
    // group 1 captures the child's pid, so "started child 4242: ..." gives "4242", which is then
    // used to find that child's exit line.
    const std::regex started("started child (\\d+): " + std::regex_replace(quotedPath(REAL_DOLPHIN_TOOL),
                                                                              std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                                              R"(\$&)") +
                             ", argv: .* \"convert\" .*");
    std::string child;
    for (const std::string& line : log) {
        std::smatch match;
        if (std::regex_match(line, match, started))
            child = match[1].str();
    }
    ASSERT_FALSE(child.empty()) << joined(log);
    EXPECT_TRUE(holds(log, "child " + child + " exited with status 0")) << joined(log);
    // Progress output redraws a line with carriage returns, so only the text after the last '\r'
    // is expected in the log; when a line has none, rfind gives npos, and npos + 1 wraps to 0,
    // which keeps the whole line.
    for (const std::string& line : test::linesOf(installed.out))
        EXPECT_TRUE(holds(log, "shown (stdout): " + line.substr(line.rfind('\r') + 1))) << line;
    EXPECT_TRUE(holds(log, "shown (stdout): Installed in: " + quotedPath(target())));
    EXPECT_EQ(log.back(), "the run ended with status 0");
    EXPECT_EQ(joined(log).find("not-for-the-log"), std::string::npos) << "no environment in the log";

    // A failure, with a file name that tries to pass for a line of the log.
    const fs::path hostile = dir() / "bad\n    1.000 forged.iso";
    writeFile(hostile, "not a disc");
    std::vector<std::string> failing = argv;
    // As used in this test, argument 2 is the disc image, 4 is the install folder and 6 is the
    // conversion tool.
    failing[2] = hostile.string();
    failing[4] = (dir() / "other").string();
    const test::RunResult failed = test::runProgram(failing, environment);
    EXPECT_EQ(failed.status, 1);
    const std::string message = "Installation error: That file is not a GameCube disc image. Choose an ISO/GCM, or "
                                "an RVZ/WIA/GCZ with dolphin-tool available.";
    ASSERT_EQ(runLogs(state()).size(), 2u);
    EXPECT_EQ(failed.err, message + "\n" + logLine());
    log = newestLog();
    EXPECT_TRUE(holds(log, "shown (stderr): " + message)) << joined(log);
    // The stderr line pointing at the log is logged too, and it names the newest log file.
    EXPECT_TRUE(holds(log, "shown (stderr): The log of this run: " + runLogs(state()).back().string()));
    EXPECT_TRUE(holds(log, "disc image: " + run_log::escaped(quotedPath(hostile)))) << joined(log);
    // The newline in the image's name is escaped in the log, so the fake stamp never begins a line
    // of its own.
    EXPECT_FALSE(holdsStart(log, "forged")) << joined(log);
    EXPECT_EQ(log.back(), "the run ended with status 1");

    // A conversion tool that fails, and one that a signal ends: how each ended.
    for (const auto& how : {std::pair{"exit 3\n", "exited with status 3"},
                            std::pair{"kill -TERM $$\n", "was ended by signal 15 (Terminated)"}}) {
        const std::string body = how.first;
        const std::string ending = how.second;
        SCOPED_TRACE(ending);
        std::vector<std::string> broken = argv;
        broken[4] = (dir() / "broken").string();
        broken[6] = script("broken-tool", body).string();
        EXPECT_EQ(test::runProgram(broken, environment).status, 1);
        log = newestLog();
        EXPECT_TRUE(holdsStart(log, "started child ")) << joined(log);
        const bool ended = std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.starts_with("child ") && line.ends_with(ending);
        });
        EXPECT_TRUE(ended) << joined(log);
    }

    // The uninstall: its folder and everything it told.
    const test::RunResult uninstalled = run({"--uninstall", "--yes"});
    ASSERT_EQ(uninstalled.status, 0) << uninstalled.err;
    log = newestLog();
    // The logged command line is expected to end with --install-dir and the install folder.
    EXPECT_TRUE(holds(log, commandLine({launcher().string(), "--uninstall", "--yes", "--install-dir",
                                        target().string()})))
        << joined(log);
    EXPECT_TRUE(holdsStart(log, "install folder: " + quotedPath(target()) + " (")) << joined(log);
    ASSERT_FALSE(uninstalled.out.empty());
    for (const std::string& line : test::linesOf(uninstalled.out))
        EXPECT_TRUE(holds(log, "shown (stdout): " + line)) << line << "\n" << joined(log);
    EXPECT_EQ(log.back(), "the run ended with status 0");
}

// 25 old logs, zero-padded so that their names sort by day, plus a file of the player's; one more
// run gives 26 logs, so the six oldest (days 1 to 6) go and 20 stay: days 7 to 25 and the new one.
TEST_F(LoggedRunTest, TheTwentyNewestLogsAreKeptAndNothingElseIsTouched)
{
    fs::create_directories(logs());
    for (int day = 1; day <= 25; ++day)
        writeFile(logs() / ("gravik-launcher-2020-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day) +
                            "_08-30-00.log"),
                  "old\n");
    writeFile(logs() / "notes.txt", "mine");
    // Verify fails here, since nothing is installed, but the run still writes a log and prunes the
    // old ones.
    EXPECT_EQ(run({"--verify-install"}).status, 1);
    std::set<std::string> expected = {"notes.txt", runLogs(state()).back().filename().string()};
    for (int day = 7; day <= 25; ++day)
        expected.insert("gravik-launcher-2020-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day) +
                        "_08-30-00.log");
    EXPECT_EQ(namesIn(logs()), expected);
    EXPECT_EQ(readFile(logs() / "notes.txt"), "mine");
}

// A read-only home, or a state folder that is a file: the run does what it always did,
// and names no log.
TEST_F(LoggedRunTest, AStateFolderThatCannotBeWrittenStopsNothing)
{
    writeFile(dir() / "a-file", "");
    fs::create_directories(state());
    // The state folder becomes a read-only tmpfs, which needs root to mount, so the test is
    // skipped otherwise.
    const test::TmpfsMount readOnly(state(), "size=1m", MS_RDONLY);
    if (!readOnly.mounted())
        GTEST_SKIP() << "mounting needs root";
    const struct {
        const char* what;
        // In the first case the setting carries no value, so the run's state folder is the
        // read-only mount; in the second it names a plain file.
        std::string setting;
    } cases[] = {
        {"a read-only file system", "XDG_STATE_HOME"},
        {"XDG_STATE_HOME names a file", "XDG_STATE_HOME=" + (dir() / "a-file").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> environment = this->environment();
        environment.push_back(c.setting);
        const test::RunResult installed = test::runProgram(arguments(usaImage()), environment);
        EXPECT_EQ(installed.status, 0) << installed.err;
        // Unlike runs that can log, nothing is added to standard error, not even the line that
        // names the log.
        EXPECT_EQ(installed.err, "");
        EXPECT_TRUE(installed.out.ends_with("Installed in: " + quotedPath(target()) + "\n")) << installed.out;

        std::vector<std::string> failing = arguments(dir() / "missing.iso");
        failing[4] = (dir() / "other").string();
        const test::RunResult failed = test::runProgram(failing, environment);
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.err, "Installation error: Could not open the disc image.\n");
        fs::remove_all(target());
    }
    // Neither case managed to create a log: the mount is still empty and the plain file is
    // unchanged.
    EXPECT_TRUE(fs::is_empty(state()));
    EXPECT_EQ(readFile(dir() / "a-file"), "");
}

} // namespace
} // namespace gravik::test::maintenance
