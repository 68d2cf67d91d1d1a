#pragma once

// The installer window's layout: where everything is drawn, in the window's own
// pixels, and in which colours. Shared by the drawing and the hit tests of its screens.

#include "ui/font.h"
#include "ui/installer_window_state.h"

#include <SDL2/SDL.h>

#include <cstddef>
#include <cstdint>

namespace gravik {

constexpr const char* TITLE = "Open Gravik Installer";
constexpr int WINDOW_WIDTH = 760;
constexpr int WINDOW_HEIGHT = 430;

constexpr SDL_Rect BACKGROUND_RECT{0, 0, WINDOW_WIDTH, WINDOW_HEIGHT};
constexpr SDL_Rect HEADER_RECT{0, 0, WINDOW_WIDTH, 82};
constexpr SDL_Rect ACCENT_RECT{0, 78, WINDOW_WIDTH, 4};
constexpr SDL_Rect PROGRESS_TRACK_RECT{45, 373, 670, 12};
constexpr int TITLE_TOP = 29;
constexpr SDL_Point DISC_LABEL_AT{45, 101};
constexpr SDL_Point FOLDER_LABEL_AT{45, 194};
constexpr SDL_Point HINT_AT{45, 279};
constexpr SDL_Point STATUS_AT{45, 400};
// The time left, under the bar's right end: y 389 leaves 4 pixels to the bar above and
// to the status line below.
constexpr int TIME_LEFT_TOP = 389;
constexpr int STATUS_WIDTH = 670;
constexpr std::int32_t MOVING_BLOCK_WIDTH = 100;
constexpr std::uint32_t MOVING_BLOCK_TRAVEL = 570;
constexpr std::uint32_t MOVING_BLOCK_MS_PER_PIXEL = 8;

constexpr Colour BACKGROUND{10, 16, 31};
constexpr Colour HEADER_BAND{24, 42, 75};
constexpr Colour ACCENT{116, 185, 92}; // also the progress fill
constexpr Colour TITLE_TEXT{235, 244, 238};
constexpr Colour LABEL_TEXT{174, 203, 221};
constexpr Colour FIELD_FILL{238, 242, 246};
constexpr Colour FIELD_OUTLINE{96, 121, 151};
constexpr Colour FIELD_TEXT{28, 37, 49};
constexpr Colour BUTTON_FILL{91, 161, 76};
constexpr Colour BUTTON_HOVER_FILL{137, 205, 106};
constexpr Colour BUTTON_DISABLED_FILL{56, 65, 78};
constexpr Colour BUTTON_OUTLINE{183, 225, 163};
constexpr Colour BUTTON_LABEL{8, 24, 12};
constexpr Colour BUTTON_DISABLED_LABEL{139, 148, 158};
constexpr Colour HINT_TEXT{180, 197, 214};
constexpr Colour PROGRESS_TRACK{36, 50, 70};
constexpr Colour FOCUS_RING{235, 244, 238};

// The focus ring: two pixels wide, two pixels away from the button's outline, clear
// of every neighbour.
constexpr int FOCUS_RING_GAP = 2;
constexpr int FOCUS_RING_WIDTH = 2;

// A window box: a panel over the setup screen, its title, up to BOX_MAX_LINES lines
// of the message and a row of buttons at its foot, right-aligned.
constexpr SDL_Rect BOX_RECT{40, 96, 680, 300};
constexpr SDL_Point BOX_TITLE_AT{60, 112};
constexpr SDL_Point BOX_TEXT_AT{60, 142};
constexpr int BOX_LINE_HEIGHT = 11;
constexpr std::size_t BOX_MAX_LINES = 17;
constexpr int BOX_BUTTON_WIDTH = 200;
constexpr int BOX_BUTTON_HEIGHT = 40;
constexpr int BOX_BUTTON_GAP = 20;
constexpr int BOX_BUTTON_TOP = BOX_RECT.y + BOX_RECT.h - 20 - BOX_BUTTON_HEIGHT;

// The chooser: rows of text in the box's panel, the focused one filled.
constexpr SDL_Point CHOOSER_ROWS_AT{60, 140};
constexpr int CHOOSER_ROW_HEIGHT = 20;
constexpr int CHOOSER_ROWS_SHOWN = 9;
constexpr int CHOOSER_TEXT_WIDTH = 640;
// A note of what an image is takes at most this much of the row, after a gap.
constexpr int CHOOSER_NOTE_WIDTH = 380;
constexpr int CHOOSER_NOTE_GAP = 24;
constexpr SDL_Point CHOOSER_HINT_AT{60, 372};

inline bool contains(const SDL_Rect& rect, SDL_Point point)
{
    return point.x >= rect.x && point.y >= rect.y && point.x < rect.x + rect.w && point.y < rect.y + rect.h;
}

SDL_Rect boxButtonRect(const WindowBox& box, std::size_t index);
SDL_Rect chooserRowRect(int shownIndex);
const SDL_Rect* setupButtonRect(const InstallerWindowState& state, SetupButton button);

} // namespace gravik
