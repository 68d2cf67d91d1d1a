#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Renderer;

namespace gravik {

// One 5 by 7 character: a byte per row from the top; bit 0x10 is the leftmost
// column, bit 0x01 the rightmost.
using Glyph = std::array<std::uint8_t, 7>;

// One character of the table: its code point (ASCII and Latin-1 each fit one byte)
// and its rows.
struct GlyphEntry {
    std::uint8_t character;
    Glyph rows;
};
static_assert(sizeof(GlyphEntry) == 8, "the glyph table is 8 bytes per entry, back to back");

// Every printable ASCII character and the printable Latin-1 ones (but for the
// no-break space and the soft hyphen).
inline constexpr std::size_t GLYPH_COUNT = 189;
extern const std::array<GlyphEntry, GLYPH_COUNT> glyphTable;

// A cell is the 5 glyph columns and one empty column, 7 rows high, times the scale.
inline constexpr int GLYPH_CELL_WIDTH = 6;
inline constexpr int GLYPH_CELL_HEIGHT = 7;

struct Colour {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
};

// The glyph of a character (a Unicode code point); none for one the table lacks.
const Glyph* glyphForCharacter(char32_t character);

// One cell of drawn text and how it meets the next cell: a box of several cells
// is drawn as one frame (Frame) or one lit block (Solid).
struct TextCell {
    enum class Join : std::uint8_t { None, Frame, Solid };
    Glyph rows;
    Join join;
};

// What a text (bytes, read as UTF-8) draws, cell by cell. A character of the table
// is its glyph. Any other character is a framed box holding its code point in
// small hexadecimal digits (at least two), one digit a cell. A byte that is not
// part of valid UTF-8 is a lit block of two cells holding the byte's two digits,
// drawn dark. No box cell looks like a glyph, and a box's first and last cells
// show its edges, so two different texts never draw alike.
// A name (a path, a file name) may end in spaces, which would draw as nothing:
// with `name` set they show as a mark instead.
std::vector<TextCell> textCells(std::string_view text, bool name = false);

// How many cells a text draws as; no allocation.
std::size_t textCellCount(std::string_view text);

// Draws one line of text, one filled square per lit pixel; nothing else.
void drawText(SDL_Renderer* renderer, std::int32_t x, std::int32_t y, std::string_view text, Colour colour,
              int scale);
// The same for a name, its spaces at the end shown (see textCells).
void drawName(SDL_Renderer* renderer, std::int32_t x, std::int32_t y, std::string_view text, Colour colour,
              int scale);

// Width and height in pixels of a text of so many cells at a scale.
constexpr std::int32_t textWidth(std::size_t cells, int scale)
{
    return static_cast<std::int32_t>(cells) * GLYPH_CELL_WIDTH * scale;
}
inline std::int32_t textWidth(std::string_view text, int scale) { return textWidth(textCellCount(text), scale); }
constexpr std::int32_t textHeight(int scale) { return GLYPH_CELL_HEIGHT * scale; }

// A text that is too wide keeps its end: the path's file name matters more than
// its leading folders. It is cut between characters, never inside one or a box.
std::string fitText(std::string_view text, std::int32_t width, int scale);

} // namespace gravik
