#pragma once

// The installer window's progress bar as the screen shows it.

#include "tests/support/xvfb.h"

#include <cstdint>
#include <string>

namespace gravik::test {

inline constexpr std::uint32_t BAR_COLOUR = 0x74b95c;
inline constexpr int BAR_LEFT = 45;
inline constexpr int BAR_WIDTH = 670;
inline constexpr int BAR_ROW = 379; // the middle of the progress track
// The moving block of work without a measure.
inline constexpr int MOVING_BLOCK_WIDTH = 100;

// The width of the bar from the left of the track (the bar may grow while it is
// measured); 0 when it does not start there, -1 when the window cannot be read.
inline int barWidth(const std::string& display, const std::string& window)
{
    std::uint32_t left = 0;
    if (!windowPixel(display, window, BAR_LEFT, BAR_ROW, left))
        return -1;
    if (left != BAR_COLOUR)
        return 0;
    int filled = 1; // pixels known to be the bar
    int empty = BAR_WIDTH + 1;
    while (empty - filled > 1) {
        const int middle = (filled + empty) / 2;
        std::uint32_t rgb = 0;
        if (!windowPixel(display, window, BAR_LEFT + middle - 1, BAR_ROW, rgb))
            return -1;
        (rgb == BAR_COLOUR ? filled : empty) = middle;
    }
    return filled;
}

} // namespace gravik::test
