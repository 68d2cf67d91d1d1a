#include "ui/font.h"
#include "ui/icon.h"
#include "tests/ui/glyph_art.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace gravik {
namespace {

std::set<char32_t> expectedCharacters()
{
    std::set<char32_t> characters;
    for (char32_t c = 0x20; c < 0x7f; ++c)
        characters.insert(c);
    for (char32_t c = 0xa1; c <= 0xff; ++c) {
        if (c != 0xad)
            characters.insert(c);
    }
    return characters;
}

TEST(GlyphTable, HoldsPrintableAsciiAndLatin1OnceEachInFiveColumns)
{
    std::set<char32_t> seen;
    std::set<Glyph> shapes;
    for (const GlyphEntry& entry : glyphTable) {
        EXPECT_TRUE(seen.insert(entry.character).second) << "twice: " << int{entry.character};
        for (const std::uint8_t row : entry.rows)
            EXPECT_EQ(row & 0xe0, 0) << "bits 5 to 7 set for " << int{entry.character};
        EXPECT_TRUE(shapes.insert(entry.rows).second) << "drawn like another: " << int{entry.character};
    }
    EXPECT_EQ(seen, expectedCharacters());
    // The no-break space would draw as a space, the soft hyphen as nothing.
    EXPECT_EQ(glyphForCharacter(0xa0), nullptr);
    EXPECT_EQ(glyphForCharacter(0xad), nullptr);
    EXPECT_EQ(glyphForCharacter(0x7f), nullptr);
    EXPECT_EQ(glyphForCharacter(0x20ac), nullptr);
}

TEST(GlyphTable, KeepsTheOldGlyphsPixelForPixel)
{
    for (const test::OldGlyph& old : test::OLD_GLYPHS) {
        SCOPED_TRACE(old.character);
        const Glyph* glyph = glyphForCharacter(static_cast<unsigned char>(old.character));
        ASSERT_NE(glyph, nullptr);
        EXPECT_EQ(*glyph, old.rows);
    }
}

struct SurfaceDeleter {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
struct RendererDeleter {
    void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
};

// A software renderer over a memory surface: exact pixels, no display needed.
class Canvas {
public:
    Canvas(int width, int height)
        : m_surface(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32))
    {
        if (m_surface)
            m_renderer.reset(SDL_CreateSoftwareRenderer(m_surface.get()));
    }
    bool valid() const { return m_renderer != nullptr; }
    SDL_Renderer* renderer() const { return m_renderer.get(); }
    bool lit(int x, int y) const
    {
        const auto* row = static_cast<const std::uint8_t*>(m_surface->pixels) + y * m_surface->pitch;
        return row[x * 4] != 0 || row[x * 4 + 1] != 0 || row[x * 4 + 2] != 0;
    }
    std::uint32_t rgb(int x, int y) const
    {
        const auto* pixel = static_cast<const std::uint8_t*>(m_surface->pixels) + y * m_surface->pitch + x * 4;
        return static_cast<std::uint32_t>(pixel[0]) << 16 | static_cast<std::uint32_t>(pixel[1]) << 8 | pixel[2];
    }
    int width() const { return m_surface->w; }
    int height() const { return m_surface->h; }

private:
    std::unique_ptr<SDL_Surface, SurfaceDeleter> m_surface;
    std::unique_ptr<SDL_Renderer, RendererDeleter> m_renderer;
};

TEST(DrawText, PlacesEveryLitPixelAsAScaledSquare)
{
    Canvas canvas(40, 40);
    ASSERT_TRUE(canvas.valid()) << SDL_GetError();
    drawText(canvas.renderer(), 10, 20, "Hi", Colour{200, 100, 50}, 2);

    // "Hi" at scale 1; the "i" cell starts 6 columns after the "H".
    const std::vector<std::string> art = {
        "#...#...#...",
        "#...#.......",
        "#...#..##...",
        "#####...#...",
        "#...#...#...",
        "#...#...#...",
        "#...#..###..",
    };
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const int column = (x - 10) / 2;
            const int row = (y - 20) / 2;
            const bool expected = x >= 10 && y >= 20 && row < 7 && column < 12 &&
                                  art[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] == '#';
            ASSERT_EQ(canvas.lit(x, y), expected) << "at " << x << ", " << y;
        }
    }
    EXPECT_EQ(canvas.rgb(10, 20), 0xc86432u);
}

