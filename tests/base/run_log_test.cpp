/*
 * Tests the per-run log: how control characters are escaped, the stamped line format and file
 * mode, pruning of old logs, runs and threads writing at the same time, folders that cannot take a
 * log, and a full disk. run_log opens once per process, so each case that opens it does so in a
 * forked child through inChild, and the parent then reads back what the child left in the folder.
 * namesIn and onlyLog read that folder, and STAMPED is the shape every written line must have.
 * Cases that need a bind or tmpfs mount skip when the mount fails.
 */
#include "base/run_log.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace gravik {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using namespace std::string_literals;

// The log opens once per run, so each case runs in a child process of its own: true
// when `work` returned true there.
bool inChild(const std::function<bool()>& work)
{
    // The child runs work and leaves through _exit, so it skips the parent's exit handlers and
    // static destructors, gtest's among them. Its exit status carries the result: 0 when work
    // returned true.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(work() ? 0 : 1);
    int status = 0;
    // False when fork failed (pid is -1), when waitpid failed, or when the child was killed by a
    // signal. True only for a normal exit with status 0.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Holds the bare names of the folder's direct entries, folders and links included, sorted by the
// set. The iteration does not recurse.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The one log in a folder that held none before.
fs::path onlyLog(const fs::path& folder)
{
    // Stays empty when no entry has the .log extension. A second .log entry fails the test, and
    // the last one seen is returned.
    fs::path found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".log") {
            EXPECT_TRUE(found.empty()) << "two logs: " << found << " and " << entry.path();
            found = entry.path();
        }
    }
    return found;
}

// Matches optional leading spaces, then seconds with exactly three decimals, then one space and
// the message.
const std::regex STAMPED(R"( *\d+\.\d{3} .*)");

TEST(RunLogText, ControlCharactersCannotMakeALineOfTheirOwn)
{
    const struct {
        std::string text;
        std::string logged;
    } cases[] = {
        {"plain text, é and 日本", "plain text, é and 日本"},
        {"two\nlines", "two\\nlines"},
        {"a\r\tb", "a\\r\\tb"},
        {"nul\0, escape \x1b[2J, delete \x7f"s, "nul\\x00, escape \\x1b[2J, delete \\x7f"},
        {"C1: \xc2\x85 and \xc2\x9b", "C1: \\u0085 and \\u009b"},
        {"not C1: \xc2\xa0", "not C1: \xc2\xa0"},
        {"a backslash \\n stays apart from a line feed", "a backslash \\\\n stays apart from a line feed"},
        {"cut \xc2", "cut \xc2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        EXPECT_EQ(run_log::escaped(c.text), c.logged);
    }
}

class RunLogTest : public test::TempFolderTest {
protected:
    // The folder is not created here. The first test relies on open creating state/logs itself,
    // and the other tests create it when they need it.
    fs::path logs() const { return dir() / "state" / "logs"; }
};

TEST_F(RunLogTest, EachLineHasItsTimeAndTheFailureLineNamesTheFile)
{
    // In the child, the test writes one plain line and one shown message that contains a line
    // feed. It then checks path, pathLine and withPathLine against each other: withPathLine
    // appends a blank line and then the path line.
    ASSERT_TRUE(inChild([&] {
        run_log::open(logs());
        run_log::line("first");
        run_log::shown("stderr", "Installation error: bad\nforged line");
        const std::string where = "The log of this run: " + run_log::path().string();
        return run_log::path().parent_path() == logs() && run_log::pathLine() == where &&
               run_log::withPathLine("Oops.") == "Oops.\n\n" + where;
    }));
    const fs::path log = onlyLog(logs());
    const std::vector<std::string> lines = test::linesOf(readFile(log));
    // Exactly two lines proves that the line feed inside the shown message was escaped, not
    // written raw as a third line.
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, STAMPED)) << line;
    EXPECT_TRUE(lines[0].ends_with(" first"));
    EXPECT_TRUE(lines[1].ends_with(" shown (stderr): Installation error: bad\\nforged line"));
    // The name carries the start time to the second, plus an optional -N number after it.
    EXPECT_TRUE(std::regex_match(log.filename().string(),
                                 std::regex(R"(gravik-launcher-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(-\d+)?\.log)")));
    struct stat status {};
    ASSERT_EQ(::stat(log.c_str(), &status), 0);
    // The mask 0777 drops the file type bits, so only owner read and write (0600) may remain.
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the log names the player's folders";
}

