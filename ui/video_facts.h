#pragma once

#include <string>

namespace gravik {

// SDL's video driver for a report: the one in use when the window's video runs, else
// what SDL_VIDEODRIVER asks for, with the drivers this SDL was built with.
std::string videoDriverFacts();

} // namespace gravik
