/*
 * Tests runDolphinTool, which starts the tool with the convert arguments, waits for it while
 * calling an optional BusyTick, and turns any failure into an error message. Most tests drive it
 * through TemporaryIso::convert with a Converter made by converterFor. Shell scripts made by
 * script() act as the tool; they show how arguments are passed and how exit status, signals,
 * missing execute permission and missing or empty output are handled. A throwing tick must stop
 * the child, and a failed wait must be reported. The last test converts sample discs with the real
 * dolphin-tool and compares the bytes.
 */
#include "convert/temporary_iso.h"
#include "tests/support/convert_test_support.h"

#include <csignal>
#include <cerrno>
#include <stdexcept>

namespace fs = std::filesystem;

namespace gravik {
namespace {

// The same text as the conversion step fixture's message; this file does not include that fixture.
const std::string CONVERSION_FAILED =
    "Disc conversion failed. Check that dolphin-tool runs, the temporary folder has free space, and the disc "
    "image opens in Dolphin.";
using test::REAL_DOLPHIN_TOOL;

class DolphinToolTest : public test::ConvertTest {
protected:
    // Adapts runDolphinTool to the Converter signature that TemporaryIso::convert calls. The tool
    // and tick are captured by value, so the lambda does not depend on the caller's arguments
    // staying alive.
    Converter converterFor(const fs::path& tool, const BusyTick& tick = {})
    {
        return [tool, tick](const fs::path& input, const fs::path& output, std::string& error) {
            return runDolphinTool(tool, input, output, tick, error);
        };
    }
};

TEST_F(DolphinToolTest, PassesTheConvertArgumentsAndSucceedsOnStatusZero)
{
    // Both the script name and the input path contain a space. The script prints $0 and every
    // argument one per line, so the expected text proves each path arrives as a single argument:
    // convert -i IN -o OUT -f iso, with the output as $5.
    const auto tool = script("dolphin tool", "printf '%s\\n' \"$0\" \"$@\" > \"" + (dir() / "argv").string() +
                                                  "\"\nprintf 'ISO' > \"$5\"\n");
    std::string error = "untouched";
    ASSERT_TRUE(runDolphinTool(tool, dir() / "in put.rvz", dir() / "out.iso", {}, error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(test::readFile(dir() / "argv"), tool.string() + "\nconvert\n-i\n" + (dir() / "in put.rvz").string() +
                                                  "\n-o\n" + (dir() / "out.iso").string() + "\n-f\niso\n");
    EXPECT_EQ(test::readFile(dir() / "out.iso"), "ISO");
}

TEST_F(DolphinToolTest, FailingToolsLeaveNoFolderBehind)
{
    const struct {
        const char* name;
        fs::path tool;
        std::string message;
    } cases[] = {
        {"exit status 1", script("fails", "printf 'half' > \"$5\"\nexit 1\n"), CONVERSION_FAILED},
        {"killed", script("killed", "printf 'half' > \"$5\"\nkill -KILL $$\n"), CONVERSION_FAILED},
        {"no execute permission", script("not-executable", "printf 'ISO' > \"$5\"\n", 0644), CONVERSION_FAILED},
        {"missing", dir() / "missing", CONVERSION_FAILED},
        {"empty output", script("empty", ": > \"$5\"\n"),
         "The converter did not produce an ISO. Check free space and your disc image."},
        {"no output", script("silent", "exit 0\n"),
         "The converter did not produce an ISO. Check free space and your disc image."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryIso iso;
        std::string error;
        EXPECT_FALSE(iso.convert(dir() / "game.rvz", converterFor(c.tool), error));
        EXPECT_EQ(error, c.message);
        EXPECT_TRUE(iso.tempFolder().empty());
        EXPECT_TRUE(tmpEntries().empty());
    }
}

TEST_F(DolphinToolTest, TicksWhileTheToolRuns)
{
    // The tool waits until the launcher has polled three times, so the test needs no timing.
    const fs::path go = dir() / "go";
    const auto tool =
        script("slow", "while [ ! -e \"" + go.string() + "\" ]; do sleep 0.02; done\nprintf 'ISO' > \"$5\"\n");
    int ticks = 0;
    // The script loops until the go file exists, and only the third tick creates it. The tool can
    // therefore finish only if ticks come while it is still running.
    const BusyTick tick = [&] {
        if (++ticks == 3)
            test::writeFile(go, "");
    };
    TemporaryIso iso;
    std::string error;
    ASSERT_TRUE(iso.convert(dir() / "game.wia", converterFor(tool, tick), error)) << error;
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(test::readFile(iso.isoPath()), "ISO");

    // Without a tick the poll goes on just the same.
    const auto sleeper = script("sleeper", "sleep 0.2\nprintf 'ISO' > \"$5\"\n");
    // An empty tick is allowed; the 0.2 s sleeper still has to be waited for before success.
    EXPECT_TRUE(runDolphinTool(sleeper, "in.rvz", dir() / "out.iso", {}, error)) << error;
}

TEST_F(DolphinToolTest, TickThatThrowsStopsTheTool)
{
    const fs::path pidFile = dir() / "pid";
    // The pid is written to a .part file and then renamed, so the tick never reads half a number.
    // exec makes the sleep keep that pid.
    const auto tool = script("forever", "echo $$ > \"" + pidFile.string() + ".part\"\nmv \"" + pidFile.string() +
                                            ".part\" \"" + pidFile.string() + "\"\nexec sleep 600\n");
    const BusyTick tick = [&] {
        if (fs::exists(pidFile))
            throw std::runtime_error("window gone");
    };
    TemporaryIso iso;
    std::string error;
    // The tick throws once the pid file exists. The exception must come out of convert after the
    // folder is removed, which the next check shows.
    EXPECT_THROW((void)iso.convert(dir() / "game.gcz", converterFor(tool, tick), error), std::runtime_error);
    EXPECT_TRUE(tmpEntries().empty());

    const pid_t pid = std::stoi(test::readFile(pidFile));
    // Signal 0 only probes the pid. Since a zombie would still be found, ESRCH shows the tool was
    // both killed and waited for before the exception left runDolphinTool.
    EXPECT_EQ(::kill(pid, 0), -1) << "the tool is still there";
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(DolphinToolTest, WaitFailure)
{
    // With SIGCHLD ignored the kernel reaps the child itself, so the wait finds no child.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    // The old action is kept so it can be restored right after the call, before any assertion
    // could end the test early.
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    std::string error;
    const bool converted = runDolphinTool(script("quick", "exit 0\n"), "in.rvz", dir() / "out.iso", {}, error);
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_FALSE(converted);
    // The error is the fixed prefix followed by the strerror text for ECHILD.
    EXPECT_EQ(error, "Could not wait for dolphin-tool: No child processes");
}

// The real converter: sample discs compressed by dolphin-tool come back byte for byte.
TEST_F(DolphinToolTest, RealToolRoundTripsTheSampleDiscs)
{
    ASSERT_TRUE(fs::exists(REAL_DOLPHIN_TOOL)) << "scripts/install-deps.sh installs dolphin-emu";
    // dolphin-tool keeps a user folder under HOME; keep it inside the test folder.
    const test::EnvironmentOverride home("HOME", (dir() / "home").string());

    const struct {
        const char* name;
        sample::Region region;
    } discs[] = {{"usa", sample::Region::Usa}, {"europe", sample::Region::Europe}};
    const char* const extensions[] = {".rvz", ".wia", ".gcz"};
    for (const auto& disc : discs) {
        const fs::path plain = dir() / (std::string(disc.name) + ".iso");
        // The uncompressed sample is written to disk, and its bytes are kept as the expected
        // result for every compressed form.
        test::writeImage(sample::sampleDisc(disc.region), plain);
        const std::string expected = test::readFile(plain);
        for (const char* extension : extensions) {
            const fs::path compressed = dir() / (std::string(disc.name) + extension);
            SCOPED_TRACE(compressed.filename());
            // compressCommand builds the real tool's command to compress the plain image into
            // .rvz, .wia or .gcz.
            const test::RunResult made = test::runProgram(test::compressCommand(plain, compressed));
            ASSERT_EQ(made.status, 0) << made.out << made.err;

            TemporaryIso iso;
            std::string error;
            ASSERT_TRUE(iso.convert(compressed, converterFor(REAL_DOLPHIN_TOOL), error)) << error;
            // The comparison uses == inside EXPECT_TRUE, so a mismatch prints only the message and
            // not two whole disc images.
            EXPECT_TRUE(test::readFile(iso.isoPath()) == expected) << "the ISO differs from the sample disc";
        }
    }
    // Each TemporaryIso is destroyed at the end of its iteration, and none may leave its folder
    // behind.
    EXPECT_TRUE(tmpEntries().empty());
}

} // namespace
} // namespace gravik
