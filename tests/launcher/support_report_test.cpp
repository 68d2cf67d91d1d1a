// --support-report through the real launcher: what the archive holds, read back with
// the real tar and gzip, how it stays small, and how it is written.

#include "launcher/support_report.h"
#include "tests/launcher/maintenance_fixture.h"
#include "tests/support/xvfb.h"

#include <sys/stat.h>

#include <random>
#include <regex>
#include <sstream>

namespace gravik {
namespace {

using namespace test::maintenance;

// Every archive begins with these members in this order, and logs/... members follow them.
const std::vector<std::string> FIXED_MEMBERS = {"version.txt", "where.txt", "verify-install.txt", "last-image.txt",
                                                "system.txt"};

class SupportReportTest : public MaintenanceTest {
protected:
    fs::path home() const { return dir() / "home"; }
    fs::path logs() const { return home() / ".local" / "state" / "gravik-launcher" / "logs"; }
    fs::path report() const { return dir() / "reports" / "report.tar.gz"; }

    // The logs folder and the report's folder exist before any test writes into them.
    void SetUp() override
    {
        MaintenanceTest::SetUp();
        fs::create_directories(logs());
        fs::create_directories(report().parent_path());
    }

    // A log dated `age` seconds back, so that the newest is told by its time.
    void writeLog(const std::string& name, const std::string& text, int age)
    {
        writeFile(logs() / name, text);
        // The modification time is set `age` seconds in the past, so a larger age means an older
        // log.
        fs::last_write_time(logs() / name, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    }

    static std::vector<std::string> listing(const fs::path& archive)
    {
        // The real tar lists the archive, one name per line. EXPECT is used because the helper
        // returns a value, which an ASSERT macro cannot do.
        const test::RunResult listed = test::runProgram({"/usr/bin/tar", "-tzf", archive.string()});
        EXPECT_EQ(listed.status, 0) << listed.err;
        std::vector<std::string> names;
        std::istringstream lines(listed.out);
        for (std::string line; std::getline(lines, line);)
            names.push_back(line);
        return names;
    }

    static std::string unpacked(const fs::path& archive)
    {
        // gzip -dc gives the whole tar stream, headers included, so a single search covers every
        // member's name and text.
        const test::RunResult gunzipped = test::runProgram({"/usr/bin/gzip", "-dc", archive.string()});
        EXPECT_EQ(gunzipped.status, 0) << gunzipped.err;
        return gunzipped.out;
    }

    static std::string member(const fs::path& archive, const std::string& name)
    {
        // tar -xzOf writes only the named member to stdout.
        const test::RunResult extracted = test::runProgram({"/usr/bin/tar", "-xzOf", archive.string(), name});
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        return extracted.out;
    }

    static std::vector<std::string> withLogs(const std::vector<std::string>& logNames)
    {
        // The expected listing is the fixed members first, then each given log under logs/ in the
        // given order.
        std::vector<std::string> names = FIXED_MEMBERS;
        for (const std::string& name : logNames)
            names.push_back("logs/" + name);
        return names;
    }
};

TEST_F(SupportReportTest, HoldsExactlyTheNamedMembersWithTheHomeFolderAsATilde)
{
    install(usaImage());
    // The install's own log is the newest.
    const std::vector<fs::path> installLogs = test::runLogs(home() / ".local" / "state");
    ASSERT_EQ(installLogs.size(), 1u);
    const std::string installLog = installLogs.front().filename().string();
    const std::string homePath = home().string();
    // The home path appears both alone and inside longer paths. The report must show it as "~",
    // for example "HOME ~/Downloads/mobrik.iso".
    writeLog("2026-12-16-101500.log", "0.000 Install folder: " + target().string() + "\n0.002 HOME " + homePath +
                                          "/Downloads/mobrik.iso\n",
             300);
    writeLog("2026-12-17-093000.log", "0.000 Run from " + homePath + "\n", 200);
    writeLog("2026-12-18-080000.log", "0.000 newest, in " + homePath + "/x\n", 100);

    const test::RunResult made = run({"--support-report", report().string()});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    // Logs are listed newest first by modification time: the install's log, then the three others
    // by decreasing recency.
    EXPECT_EQ(listing(report()),
              withLogs({installLog, "2026-12-18-080000.log", "2026-12-17-093000.log", "2026-12-16-101500.log"}));

    const std::string text = unpacked(report());
    // The check searches the whole uncompressed stream, so no member or header may hold the home
    // path.
    EXPECT_EQ(text.find(homePath), std::string::npos) << "the home folder's path is in the report";
    EXPECT_NE(member(report(), "logs/2026-12-16-101500.log").find("HOME ~/Downloads/mobrik.iso\n"), std::string::npos);
    EXPECT_EQ(member(report(), "version.txt"), test::runProgram({launcher().string(), "--version"}).out);
    // The verify text names the count of listed game files and the quoted assets folder.
    EXPECT_EQ(member(report(), "verify-install.txt"),
              "All " + std::to_string(listed().size()) + " game files are intact in \"" + assets().string() + "\".\n");
    EXPECT_NE(member(report(), "where.txt").find("Install folder: \"" + target().string() + "\" (a complete"),
              std::string::npos);
    const std::string size = std::to_string(fs::file_size(usaImage()));
    EXPECT_NE(member(report(), "last-image.txt").find("verdict: Mobrik USA Rev. 1\n"), std::string::npos);
    EXPECT_NE(member(report(), "last-image.txt").find("disc-size: " + size + "\n"), std::string::npos);
    const std::string system = member(report(), "system.txt");
    // Each fact must appear somewhere in system.txt as a substring. The test environment provides
    // no dialog programs, no terminals and no dolphin-tool.
    for (const char* fact : {"os-release:", "Kernel: Linux", "glibc: ", "CPU: ", "SHA-256 form: ", "Memory: ",
                             "Desktop: ", "Session type: ", "Display server: ", "SDL video driver: ",
                             "Dialog programs: zenity not found, kdialog not found", "Terminal emulators: none found",
                             "dolphin-tool: none found", "Install folder: \"", "Temporary folder: \""})
        EXPECT_NE(system.find(fact), std::string::npos) << fact << " in\n" << system;

    // The archive's path, then three lines of what it holds.
    std::istringstream lines(made.out);
    std::vector<std::string> printed;
    for (std::string line; std::getline(lines, line);)
        printed.push_back(line);
    // stdout has exactly four lines: the archive line and three summary lines.
    ASSERT_EQ(printed.size(), 4u) << made.out;
    // The size is printed in kB as digits and dots, so only its form is checked.
    EXPECT_TRUE(std::regex_match(printed[0], std::regex("Support report: \"" + report().string() +
                                                        "\" \\([0-9.]+ kB\\)")))
        << printed[0];
    EXPECT_EQ(printed[1], "  Logs: the 4 newest of 4");
    EXPECT_EQ(printed[2], "  Last disc image: Mobrik USA Rev. 1, " + size + " bytes");
    EXPECT_EQ(printed[3].substr(0, 8), "  Also: ");
}

TEST_F(SupportReportTest, TheLastImageIsRecordedAlsoWhenTheInstallRefusedIt)
{
    const fs::path notes = dir() / "notes.iso";
    // 5000 'n' bytes are not a disc image, so the install refuses the file. Its details are still
    // recorded for the report.
    writeFile(notes, std::string(5000, 'n'));
    const test::RunResult refused = test::runProgram(arguments(notes), environment());
    ASSERT_EQ(refused.status, 1) << refused.out << refused.err;

    const test::RunResult made = run({"--support-report", report().string()});
    ASSERT_EQ(made.status, 0) << made.err;
    // The "stopped:" value is the first line of the refused run's stderr with its first 20
    // characters skipped.
    EXPECT_EQ(member(report(), "last-image.txt"),
              "The disc image of the last install attempt (its verdict and size; none of its bytes):\n"
              "image: " + notes.string() + "\nformat: plain image\nfile-size: 5000\n"
              "verdict: not a GameCube disc image\nstopped: " + refused.err.substr(20, refused.err.find('\n') - 20) +
                  "\n");
    EXPECT_NE(made.out.find("  Last disc image: not a GameCube disc image, a file of 5000 bytes; the install stopped "
                            "at it\n"),
              std::string::npos)
        << made.out;
}

TEST_F(SupportReportTest, StaysUnderOneMebibyteWithTwentyLongLogs)
{
    // Hexadecimal noise compresses to about half: the twenty logs cannot all fit.
    std::mt19937_64 random(29);
    std::vector<std::string> names;
    std::string newest;
    for (int i = 0; i < 20; ++i) {
        std::string text;
        while (text.size() < 400'000) {
            char line[40];
            // Each line is a running number and 16 hex digits. About 400 kB per log over 20 logs
            // gives some 8 MB, far above SUPPORT_REPORT_MAX once compressed.
            std::snprintf(line, sizeof line, "%08.3f step %016llx\n", i + text.size() / 1e6,
                          static_cast<unsigned long long>(random()));
            text += line;
        }
        text += "the end of log " + std::to_string(i) + "\n";
        const std::string name = "2026-12-" + std::to_string(10 + i) + "-120000.log";
        // The age is 1000 - i, so log 19 is the newest. Inserting at the front keeps names ordered
        // newest first.
        writeLog(name, text, 1000 - i);
        names.insert(names.begin(), name);
        // When the loop ends, this holds log 19, the newest.
        newest = text;
    }

    const test::RunResult made = run({"--support-report", report().string()});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_LE(fs::file_size(report()), SUPPORT_REPORT_MAX);
    const std::vector<std::string> listed = listing(report());
    // The limit must let more than one log in, but not all twenty.
    ASSERT_GT(listed.size(), FIXED_MEMBERS.size() + 1) << "hardly any log made it in";
    ASSERT_LT(listed.size(), FIXED_MEMBERS.size() + names.size());
    // The newest ones, in order: the oldest are the ones left out.
    names.resize(listed.size() - FIXED_MEMBERS.size());
    EXPECT_EQ(listed, withLogs(names));
    EXPECT_EQ(member(report(), "logs/" + names.front()), newest) << "the newest log is whole";
    EXPECT_NE(made.out.find("  Logs: the " + std::to_string(names.size()) + " newest of 20"), std::string::npos)
        << made.out;

    // One log larger than the whole report keeps its end, where a failure is.
    fs::remove_all(logs());
    fs::create_directories(logs());
    std::string huge;
    // About 3 MB of random hex, 33 bytes per line, which is larger than the whole report may be.
    while (huge.size() < 3'000'000) {
        char line[40];
        std::snprintf(line, sizeof line, "%016llx%016llx\n", static_cast<unsigned long long>(random()),
                      static_cast<unsigned long long>(random()));
        huge += line;
    }
    writeLog("huge.log", huge + "Installation error: the last line\n", 10);
    const test::RunResult cut = run({"--support-report", report().string()});
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_LE(fs::file_size(report()), SUPPORT_REPORT_MAX);
    const std::string kept = member(report(), "logs/huge.log");
    // The shortened log starts with a marker and keeps its last line, where the error is.
    EXPECT_TRUE(kept.starts_with("[the first ")) << kept.substr(0, 80);
    EXPECT_TRUE(kept.ends_with("Installation error: the last line\n"));
    EXPECT_NE(cut.out.find("  Logs: the 1 newest of 1, 1 of them shortened to fit"), std::string::npos) << cut.out;
}

TEST_F(SupportReportTest, HostileLogNamesAndRecordsNeitherBreakItNorLeakFiles)
{
    const fs::path secret = home() / "private.txt";
    writeFile(secret, "verdict=SECRET-TEXT\n");
    const fs::path state = logs().parent_path();
    // The newline, the escape and the '[' are each expected to become '_', which gives
    // "a_b__31m.log".
    writeLog(std::string("a\nb\x1b[31m.log"), "control characters in the name\n", 50);
    // The 200-character name is expected as 86 'x' characters with no ".log".
    writeLog(std::string(200, 'x') + ".log", "a name too long for a ustar header\n", 40);
    writeLog(".hidden.log", "a hidden name\n", 30);
    // ".hidden.log" is made safe as "_.hidden.log", which clashes with this real file. One of the
    // two therefore gets a "-2" suffix.
    writeLog("_.hidden.log", "the same name once made safe\n", 20);
    // The link, the fifo and the folder are all named ".log" but must not appear in the listing.
    // The secret behind the link must not reach the archive.
    fs::create_symlink(secret, logs() / "link.log");
    ASSERT_EQ(::mkfifo((logs() / "fifo.log").c_str(), 0600), 0);
    fs::create_directories(logs() / "folder.log");

    const struct {
        const char* what;
        std::function<void()> plant;
        std::string expected; // in last-image.txt
    } records[] = {
        {"a link to another file", [&] { fs::create_symlink(secret, state / "last-image"); },
         "The disc image of the last install attempt: unreadable (not a plain file)\n"},
        {"control characters and a long value",
         [&] { writeFile(state / "last-image", "verdict=\x1b[2J" + std::string(1000, 'A') + "\nbogus=1\n"); },
         "The disc image of the last install attempt (its verdict and size; none of its bytes):\nverdict: \\x1b[2J" +
             std::string(296, 'A') + "\n"},
        {"far too large", [&] { writeFile(state / "last-image", "verdict=x\n" + std::string(100'000, 'x')); },
         "The disc image of the last install attempt: unreadable (not a record of a disc image)\n"},
        {"a folder", [&] { fs::create_directories(state / "last-image"); },
         "The disc image of the last install attempt: unreadable (not a plain file)\n"},
        {"no verdict", [&] { writeFile(state / "last-image", "image=/x.iso\n"); },
         "The disc image of the last install attempt: unreadable (not a record of a disc image)\n"},
    };
    for (const auto& r : records) {
        SCOPED_TRACE(r.what);
        // The previous case's record, whether file, link or folder, is removed first.
        fs::remove_all(state / "last-image");
        r.plant();
        const test::RunResult made = run({"--support-report", report().string()});
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        std::vector<std::string> listed = listing(report());
        ASSERT_GE(listed.size(), FIXED_MEMBERS.size());
        // The first five members must be the fixed ones. The log members are sorted because only
        // which names appear is checked here.
        EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 5), FIXED_MEMBERS);
        std::sort(listed.begin() + 5, listed.end());
        EXPECT_EQ(std::vector<std::string>(listed.begin() + 5, listed.end()),
                  (std::vector<std::string>{"logs/_.hidden.log", "logs/_.hidden.log-2", "logs/a_b__31m.log",
                                            "logs/" + std::string(86, 'x')}));
        EXPECT_EQ(unpacked(report()).find("SECRET-TEXT"), std::string::npos);
        EXPECT_EQ(member(report(), "last-image.txt"), r.expected);
        // stdout must hold no escape or bell character.
        EXPECT_EQ(made.out.find_first_of("\x1b\a"), std::string::npos) << made.out;
        EXPECT_EQ(made.out.find("SECRET-TEXT"), std::string::npos) << made.out;
    }
}

TEST_F(SupportReportTest, IsWrittenWholeUnderItsNameOrNotAtAll)
{
    // Replaced whole, with nothing left beside it.
    writeFile(report(), "an older report");
    // The older file is replaced. The folder then holds only report.tar.gz, so no temporary file
    // remains beside it.
    const test::RunResult made = run({"--support-report", report().string()});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(listing(report()), FIXED_MEMBERS);
    EXPECT_EQ(namesIn(report().parent_path()), std::set<std::string>{"report.tar.gz"});

    // A write that fails half way (the file size limit, without its signal) leaves the
    // older one as it was, and no part of the new one.
    writeFile(report(), "an older report");
    // The shell ignores SIGXFSZ and caps file size with ulimit -f 1, so the oversized write fails
    // with an error instead of killing the launcher. Then exec "$0" "$@" runs the launcher with
    // the arguments that follow.
    std::vector<std::string> limited = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"",
                                        launcher().string(), "--support-report", report().string(),
                                        "--install-dir", target().string()};
    const test::RunResult failed = test::runProgram(limited, environment());
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(failed.err.starts_with("Could not write the support report \"" + report().string() + "\": "))
        << failed.err;
    EXPECT_EQ(failed.out, "");
    // The older report is unchanged and no partial file is left in the folder.
    EXPECT_EQ(readFile(report()), "an older report");
    EXPECT_EQ(namesIn(report().parent_path()), std::set<std::string>{"report.tar.gz"});

    // Stopped by a signal while it gathers (here: a dolphin-tool that never answers
    // --version), nothing is written.
    const fs::path started = dir() / "tool-started";
    writeFile(dir() / "bin" / "dolphin-tool",
              "#!/bin/sh\n/usr/bin/touch '" + started.string() + "'\nexec /bin/sleep 30\n");
    fs::permissions(dir() / "bin" / "dolphin-tool", fs::perms::owner_all);
    test::BackgroundProgram stopped;
    std::string error;
    ASSERT_TRUE(stopped.start({launcher().string(), "--support-report", report().string(), "--install-dir",
                               target().string()},
                              environment(), dir(), false, error))
        << error;
    ASSERT_TRUE(test::waitFor([&] { return fs::exists(started); }, 20s)) << stopped.err();
    ::kill(stopped.pid(), SIGTERM);
    // A process ended by SIGTERM reports 128 plus the signal number.
    EXPECT_EQ(stopped.wait(20s), 128 + SIGTERM);
    EXPECT_EQ(stopped.err(), "The support report was interrupted; nothing was written.\n");
    EXPECT_EQ(readFile(report()), "an older report");
    EXPECT_EQ(namesIn(report().parent_path()), std::set<std::string>{"report.tar.gz"});
    fs::remove(dir() / "bin" / "dolphin-tool");

    // Without a FILE (the option that follows is none), the current folder under a
    // dated name; a folder given as FILE gets the same name inside it.
    const fs::path here = dir() / "here";
    fs::create_directories(here);
    // The run uses `here` as its working folder. Because --install-dir follows --support-report
    // directly, no FILE is given.
    const test::RunResult dated = test::runProgram(
        {launcher().string(), "--support-report", "--install-dir", target().string()}, environment(), here);
    ASSERT_EQ(dated.status, 0) << dated.err;
    const test::RunResult inFolder = run({"--support-report", report().parent_path().string()});
    ASSERT_EQ(inFolder.status, 0) << inFolder.err;
    // Each folder gains exactly one dated report beside report.tar.gz, holding only the fixed
    // members.
    for (const fs::path& folder : {here, report().parent_path()}) {
        std::set<std::string> names = namesIn(folder);
        names.erase("report.tar.gz");
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(std::regex_match(*names.begin(),
                                     std::regex(R"(gravik-support-20[0-9]{2}-[01][0-9]-[0-3][0-9]-[0-9]{6}\.tar\.gz)")))
            << *names.begin();
        EXPECT_EQ(listing(folder / *names.begin()), FIXED_MEMBERS);
    }
}

} // namespace
} // namespace gravik