TEST_F(RunLogTest, KeepsTheNewestLogsAndTouchesNothingElse)
{
    fs::create_directories(logs());
    // Days 1 to 20, then five runs in one second of day 21: numbered 2, 3, 9 and 10
    // after the first, which orders them by number and not by text.
    std::vector<std::string> old;
    // There are 25 old logs in all: days 1 to 20, plus five runs in the same second of day 21 with
    // the suffixes none, -2, -3, -9 and -10.
    for (int day = 1; day <= 20; ++day)
        old.push_back("gravik-launcher-2021-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) +
                      "_12-00-00.log");
    for (const char* suffix : {"", "-2", "-3", "-9", "-10"})
        old.push_back(std::string("gravik-launcher-2021-01-21_12-00-00") + suffix + ".log");
    for (const std::string& name : old)
        writeFile(logs() / name, "old\n");
    // Not ours, or not a file: a note, a copy, a number that no run gives, a folder, a
    // link to a file elsewhere.
    const std::set<std::string> others = {"notes.txt", "gravik-launcher-2000-01-01_00-00-00.log.old",
                                          "gravik-launcher-2000-01-01_00-00-00-0.log",
                                          "gravik-launcher-2000-01-02_00-00-00.log",
                                          "gravik-launcher-2000-01-03_00-00-00.log"};
    // None of these may be deleted: a wrong extension, a -0 suffix, a folder and a symlink with
    // log names. The link's target outside the folder must also survive.
    writeFile(logs() / "notes.txt", "mine");
    writeFile(logs() / "gravik-launcher-2000-01-01_00-00-00.log.old", "mine");
    writeFile(logs() / "gravik-launcher-2000-01-01_00-00-00-0.log", "mine");
    fs::create_directories(logs() / "gravik-launcher-2000-01-02_00-00-00.log");
    writeFile(dir() / "elsewhere", "mine");
    fs::create_symlink(dir() / "elsewhere", logs() / "gravik-launcher-2000-01-03_00-00-00.log");

    ASSERT_TRUE(inChild([&] {
        run_log::open(logs());
        // Opening alone prunes, so the child writes no line.
        return !run_log::path().empty();
    }));

    std::set<std::string> expected = others;
    // The 19 newest old ones, and this run's.
    expected.insert(old.begin() + 6, old.end());
    std::set<std::string> names = namesIn(logs());
    std::string own;
    // This run's log is the only name that is neither in others nor in old.
    for (const std::string& name : names)
        if (!others.contains(name) && std::find(old.begin(), old.end(), name) == old.end())
            own = name;
    ASSERT_FALSE(own.empty());
    expected.insert(own);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(expected.size() - others.size(), run_log::LOGS_KEPT);
    EXPECT_EQ(readFile(dir() / "elsewhere"), "mine");
    EXPECT_EQ(readFile(logs() / "notes.txt"), "mine");
}

