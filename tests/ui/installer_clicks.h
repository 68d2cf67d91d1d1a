#pragma once

// Clicking the installer window's buttons on an Xvfb display, shared by the
// window tests and the end-to-end install tests.

#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace gravik::test {

inline constexpr const char* INSTALLER_TITLE = "Open Gravik Installer";
inline constexpr std::uint32_t ACCENT_RGB = 0x74b95c;
inline constexpr std::uint32_t BUTTON_FILL_RGB = 0x5ba14c;
inline constexpr std::uint32_t BUTTON_HOVER_FILL_RGB = 0x89cd6a;
inline constexpr std::uint32_t FOCUS_RING_RGB = 0xebf4ee;
inline constexpr std::uint32_t BOX_PANEL_RGB = 0x182a4b;

// A button: where to click, and a point of its fill away from the label.
struct Button {
    int x;
    int y;
    int fillX;
    int fillY;
};
inline constexpr Button DISC_BROWSE{640, 140, 585, 130};
inline constexpr Button FOLDER_BROWSE{640, 240, 585, 223};
inline constexpr Button INSTALL{380, 330, 270, 305};

// Points on the focus ring around each button, left of its left edge.
inline constexpr Button DISC_BROWSE_RING{577, 147, 0, 0};
inline constexpr Button FOLDER_BROWSE_RING{577, 240, 0, 0};
inline constexpr Button INSTALL_RING{262, 327, 0, 0};

// Waits until the focus ring shows at the point; the way to know that the window has
// taken the last key and is waiting for the next.
inline bool waitForRing(const std::string& display, const std::string& window, const Button& ring,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return waitFor(
        [&] {
            std::uint32_t shown = 0;
            return windowPixel(display, window, ring.x, ring.y, shown) && shown == FOCUS_RING_RGB;
        },
        timeout);
}

// Clicks once the button shows that the window has seen the pointer on it (an
// enabled button under the mouse takes the hover fill). SDL drops a click that
// arrives together with the window's focus, and this also tells that the window
// is serving its setup screen. Use with ASSERT_NO_FATAL_FAILURE.
inline void clickButton(const std::string& display, const std::string& window, const Button& button,
                        const std::filesystem::path& screenshotOnFailure,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    if (pointAndWait(display, window, button.x, button.y, button.fillX, button.fillY, BUTTON_HOVER_FILL_RGB,
                     timeout)) {
        clickInWindow(display, window, button.x, button.y);
        return;
    }
    std::uint32_t shown = 0;
    windowPixel(display, window, button.fillX, button.fillY, shown);
    saveScreenshot(display, screenshotOnFailure);
    FAIL() << "the button at " << button.x << ", " << button.y << " never showed the pointer on it; it shows "
           << std::hex << shown << std::dec << "; the pointer: " << xdotool(display, {"getmouselocation"});
}

// Moves the pointer off the buttons and waits until an enabled Install button
// shows its plain fill: the setup screen is being served again.
inline bool leaveButtons(const std::string& display, const std::string& window,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return pointAndWait(display, window, 10, 420, INSTALL.fillX, INSTALL.fillY, BUTTON_FILL_RGB, timeout);
}

// The environment of a launcher started from a desktop session on `display` (none
// when empty): home, data, settings and state below `root`/home, and a PATH that finds
// the stand-in programs in `root`/bin first. In sanitizer builds the video drivers'
// libraries keep one-time allocations to the end; only the launcher's own faults
// should count.
inline std::vector<std::string> desktopEnvironment(const std::filesystem::path& root, const std::string& display)
{
    return {
        display.empty() ? "DISPLAY" : "DISPLAY=" + display,
        "WAYLAND_DISPLAY",
        "SDL_VIDEODRIVER",
        "PATH=" + (root / "bin").string() + ":/usr/bin:/bin",
        "HOME=" + (root / "home").string(),
        "XDG_DATA_HOME=" + (root / "home" / ".local" / "share").string(),
        "XDG_CONFIG_HOME=" + (root / "home" / ".config").string(),
        "XDG_STATE_HOME=" + (root / "home" / ".local" / "state").string(),
        "XDG_RUNTIME_DIR=" + root.string(),
        "ASAN_OPTIONS=detect_leaks=0",
    };
}

} // namespace gravik::test
