// The in-window chooser drawing the names players' files have, through SDL's
// software renderer into a memory surface: every character of a name is its
// glyph, pixel for pixel. The last frame is kept in the build tree to look at.

#include "tests/support/test_support.h"
#include "tests/ui/glyph_art.h"
#include "ui/installer_window.h"
#include "ui/installer_window_state.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace gravik {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t LABEL_TEXT = 0xaecbdd;
constexpr int ROWS_LEFT = 60;
constexpr int ROWS_TOP = 140;
constexpr int ROW_HEIGHT = 20;
const fs::path SCREENSHOTS = fs::path(GRAVIK_BINARY_DIR) / "screenshots";

struct SurfaceDeleter {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};

// The characters of a UTF-8 text, each as its bytes.
std::vector<std::string> charactersOf(const std::string& text)
{
    std::vector<std::string> characters;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        characters.push_back(text.substr(at, length));
        at += length;
    }
    return characters;
}

class ChooserNamesTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ASSERT_TRUE(m_surface) << SDL_GetError();
        state().renderer.reset(SDL_CreateSoftwareRenderer(m_surface.get()));
        ASSERT_TRUE(state().renderer) << SDL_GetError();
        state().ticks = [] { return 1000u; };
        state().mousePosition = [] { return SDL_Point{0, 0}; };
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    }
    void TearDown() override
    {
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
        TempFolderTest::TearDown();
    }

    InstallerWindowState& state() { return m_window.state(); }

    std::uint32_t rgb(int x, int y) const
    {
        const auto* pixel = static_cast<const std::uint8_t*>(m_surface->pixels) + y * m_surface->pitch + x * 4;
        return static_cast<std::uint32_t>(pixel[0]) << 16 | static_cast<std::uint32_t>(pixel[1]) << 8 | pixel[2];
    }

    static void pushKey(SDL_Keycode key)
    {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = key;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    // Whether a chooser row (not the focused one) shows the label, each character
    // its expected glyph at scale 2 and nothing lit between.
    void expectRowShows(int row, const std::string& label) const
    {
        SCOPED_TRACE(label);
        const int top = ROWS_TOP + row * ROW_HEIGHT;
        const std::vector<std::string> characters = charactersOf(label);
        for (std::size_t k = 0; k < characters.size(); ++k) {
            const std::optional<Glyph> glyph = test::expectedGlyph(characters[k]);
            ASSERT_TRUE(glyph.has_value()) << "no expected glyph for " << characters[k];
            const int left = ROWS_LEFT + static_cast<int>(k) * 12;
            for (int y = 0; y < 14; ++y) {
                for (int x = 0; x < 12; ++x) {
                    const bool lit = x < 10 && ((*glyph)[static_cast<std::size_t>(y / 2)] & (0x10 >> (x / 2))) != 0;
                    ASSERT_EQ(rgb(left + x, top + y) == LABEL_TEXT, lit)
                        << characters[k] << " (character " << k << ") at " << x << ", " << y;
                }
            }
        }
    }

    // Declared first, so the window (and its renderer) goes before the surface.
    std::unique_ptr<SDL_Surface, SurfaceDeleter> m_surface{
        SDL_CreateRGBSurfaceWithFormat(0, 760, 430, 32, SDL_PIXELFORMAT_RGBA32)};
    InstallerWindow m_window;
};

TEST_F(ChooserNamesTest, AFolderOfPlayersFilesShowsEveryNameAsItIs)
{
    const fs::path home = dir() / "home";
    const std::string image = "Mobrik (USA) [!].rvz";
    fs::create_directories(home / "T\xc3\xa9l\xc3\xa9" "chargements");
    fs::create_directories(home / "lost+found");
    // For the screenshot: a character the font lacks, and a byte that is no UTF-8.
    fs::create_directories(home / "\xe2\x82\xac discs");
    fs::create_directories(home / "old \xff");
    test::writeFile(home / image, "a dump");
    const test::EnvironmentOverride homeVariable("HOME", home.string());
    const test::EnvironmentOverride user("USER", nullptr);
    state().noteImage = [](const fs::path& file) -> std::optional<std::string> {
        if (file.extension() == ".rvz")
            return "Mobrik USA, RVZ";
        return std::nullopt;
    };

    // The first list: the image found, then the home folder (and the places in it);
    // the home folder opens, then the chooser is left with its last frame drawn.
    pushKey(SDLK_DOWN);
    pushKey(SDLK_RETURN);
    pushKey(SDLK_ESCAPE);
    EXPECT_EQ(chooseInWindow(m_window, ChooserKind::DiscImage, {}), "");
    fs::create_directories(SCREENSHOTS);
    SDL_SaveBMP(m_surface.get(), (SCREENSHOTS / "installer-chooser-names.bmp").c_str());

    // Row 0 is the focused way up; then the folders by name, then the image.
    expectRowShows(1, "T\xc3\xa9l\xc3\xa9" "chargements/");
    expectRowShows(2, "lost+found/");
    expectRowShows(5, image);
}

} // namespace
} // namespace gravik
