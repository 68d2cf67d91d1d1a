#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct SDL_Renderer;

namespace gravik {

// One 5 by 7 character: a byte per row from the top; bit 0x10 is the leftmost
// column, bit 0x01 the rightmost.
using Glyph = std::array<std::uint8_t, 7>;

struct GlyphEntry {
    std::uint8_t character;
    Glyph rows;
};
static_assert(sizeof(GlyphEntry) == 8, "the glyph table is 8 bytes per entry, back to back");

inline constexpr std::size_t GLYPH_COUNT = 73;
extern const std::array<GlyphEntry, GLYPH_COUNT> glyphTable;

// A cell is the 5 glyph columns and one empty column, 7 rows high, times the scale.
inline constexpr int GLYPH_CELL_WIDTH = 6;
inline constexpr int GLYPH_CELL_HEIGHT = 7;

struct Colour {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
};

// Never fails: characters without a glyph of their own (including every byte
// of a multi-byte UTF-8 sequence) draw as "?".
const Glyph& glyphFor(char character);

// Draws one line of text, one filled square per lit pixel; nothing else.
void drawText(SDL_Renderer* renderer, std::int32_t x, std::int32_t y, std::string_view text, Colour colour,
              int scale);

// Width and height in pixels of a text at a scale.
constexpr std::int32_t textWidth(std::size_t length, int scale)
{
    return static_cast<std::int32_t>(length) * GLYPH_CELL_WIDTH * scale;
}
constexpr std::int32_t textHeight(int scale) { return GLYPH_CELL_HEIGHT * scale; }

// A text that is too wide keeps its end: the path's file name matters more than
// its leading folders.
std::string fitText(std::string_view text, std::int32_t width, int scale);

} // namespace gravik
