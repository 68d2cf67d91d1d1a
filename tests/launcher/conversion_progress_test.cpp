// The real dolphin-tool converting onto a slow drive, with the installer window on a
// private X server: the bar follows the converted ISO's size against the disc's,
// with the time left, instead of the moving block.

#include "launcher/conversion_progress.h"
#include "tests/convert/conversion_step_fixture.h"
#include "tests/launcher/window_bar.h"
#include "tests/launcher/window_on_xvfb.h"
#include "tests/support/slow_drive.h"
#include "tests/support/xvfb.h"
#include "ui/installer_window_state.h"

#include <set>

namespace fs = std::filesystem;

namespace gravik {
namespace {

using test::ConversionStepTest;

std::uint64_t sizeOf(const fs::path& file)
{
    std::error_code ec;
    const std::uintmax_t size = file.empty() ? 0 : fs::file_size(file, ec);
    return ec ? 0 : size;
}

TEST_F(ConversionStepTest, TheWindowsBarFollowsTheGrowingIsoWithTheTimeLeft)
{
    test::SlowDrive drive;
    std::string error;
    if (!drive.start(dir(), 256ull << 20, error))
        GTEST_SKIP() << error;

    // A disc with one large file, made into an RVZ on the fast folder.
    sample::Tree tree;
    tree.files = {{"dataDir/parms/gamePrms.bin", 4096, 1}, {"dataDir/movie/intro.mov", 24ull << 20, 2}};
    const fs::path plain = dir() / "big.iso";
    test::writeImage(sample::layoutDisc(tree, "GKQE01", 1), plain);
    const fs::path compressed = dir() / "big.rvz";
    const test::RunResult made = test::runProgram(test::compressCommand(plain, compressed, "rvz", 1),
                                                  {"HOME=" + (dir() / "home").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::uint64_t expected = fs::file_size(plain);

    // The conversion goes to the slow drive, written at 3 MiB a second.
    fs::create_directories(drive.mountPoint() / "tmp");
    const test::EnvironmentOverride tmpdir("TMPDIR", (drive.mountPoint() / "tmp").string());
    ASSERT_TRUE(drive.limitWrites(3ull << 20, error)) << error;
    const fs::path tool = script("dolphin-tool", "echo $$ > '" + drive.processList().string() +
                                                     "'\ncommand=$1\nshift\nexec '" +
                                                     test::REAL_DOLPHIN_TOOL.string() + "' \"$command\" -u '" +
                                                     (dir() / "user").string() + "' \"$@\"\n");

    test::WindowOnXvfb screen;
    ASSERT_TRUE(screen.open(error)) << error;
    InstallerWindowOwner& window = screen.window();

    LaunchOptions options;
    options.discImage = compressed;
    options.dolphinTool = tool;
    TemporaryIso iso;
    WindowConversionProgress progress(window, [&iso] { return iso.isoPath(); }, [expected] { return expected; });
    ConversionPrompts prompts = withWindowProgress({}, progress);

    // What each tick showed, between the ISO's sizes before and after it.
    struct Shown {
        std::uint64_t before = 0;
        std::uint64_t after = 0;
        std::uint32_t percent = 0;
        std::string status;
        std::string timeLeft;
    };
    std::vector<Shown> shown;
    int drawnWidth = -1;
    std::uint32_t drawnPercent = 0;
    prompts.busy = [&, tick = prompts.busy] {
        const std::uint64_t before = sizeOf(iso.isoPath());
        tick();
        const InstallerWindowState& state = window->state();
        shown.push_back({before, sizeOf(iso.isoPath()), state.percent, state.status, state.timeLeft});
        // Once, halfway: the bar on the screen is the share shown.
        if (drawnWidth < 0 && state.percent >= 40 && state.percent <= 60) {
            drawInstallerWindow(*window);
            drawnPercent = state.percent;
            drawnWidth = test::barWidth(screen.display(), screen.windowId());
        }
    };
    const Run result = run(options, prompts, iso, [] { return fs::path(); });
    ASSERT_TRUE(result.converted) << result.error;
    progress.finish(true);

    std::set<std::uint32_t> percents;
    std::uint32_t last = 0;
    bool timeLeftShown = false;
    for (const Shown& each : shown) {
        if (each.percent > 100) // before the tool began writing
            continue;
        SCOPED_TRACE(each.status);
        const auto share = [expected](std::uint64_t bytes) {
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(99, bytes * 100 / expected));
        };
        EXPECT_GE(each.percent + 1, share(each.before));
        EXPECT_LE(each.percent, share(each.after));
        EXPECT_GE(each.percent, last);
        EXPECT_EQ(each.status, "Converting disc (" + std::to_string(each.percent) + "%): Preparing a temporary ISO");
        last = each.percent;
        percents.insert(each.percent);
        timeLeftShown = timeLeftShown || each.timeLeft.ends_with(" left");
    }
    EXPECT_GE(percents.size(), 10u);
    EXPECT_TRUE(timeLeftShown);
    EXPECT_EQ(drawnWidth, static_cast<int>(drawnPercent) * test::BAR_WIDTH / 100);
    EXPECT_EQ(window->state().percent, 100u);
    EXPECT_EQ(window->state().timeLeft, "");
}

} // namespace
} // namespace gravik
