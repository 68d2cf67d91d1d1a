#include "ui/icon.h"

#include <SDL2/SDL.h>

namespace gravik {

const std::array<std::uint8_t, ICON_BYTES> iconPixels = {
#include "ui/icon_pixels.inc"
};

void setWindowIcon(SDL_Window* window)
{
    if (!window)
        return;
    // SDL only reads the pixels here (SDL_SetWindowIcon copies them), so the
    // constant data can back the surface without a copy.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(iconPixels.data()), ICON_SIZE,
                                                           ICON_SIZE, 32, ICON_SIZE * 4, SDL_PIXELFORMAT_ABGR8888);
    if (!icon)
        return;
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

} // namespace gravik
