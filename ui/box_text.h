#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gravik {

// Message boxes and dialog programs do not wrap reliably (SDL's X11 box not at
// all), so every text shown in one is wrapped to this many characters a line.
inline constexpr std::size_t BOX_LINE_WIDTH = 72;

// Bytes below 0x20 other than the line feed, and 0x7F, as \xNN (lowercase hex):
// SDL and the dialog programs take C strings, and a zero byte would cut the text.
std::string escapeControlBytes(std::string_view text);

// Breaks every line longer than `width` at runs of spaces, each break replacing
// one run, so that no line is longer unless it holds a single longer word. An
// indentation at the start of a line is no place to break.
std::string wrapText(std::string_view text, std::size_t width);

// What any box or dialog program is given for a message: escaped, then wrapped.
std::string boxText(std::string_view message);

} // namespace gravik
