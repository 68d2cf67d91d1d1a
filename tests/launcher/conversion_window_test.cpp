// The conversion step with the window's prompts, on a private X server: the
// dolphin-tool chooser, and the busy display that moves while the tool runs.

#include "launcher/prepare_image.h"
#include "tests/convert/conversion_step_fixture.h"
#include "tests/launcher/window_on_xvfb.h"
#include "tests/support/xvfb.h"
#include "ui/installer_window.h"

#include <sstream>

namespace fs = std::filesystem;

namespace gravik {
namespace {

using test::CONVERTING;
using test::ConversionStepTest;
using test::NO_TOOL;

// The left edge of the moving progress block in a screenshot of the window (a
// binary PPM), or -1 when no block is drawn.
int busyBlockLeft(const fs::path& ppm)
{
    std::istringstream in(test::readFile(ppm));
    // Header fields, each possibly preceded by a comment line.
    const auto field = [&in] {
        std::string token;
        while (in >> token && token[0] == '#')
            std::getline(in, token);
        return token;
    };
    const std::string magic = field();
    const std::string width = field();
    const std::string height = field();
    const std::string maxValue = field();
    in.get();
    const std::string pixels(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(magic + " " + width + " " + height + " " + maxValue, "P6 760 430 255");
    if (pixels.size() != 760u * 430u * 3u)
        return -2;
    const int row = 379; // the middle of the progress track
    for (int x = 45; x < 715; ++x) {
        const std::size_t at = (static_cast<std::size_t>(row) * 760 + static_cast<std::size_t>(x)) * 3;
        if (static_cast<unsigned char>(pixels[at]) == 116 && static_cast<unsigned char>(pixels[at + 1]) == 185 &&
            static_cast<unsigned char>(pixels[at + 2]) == 92)
            return x;
    }
    return -1;
}

TEST_F(ConversionStepTest, WithTheWindowAsksForTheToolAndKeepsTheBusyDisplayMoving)
{
    test::WindowOnXvfb screen;
    std::string error;
    ASSERT_TRUE(screen.open(error)) << error;
    InstallerWindowOwner& window = screen.window();

    // Nothing chosen in the dialog: the step ends before converting.
    test::writeFile(dir() / "zenity-answer", "");
    LaunchOptions options;
    options.discImage = "game.rvz";
    TemporaryIso iso;
    const ConversionPrompts prompts = windowConversionPrompts(window);
    Run result = run(options, prompts, iso, [] { return fs::path(); });
    EXPECT_FALSE(result.converted);
    EXPECT_EQ(result.error, NO_TOOL);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(zenityRan());

    // The chosen tool photographs the window while the launcher polls it, until a
    // picture differs from the first (or it gives up).
    const std::string shot = (dir() / "shot").string();
    const fs::path tool = script("chosen-tool",
                                 "wid=" + screen.windowId() + "\n"
                                 "xwd -silent -id \"$wid\" -out \"" + shot + "1.xwd\" || exit 1\n"
                                 "i=0\n"
                                 "while [ $i -lt 50 ]; do\n"
                                 "  sleep 0.1\n"
                                 "  xwd -silent -id \"$wid\" -out \"" + shot + "2.xwd\" || exit 1\n"
                                 "  cmp -s \"" + shot + "1.xwd\" \"" + shot + "2.xwd\" || break\n"
                                 "  i=$((i + 1))\n"
                                 "done\n"
                                 "printf 'ISO' > \"$5\"\n");
    test::writeFile(dir() / "zenity-answer", tool.string() + "\n");
    result = run(options, prompts, iso, [] { return fs::path(); });
    ASSERT_TRUE(result.converted) << result.error;
    EXPECT_EQ(result.out, CONVERTING);
    EXPECT_EQ(options.dolphinTool, tool);

    int left[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::string name = shot + std::to_string(i + 1);
        const auto converted = test::runProgram({"/usr/bin/convert", name + ".xwd", "ppm:" + name + ".ppm"});
        ASSERT_EQ(converted.status, 0) << converted.err;
        left[i] = busyBlockLeft(name + ".ppm");
        EXPECT_GE(left[i], 45) << "no busy block in screenshot " << i + 1;
    }
    EXPECT_NE(left[0], left[1]) << "the busy block did not move";
}

} // namespace
} // namespace gravik
