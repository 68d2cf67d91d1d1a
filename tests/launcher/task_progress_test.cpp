// --verify-install, --repair and --check-image at work: on a real pseudo-terminal
// their line carries the time left and names a drive that stopped answering; to a
// pipe they write exactly what they always wrote.

#include "tests/launcher/maintenance_fixture.h"
#include "tests/support/terminal_session.h"
#include "tests/support/slow_drive.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <regex>
#include <thread>

namespace gravik {
namespace {

using namespace test::maintenance;

class TaskProgressTest : public MaintenanceTest {
protected:
    // The big sample installed into a folder of the slow drive, with nothing of it
    // left in the page cache; false (and the test skipped) where no slow drive can be
    // made here.
    bool installOnSlowDrive(test::SlowDrive& drive, fs::path& folder)
    {
        std::string error;
        if (!drive.start(dir(), 256ull << 20, error)) {
            m_skipped = error;
            return false;
        }
        folder = drive.mountPoint() / "mobrik";
        const test::RunResult installed = test::runProgram(
            {launcher().string(), "--rom", bigImage().string(), "--install-dir", folder.string(), "--skip-verify",
             "--extract-only"},
            environment());
        EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
        EXPECT_TRUE(drive.remount(error)) << error;
        return installed.status == 0;
    }

    std::string m_skipped;
};

// The check of a large file on a drive that reads 2 MiB a second: the time left comes
// after the first seconds; the drive then stops answering, and the line says so while
// the launcher waits in its read; once the drive answers again the check ends.
TEST_F(TaskProgressTest, OnATerminalTheCheckShowsTheTimeLeftThenNamesAStalledDrive)
{
    test::SlowDrive drive;
    fs::path folder;
    if (!installOnSlowDrive(drive, folder)) {
        if (!m_skipped.empty())
            GTEST_SKIP() << m_skipped;
        return;
    }
    std::string error;
    ASSERT_TRUE(drive.limitReads(2ull << 20, error)) << error;

    test::TerminalSession run(drive.throttled({launcher().string(), "--verify-install", "--install-dir", folder.string()}),
                    environment());
    ASSERT_TRUE(run.started());
    const std::string line = R"(\rChecking the game files\.\.\. [0-9]+%)";
    EXPECT_TRUE(run.waitFor(std::regex(line + "\x1b\\[K"), 20s)) << run.screen();
    EXPECT_TRUE(run.waitFor(std::regex(line + "  About [0-9]+ (seconds|minutes?) left\x1b\\[K"), 20s)) << run.screen();

    ASSERT_TRUE(drive.limitReads(1, error)) << error;
    EXPECT_TRUE(run.waitFor(std::regex(line + "  Waiting for the drive: nothing read for 1[0-9] s\x1b\\[K"), 40s))
        << run.screen();
    ASSERT_TRUE(drive.limitReads(0, error)) << error;

    EXPECT_EQ(run.finish(60s), 0) << run.screen();
    std::vector<ListedFile> files;
    ASSERT_TRUE(parseFileList(readFile(folder / "assets" / FILE_LIST_NAME), files, error)) << error;
    EXPECT_TRUE(run.waitFor(std::regex("\rChecking the game files\\.\\.\\. 100%\x1b\\[K\r\nAll " +
                                       std::to_string(files.size()) + " game files are intact in "),
                            1s))
        << run.screen();
}

// To a pipe, the check, the repair and the image's check write what they always did:
// no progress line, no time left.
TEST_F(TaskProgressTest, ToAPipeTheTasksWriteWhatTheyAlwaysWrote)
{
    install(usaImage());
    const std::string name = listedFile(5);
    fs::remove(assets() / name);

    const test::RunResult verified = run({"--verify-install"});
    EXPECT_EQ(verified.status, 1);
    EXPECT_EQ(verified.out, "");

    const test::RunResult repaired = repair(usaImage());
    EXPECT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_EQ(repaired.out, "Checking the image... ok.\nRepaired: \"" + name + "\"\nRepaired 1 of " +
                                std::to_string(listed().size()) + " game files in \"" + assets().string() + "\".\n");
    expectVerifies();

    const test::RunResult checked =
        test::runProgram({launcher().string(), "--check-image", usaImage().string()}, environment());
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_TRUE(checked.out.starts_with("File:     \"" + usaImage().string() + "\"\n")) << checked.out;
    EXPECT_NE(checked.out.find("\nSHA-256:  "), std::string::npos) << checked.out;
    EXPECT_EQ(checked.out.find_first_of("\r\x1b"), std::string::npos) << checked.out;
    EXPECT_EQ(checked.out.find(" left"), std::string::npos) << checked.out;
}

} // namespace
} // namespace gravik