TEST(DrawText, EmptyTextDrawsNothing)
{
    Canvas canvas(8, 8);
    ASSERT_TRUE(canvas.valid()) << SDL_GetError();
    drawText(canvas.renderer(), 0, 0, "", Colour{255, 255, 255}, 1);
    SDL_Rect all{0, 0, 8, 8};
    SDL_RenderFillRect(canvas.renderer(), &all); // the draw colour was still set
    EXPECT_EQ(canvas.rgb(3, 3), 0xffffffu);
}

// The lit pixels of a canvas as art, a row of text per pixel row.
std::vector<std::string> artOf(const Canvas& canvas)
{
    std::vector<std::string> art;
    for (int y = 0; y < canvas.height(); ++y) {
        std::string row;
        for (int x = 0; x < canvas.width(); ++x)
            row += canvas.lit(x, y) ? '#' : '.';
        art.push_back(row);
    }
    return art;
}

TEST(DrawText, NewGlyphsAsDrawnInTheirArt)
{
    // All of them in one text at scale 2: each cell is its character's art.
    std::string text;
    for (const test::GlyphArt& glyph : test::NEW_GLYPH_ART)
        text += glyph.character;
    const int count = static_cast<int>(std::size(test::NEW_GLYPH_ART));
    ASSERT_EQ(textCellCount(text), static_cast<std::size_t>(count));
    Canvas canvas(count * 12, 14);
    ASSERT_TRUE(canvas.valid()) << SDL_GetError();
    drawText(canvas.renderer(), 0, 0, text, Colour{255, 255, 255}, 2);
    for (int k = 0; k < count; ++k) {
        const test::GlyphArt& glyph = test::NEW_GLYPH_ART[k];
        SCOPED_TRACE(std::string(glyph.character));
        for (int y = 0; y < 14; ++y) {
            for (int x = 0; x < 12; ++x) {
                const bool expected =
                    x < 10 && glyph.art[static_cast<std::size_t>(y / 2)][static_cast<std::size_t>(x / 2)] == '#';
                ASSERT_EQ(canvas.lit(k * 12 + x, y), expected) << "at " << x << ", " << y;
            }
        }
    }
}

