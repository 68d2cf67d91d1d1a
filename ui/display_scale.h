#pragma once

// The integer scale at which the installer window draws, taken from the desktop
// the way the dialog programs beside it take theirs.

#include <optional>

namespace gravik {

// GDK_SCALE when it holds a whole number from 1 to MAX_WINDOW_SCALE; else the X
// resource Xft.dpi divided by 96 and rounded down; never below 1.
int desktopScale(const char* gdkScale, std::optional<double> xftDpi);

// The X resource Xft.dpi of the display named by DISPLAY, when it is set.
std::optional<double> xftDpi();

inline constexpr int MAX_WINDOW_SCALE = 8;

} // namespace gravik