TEST_F(RunLogTest, RunsStartedTogetherEachWriteTheirOwnLog)
{
    constexpr int RUNS = 8;
    std::vector<pid_t> children;
    // Eight children fork back to back, and each opens a log in the same folder, likely within the
    // same second. A child exits 1 when it got no path.
    for (int i = 0; i < RUNS; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            run_log::open(logs());
            run_log::line("run " + std::to_string(i));
            ::_exit(run_log::path().empty() ? 1 : 0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> runs;
    for (const auto& entry : fs::directory_iterator(logs())) {
        const std::vector<std::string> lines = test::linesOf(readFile(entry.path()));
        ASSERT_EQ(lines.size(), 1u) << entry.path();
        // Each file must hold exactly one line, and its " run N" tail says which child wrote it.
        // Eight distinct tails mean no two children shared or overwrote a file.
        runs.insert(lines[0].substr(lines[0].find(" run ")));
    }
    EXPECT_EQ(runs.size(), static_cast<std::size_t>(RUNS));
}

TEST_F(RunLogTest, LinesFromManyThreadsStayWhole)
{
    constexpr int THREADS = 8;
    constexpr int LINES = 300;
    ASSERT_TRUE(inChild([&] {
        run_log::open(logs());
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < LINES; ++i)
                    run_log::line("thread " + std::to_string(t) + " line " + std::to_string(i) + "\nend");
            });
        for (auto& thread : threads)
            thread.join();
        return true;
    }));
    const std::vector<std::string> lines = test::linesOf(readFile(onlyLog(logs())));
    // 8 × 300 gives 2400 lines, so none were lost. The regex below shows none were split or
    // interleaved.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(THREADS * LINES));
    const std::regex whole(R"( *\d+\.\d{3} thread (\d) line (\d+)\\nend)");
    std::set<std::string> seen;
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        seen.insert(match[1].str() + "/" + match[2].str());
    }
    // The set is as large as the line count, so no line was written twice.
    EXPECT_EQ(seen.size(), lines.size());
}

// A player's state folder that cannot take the log: the run goes on without one, and
// names none.
TEST_F(RunLogTest, WithoutAFolderToWriteInThereIsNoLog)
{
    // Each call runs in a fresh child. No log means an empty path and an empty pathLine, and
    // withPathLine returns its text unchanged, while line and shown still return.
    const auto noLog = [](const fs::path& folder) {
        return inChild([&] {
            run_log::open(folder);
            run_log::line("nowhere");
            run_log::shown("stderr", "nowhere");
            return run_log::path().empty() && run_log::pathLine().empty() && run_log::withPathLine("Oops.") == "Oops.";
        });
    };
    writeFile(dir() / "file", "a file");
    // A regular file in place of the folder, a folder below a file, and an empty path must each
    // give no log. The file keeps its content.
    EXPECT_TRUE(noLog(dir() / "file"));
    EXPECT_TRUE(noLog(dir() / "file" / "logs"));
    EXPECT_TRUE(noLog({}));
    EXPECT_EQ(readFile(dir() / "file"), "a file");

    // A link in place of the folder leads nowhere the log goes.
    fs::create_directories(dir() / "real");
    fs::create_directories(dir() / "state");
    // logs() is a symlink to real here. open must not write through it, so real stays empty.
    fs::create_symlink(dir() / "real", logs());
    EXPECT_TRUE(noLog(logs()));
    EXPECT_TRUE(fs::is_empty(dir() / "real"));

    fs::create_directories(dir() / "readonly");
    // This is a read-only tmpfs: the parent folder exists, but nothing can be created in it.
    const test::TmpfsMount readOnly(dir() / "readonly", "size=1m", MS_RDONLY);
    if (!readOnly.mounted())
        GTEST_SKIP() << "mounting needs root";
    EXPECT_TRUE(noLog(dir() / "readonly" / "logs"));
}

TEST_F(RunLogTest, AFullDiskKeepsTheWholeLinesWrittenBeforeIt)
{
    fs::create_directories(logs());
    // The tmpfs at the log folder holds 16 KiB. 1000 lines of over 100 bytes each fill it long
    // before the loop ends.
    const test::TmpfsMount small(logs(), "size=16k");
    if (!small.mounted())
        GTEST_SKIP() << "mounting needs root";
    ASSERT_TRUE(inChild([&] {
        run_log::open(logs());
        for (int i = 0; i < 1000; ++i)
            run_log::line("line " + std::to_string(i) + " " + std::string(97, 'x'));
        // Still named: what it holds is worth showing.
        return !run_log::path().empty();
    }));
    // The kept text ends in a line feed, and its lines run 0, 1, 2… in order. So writing stopped
    // at a line boundary, with no partial line at the end.
    const std::string text = readFile(onlyLog(logs()));
    ASSERT_FALSE(text.empty());
    EXPECT_LE(text.size(), 16u * 1024);
    EXPECT_TRUE(text.ends_with('\n'));
    const std::vector<std::string> lines = test::linesOf(text);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].ends_with(" line " + std::to_string(i) + " " + std::string(97, 'x'))) << lines[i];
}

} // namespace
} // namespace gravik
