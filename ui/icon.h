#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct SDL_Window;

namespace gravik {

inline constexpr int ICON_SIZE = 64;
inline constexpr std::size_t ICON_BYTES = ICON_SIZE * ICON_SIZE * 4;

// The window icon: 64 by 64 pixels, bytes red, green, blue, alpha, rows from the
// top; a round emblem on fully transparent corners.
extern const std::array<std::uint8_t, ICON_BYTES> iconPixels;

// Gives the window the built-in icon; a null window or a failure leaves it as it was.
void setWindowIcon(SDL_Window* window);

} // namespace gravik