TEST(DrawText, CharactersWithoutAGlyphAndStrayBytesDrawAsBoxes)
{
    // U+00A0, a framed box of its digits A and 0 whose frame runs across the cells;
    // then the byte FF, which starts no character: a lit block with F and F dark.
    Canvas canvas(24, 7);
    ASSERT_TRUE(canvas.valid()) << SDL_GetError();
    drawText(canvas.renderer(), 0, 0, "\xc2\xa0\xff", Colour{255, 255, 255}, 1);
    EXPECT_EQ(artOf(canvas), (std::vector<std::string>{
                                 "###########.###########.",
                                 "#.#....####.#...###...#.",
                                 "##.#...#.##.#.#####.###.",
                                 "####...#.##.#..####..##.",
                                 "##.#...#.##.#.#####.###.",
                                 "##.#...####.#.#####.###.",
                                 "###########.###########.",
                             }));

    const struct {
        const char* text;
        std::size_t cells;
    } cases[] = {
        {"\xe2\x82\xac", 4},             // U+20AC: four digits
        {"\xf4\x8f\xbf\xbf", 6},         // U+10FFFF
        {"\x01", 2},                     // a control character: at least two digits
        {"\x7f", 2},
        {"\xc3", 2},                     // a lead byte at the end
        {"\xc3(", 3},                    // one not followed by a continuation
        {"\xc0\xaf", 4},                 // an overlong "/": two stray bytes
        {"\xed\xa0\x80", 6},             // a surrogate: three stray bytes
        {"\xf4\x90\x80\x80", 8},         // above U+10FFFF
        {"\xe2\x82", 4},                 // cut short
        {"T\xc3\xa9l\xc3\xa9", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(textCellCount(c.text), c.cells);
        EXPECT_EQ(textCells(c.text).size(), c.cells);
        EXPECT_EQ(textWidth(std::string_view(c.text), 2), static_cast<std::int32_t>(c.cells) * 12);
    }
}

// A cell as text, to compare and count.
std::string key(const std::vector<TextCell>& cells)
{
    std::string text;
    for (const TextCell& cell : cells) {
        text.append(cell.rows.begin(), cell.rows.end());
        text += static_cast<char>(cell.join);
    }
    return text;
}

std::string utf8(char32_t c)
{
    std::string text;
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xc0 | c >> 6);
        text += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xe0 | c >> 12);
        text += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        text += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        text += static_cast<char>(0xf0 | c >> 18);
        text += static_cast<char>(0x80 | (c >> 12 & 0x3f));
        text += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        text += static_cast<char>(0x80 | (c & 0x3f));
    }
    return text;
}

TEST(DrawText, TwoDifferentNamesNeverDrawAlike)
{
    // No cell of a box looks like a glyph, so where a box starts is always seen.
    std::set<Glyph> glyphs;
    for (const GlyphEntry& entry : glyphTable)
        glyphs.insert(entry.rows);
    std::vector<std::string> boxed = {"\x01", "\x7f", "\xc2\xa0", "\xc2\xad", "\xef\xbf\xbd", "\xf4\x8f\xbf\xbf"};
    for (int byte = 0x80; byte <= 0xff; ++byte)
        boxed.emplace_back(1, static_cast<char>(byte));
    for (char32_t c = 0; c < 0x100; ++c) {
        if (!glyphForCharacter(c))
            boxed.push_back(utf8(c));
    }
    for (char32_t digits = 0; digits < 0x10; ++digits)
        boxed.push_back(utf8(0x1000 + digits * 0x111)); // every digit at every place
    boxed.emplace_back("a ");
    for (const std::string& text : boxed) {
        const std::vector<TextCell> cells = textCells(text, true);
        for (std::size_t i = text == "a " ? 1 : 0; i < cells.size(); ++i)
            EXPECT_EQ(glyphs.count(cells[i].rows), 0u) << "a cell of the box of " << text;
    }
    // A space ends a name in a mark; other texts keep it blank, in the middle too.
    EXPECT_EQ(textCells("a ").back().rows, Glyph{});
    EXPECT_EQ(textCells("a b", true)[1].rows, Glyph{});
    EXPECT_EQ(textCells("   ", true).size(), 3u);

    // Every character to U+FFFF and every stray byte draws its own way.
    std::set<std::string> drawn;
    std::size_t texts = 0;
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (c >= 0xd800 && c < 0xe000)
            continue;
        drawn.insert(key(textCells(utf8(c))));
        ++texts;
    }
    for (int byte = 0x80; byte <= 0xff; ++byte) {
        drawn.insert(key(textCells(std::string(1, static_cast<char>(byte)))));
        ++texts;
    }
    EXPECT_EQ(drawn.size(), texts);

    // Names that drew alike, drawn on a canvas.
    const std::pair<std::string, std::string> pairs[] = {
        {"Mobrik (USA) [!].rvz", "Mobrik (USA) ???.rvz"},
        {"lost+found", "lost?found"},
        {"T\xc3\xa9l\xc3\xa9", "T\xe9l\xe9"},          // UTF-8 against Latin-1 bytes
        {"a\xc2\xa0" "b", "a b"},                      // a no-break space
        {"\xc2\xa0", "\xa0"},
        {"\xe6\x97\xa5\xe6\x9c\xac", "\xe4\xb8\xad\xe6\x96\x87"},
        {"\xe1\x88\x83", "\x12\x03"},                  // U+1203 against U+0012 U+0003
        {"\xc0\xaf", "/"},
        {"\xef\xbf\xbd", "\xff"},                      // the replacement character
        {"mobrik.iso ", "mobrik.iso"},                // spaces at the end of a name
        {"a  ", "a "},
    };
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(first + " | " + second);
        const int cells = static_cast<int>(std::max(textCellCount(first), textCellCount(second)));
        Canvas one(cells * 6, 7);
        Canvas other(cells * 6, 7);
        ASSERT_TRUE(one.valid() && other.valid()) << SDL_GetError();
        drawName(one.renderer(), 0, 0, first, Colour{255, 255, 255}, 1);
        drawName(other.renderer(), 0, 0, second, Colour{255, 255, 255}, 1);
        EXPECT_NE(artOf(one), artOf(other));
    }
}

