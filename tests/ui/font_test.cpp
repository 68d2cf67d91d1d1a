#include "ui/font.h"
#include "ui/icon.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace gravik {
namespace {

const Glyph& tableRows(char character)
{
    for (const GlyphEntry& entry : glyphTable) {
        if (entry.character == static_cast<std::uint8_t>(character))
            return entry.rows;
    }
    ADD_FAILURE() << "no table entry for " << character;
    return glyphTable[0].rows;
}

TEST(GlyphTable, HoldsEachCharacterOnceInFiveColumns)
{
    std::set<std::uint8_t> seen;
    for (const GlyphEntry& entry : glyphTable) {
        EXPECT_TRUE(seen.insert(entry.character).second) << "twice: " << entry.character;
        for (const std::uint8_t row : entry.rows)
            EXPECT_EQ(row & 0xe0, 0) << "bits 5 to 7 set for " << entry.character;
    }
    EXPECT_EQ(seen.size(), 73u);
}

TEST(GlyphFor, FindsOwnGlyphsAndFallsBackToQuestionMark)
{
    EXPECT_EQ(&glyphFor('A'), &tableRows('A'));
    EXPECT_EQ(&glyphFor('a'), &tableRows('a'));
    EXPECT_NE(glyphFor('a'), glyphFor('A'));
    for (const char missing : {'!', '\'', '"', '+', '=', '[', '&', '\0', '\x7f', '\xc3', '\xff'}) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(missing)));
        EXPECT_EQ(&glyphFor(missing), &tableRows('?'));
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
