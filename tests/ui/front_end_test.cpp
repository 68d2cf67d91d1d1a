/*
 * Tests the graphical front end with no screen in use. With every display variable cleared,
 * runGraphicalSetup must return CannotOpen, print the offscreen-driver message and leave the
 * owner's window and the options as they were. The progress callbacks are made from the owner
 * before it holds a window and use whatever window it holds at each call. A software renderer on
 * an in-memory surface stands in for a screen.
 */
#include "ui/front_end.h"
#include "ui/installer_window_state.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace gravik {
namespace {

class GraphicalSetup : public test::TempFolderTest {};

TEST_F(GraphicalSetup, WithoutADisplayTheRunEndsWithAMessage)
{
    test::EnvironmentOverride environment;
    // Clearing all three leaves SDL only its offscreen driver, the case the expected message
    // names.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"})
        environment.set(name, nullptr);
    // As in a desktop session; without it the Wayland library complains on its own.
    environment.set("XDG_RUNTIME_DIR", dir().string());
    InstallerWindowOwner owner;
    LaunchOptions options;
    options.discImage = "given.iso";
    testing::internal::CaptureStderr();
    EXPECT_EQ(runGraphicalSetup(owner, options), GraphicalSetupResult::CannotOpen);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Could not open the installer: No display is available: SDL could only start its \"offscreen\" video "
              "driver, which shows nothing\n");
    EXPECT_NE(owner, nullptr) << "the window object stays with its owner until the run ends";
    EXPECT_EQ(options.discImage, "given.iso");
}

// Lets unique_ptr free the surface with SDL_FreeSurface when the test ends.
struct SurfaceDeleter {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};

TEST(ProgressCallbacks, ForwardToTheWindowTheOwnerHoldsAtCallTime)
{
    InstallerWindowOwner owner;
    const PercentCallback verification = verificationProgress(owner);
    const ProgressCallback extraction = extractionProgress(owner);
    verification(10); // no window yet: nothing happens
    extraction(10, "files/a.bin");

    const std::unique_ptr<SDL_Surface, SurfaceDeleter> surface(
        SDL_CreateRGBSurfaceWithFormat(0, 760, 430, 32, SDL_PIXELFORMAT_RGBA32));
    ASSERT_TRUE(surface) << SDL_GetError();
    owner = std::make_unique<InstallerWindow>();
    InstallerWindowState& state = owner->state();
    state.renderer.reset(SDL_CreateSoftwareRenderer(surface.get()));
    std::uint32_t ticks = 1000;
    // Each read advances the clock by 100, so it returns 1100, then 1200, and so on.
    state.ticks = [&ticks] { return ticks += 100; };

    verification(42);
    EXPECT_EQ(state.status, "Checking disc (42%)");
    EXPECT_TRUE(state.busy);
    extraction(30, "files/a.bin");
    EXPECT_EQ(state.status, "Extracting (30%): files/a.bin");
    extraction(100, "Finishing installation...");
    EXPECT_EQ(state.status, "Finishing (100%): Finishing installation...");
    // At 100% the status says "Finishing" only for the exact label with its dots; this label
    // without them still reads "Extracting".
    extraction(100, "Finishing installation");
    EXPECT_EQ(state.status, "Extracting (100%): Finishing installation");
    // With the window gone, the later call must find no window and do nothing.
    owner.reset();
    verification(50); // the window is gone again
}

} // namespace
} // namespace gravik