TEST(FitText, KeepsTheEndOfTextsThatAreTooWide)
{
    const std::string fifty = "/home/player/discs/a-very-long-folder/mobrik-usa.iso";
    ASSERT_EQ(fifty.size(), 52u);
    const std::string fortyOne(41, 'x');
    const struct {
        std::string text;
        std::int32_t width;
        int scale;
        std::string expected;
    } cases[] = {
        {fifty, 500, 2, "..." + fifty.substr(52 - 38)},
        {fortyOne, 500, 2, fortyOne},
        {fortyOne + "y", 500, 2, "..." + fortyOne.substr(0, 37) + "y"},
        {"abcdef", 20, 2, "f"},
        {"abcdef", 0, 2, "f"},
        {"abcdef", -40, 1, "f"},
        {"abcdef", 18, 1, "def"},   // m = 3: no room for "..."
        {"abcdef", 24, 1, "...f"},  // m = 4
        {"abcdef", 36, 1, "abcdef"},
        {"", 0, 1, ""},
        {"", 500, 3, ""},
        // Cut between characters, counted as drawn.
        {"T\xc3\xa9l\xc3\xa9", 30, 1, "T\xc3\xa9l\xc3\xa9"},
        {"xT\xc3\xa9l\xc3\xa9", 18, 1, "\xc3\xa9l\xc3\xa9"},
        {"xy\xc3\xa9\xc3\xa9\xc3\xa9", 24, 1, "...\xc3\xa9"},
        {"a\xe2\x82\xac", 30, 1, "a\xe2\x82\xac"},   // a box of four cells
        {"ab\xe2\x82\xac", 30, 1, "..."},                // never half a box
        {"abcd\xe2\x82\xac", 42, 1, "...\xe2\x82\xac"},
        {"ab\xff", 18, 1, "b\xff"},                       // a stray byte, two cells
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " @ " + std::to_string(c.width) + "/" + std::to_string(c.scale));
        EXPECT_EQ(fitText(c.text, c.width, c.scale), c.expected);
    }
}

TEST(Icon, IsARoundEmblemOnTransparentCorners)
{
    auto alpha = [](int x, int y) { return iconPixels[static_cast<std::size_t>((y * ICON_SIZE + x) * 4 + 3)]; };
    for (const auto& [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}, {4, 4}, {59, 59}})
        EXPECT_EQ(alpha(x, y), 0) << x << ", " << y;
    for (const auto& [x, y] : {std::pair{32, 2}, {2, 32}, {32, 32}, {16, 16}, {47, 47}})
        EXPECT_EQ(alpha(x, y), 255) << x << ", " << y;
    setWindowIcon(nullptr); // no window: nothing happens
}

} // namespace
} // namespace gravik
