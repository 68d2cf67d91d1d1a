/*
 * Builds one report line about SDL's video: the driver in use, else what SDL_VIDEODRIVER asks for,
 * then every driver this SDL was built with.
 */
#include "ui/video_facts.h"

#include <SDL2/SDL.h>

#include <cstdlib>

namespace gravik {

std::string videoDriverFacts()
{
    std::string text;
    if (const char* current = SDL_GetCurrentVideoDriver()) {
        text = std::string(current) + " (in use)";
    } else {
        const char* asked = std::getenv("SDL_VIDEODRIVER");
        // The variable is the player's text: only a driver's name is repeated.
        bool known = false;
        // Runs only when the variable is set; unknown text is never echoed, only reported as
        // naming no driver.
        for (int i = 0; asked && i < SDL_GetNumVideoDrivers(); ++i)
            known = known || std::string(SDL_GetVideoDriver(i)) == asked;
        text = std::string("not started in this run; SDL_VIDEODRIVER ") +
               (!asked ? "is not set" : known ? std::string("asks for ") + asked : "names no driver of this SDL");
    }
    std::string built;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i)
        built += std::string(built.empty() ? "" : ", ") + SDL_GetVideoDriver(i);
    // For example, "x11 (in use); built with x11, wayland".
    return text + "; built with " + (built.empty() ? std::string("none") : built);
}

} // namespace gravik
