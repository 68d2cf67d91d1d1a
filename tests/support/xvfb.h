#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gravik::test {

// A private X server for one test: Xvfb on a display number it picks itself
// (so parallel runs never collide), ended when the object goes.
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts the server and waits until it accepts connections. The extra
    // arguments go to Xvfb after the usual ones: {"-fp", "built-ins"} leaves out
    // the X core fonts, as on a system without xfonts-base.
    [[nodiscard]] bool start(std::string& error) { return start({}, error); }
    [[nodiscard]] bool start(const std::vector<std::string>& extraArguments, std::string& error);
    // ":N", or empty before start.
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Polls the condition every 20 ms until it holds or the timeout runs out.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Runs xdotool on the display; its standard output, or empty when it failed.
std::string xdotool(const std::string& display, const std::vector<std::string>& arguments);

// Ids of the visible windows whose name is exactly `name`.
std::vector<std::string> visibleWindows(const std::string& display, const std::string& name);

// Waits until `count` visible windows named `name` exist; returns their ids, or
// none after the timeout.
std::vector<std::string> waitForWindows(const std::string& display, const std::string& name, std::size_t count,
                                        std::chrono::milliseconds timeout);

// A left click at window coordinates.
void clickInWindow(const std::string& display, const std::string& window, int x, int y);

// Moves the pointer to window coordinates and waits until the pixel at (probeX,
// probeY) has the colour: the way to know that the program has seen the pointer
// (a hover colour) before clicking. SDL drops a click that arrives together with
// the window's focus.
bool pointAndWait(const std::string& display, const std::string& window, int x, int y, int probeX, int probeY,
                  std::uint32_t rgb, std::chrono::milliseconds timeout);

// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
bool closeWindow(const std::string& display, const std::string& window);

// Asks the window whether it is alive, as a window manager does (_NET_WM_PING);
// the time its answer took, or none within the timeout.
std::optional<std::chrono::milliseconds> pingWindow(const std::string& display, const std::string& window,
                                                    std::chrono::milliseconds timeout);

// The window's size as "WIDTHxHEIGHT", or empty.
std::string windowSize(const std::string& display, const std::string& window);

// How many pixels of the window's column x have the colour (0xRRGGBB); -1 on failure.
int pixelsInColumn(const std::string& display, const std::string& window, int x, std::uint32_t rgb);

// The smallest rectangle of the window holding every pixel of the colour (0xRRGGBB);
// none when no pixel has it.
struct PixelBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
std::optional<PixelBox> colourBox(const std::string& display, const std::string& window, std::uint32_t rgb);

// Sets the display's X resources, as xrdb does ("Xft.dpi: 192").
bool setXResources(const std::string& display, const std::string& text);

// The window's WM_CLASS as "instance class", or empty when it has none.
std::string windowClass(const std::string& display, const std::string& window);

// The colour (0xRRGGBB) of a pixel of a window, as the screen shows it.
bool windowPixel(const std::string& display, const std::string& window, int x, int y, std::uint32_t& rgb);

// The whole screen's pixels, grabbed once, to read many of them cheaply.
struct ScreenPixels {
    int width = 0;
    int height = 0;
    std::string rgb; // 3 bytes a pixel, row after row

    // The colour (0xRRGGBB) at a point of the screen; 0 outside it.
    std::uint32_t at(double x, double y) const;
};
// `width` by `height`: the screen the test's server was started with.
bool grabScreen(const std::string& display, int width, int height, const std::filesystem::path& scratch,
                ScreenPixels& pixels);

// Saves the whole screen as a PNG file.
bool saveScreenshot(const std::string& display, const std::filesystem::path& png);

} // namespace gravik::test
