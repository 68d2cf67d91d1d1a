// Opening the window without a display: SDL's invisible drivers must not pass
// for a display unless asked for by name.

#include "ui/installer_window.h"
#include "ui/installer_window_state.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace gravik {
namespace {

// Each test runs with DISPLAY and WAYLAND_DISPLAY overridden to nullptr, so SDL finds no X11 or
// Wayland server to open a window on.
class NoDisplayTest : public ::testing::Test {
protected:
    test::EnvironmentOverride m_display{"DISPLAY", nullptr};
    test::EnvironmentOverride m_wayland{"WAYLAND_DISPLAY", nullptr};
};

TEST_F(NoDisplayTest, InvisibleFallbackIsNoDisplay)
{
    // With no driver named, SDL chooses for itself, and the only driver it can start here is the
    // invisible offscreen one, which must count as a failure.
    const test::EnvironmentOverride driver("SDL_VIDEODRIVER", nullptr);
    {
        InstallerWindow window;
        // Seeded with text so the exact match below proves the message replaces earlier contents
        // rather than adding to them.
        std::string error = "earlier";
        EXPECT_FALSE(openInstallerWindow(window, error));
        EXPECT_EQ(error,
                  "No display is available: SDL could only start its \"offscreen\" video driver, which shows nothing");
        EXPECT_EQ(window.state().window, nullptr);
    }
    // The inner scope destroys the window first, so this checks the state it leaves behind.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "the video subsystem is stopped with the window";
}

TEST_F(NoDisplayTest, UnknownDriverGivesSdlsText)
{
    const test::EnvironmentOverride driver("SDL_VIDEODRIVER", "nosuchdriver");
    InstallerWindow window;
    std::string error;
    EXPECT_FALSE(openInstallerWindow(window, error));
    // SDL's own text comes through unchanged, with no prefix added.
    EXPECT_EQ(error, "nosuchdriver not available");
}

TEST_F(NoDisplayTest, InvisibleDriverAskedForByNameOpens)
{
    // In the second entry x11 cannot start without DISPLAY, so SDL moves on to the named invisible
    // driver, and its mixed case is still accepted.
    for (const char* asked : {"offscreen", "x11,OffScreen"}) {
        SCOPED_TRACE(asked);
        const test::EnvironmentOverride driver("SDL_VIDEODRIVER", asked);
        {
            InstallerWindow window;
            // Success must leave the error text as it was.
            std::string error = "untouched";
            ASSERT_TRUE(openInstallerWindow(window, error)) << error;
            EXPECT_EQ(error, "untouched");
            SDL_Window* sdlWindow = window.state().window.get();
            ASSERT_NE(sdlWindow, nullptr);
            EXPECT_NE(window.state().renderer, nullptr);
            EXPECT_STREQ(SDL_GetWindowTitle(sdlWindow), "Open Gravik Installer");
            int width = 0;
            int height = 0;
            SDL_GetWindowSize(sdlWindow, &width, &height);
            EXPECT_EQ(width, 760);
            EXPECT_EQ(height, 430);
            // Neither resizable nor high-DPI, so the fixed 760 by 430 size checked above holds.
            EXPECT_EQ(SDL_GetWindowFlags(sdlWindow) & (SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI), 0u);
        }
        EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    }
}

} // namespace
} // namespace gravik
