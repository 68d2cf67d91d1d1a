#pragma once

namespace gravik {

// The game's name towards the desktop: the menu entry's file name, its icon's name
// and the installer window's class, which must all agree for a taskbar to match them.
// It lives in base because install/ writes the entry and ui/ names the window.
inline constexpr const char* DESKTOP_ID = "open-gravik-mobrik";

} // namespace gravik
