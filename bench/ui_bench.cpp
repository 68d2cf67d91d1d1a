// One full redraw of the installer window with SDL's software renderer into a
// memory surface, in a busy state with full fields and a long status line.

#include "ui/installer_window.h"
#include "ui/installer_window_state.h"

#include <benchmark/benchmark.h>

namespace {

void fullRedraw(benchmark::State& run)
{
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 760, 430, 32, SDL_PIXELFORMAT_RGBA32);
    if (!surface) {
        run.SkipWithError(SDL_GetError());
        return;
    }
    {
        gravik::InstallerWindow window;
        gravik::InstallerWindowState& state = window.state();
        state.renderer.reset(SDL_CreateSoftwareRenderer(surface));
        state.ticks = [] { return 8000u; };
        state.mousePosition = [] { return SDL_Point{640, 140}; };
        state.discImageText = "/home/player/Games/Discs/GameCube/Mobrik (USA) (Rev 1).iso";
        state.installFolderText = "/home/player/.local/share/open-gravik/installations/mobrik";
        state.busy = true;
        state.percent = 57;
        // Longer than the 111 characters that fit: the status line is drawn full.
        state.status = "Extracting (57%): files/stage/world3/castle/objects/tower_gate_upper.dat, file 212 of 344, "
                       "written and read back";
        for (auto _ : run)
            gravik::drawInstallerWindow(window);
    }
    SDL_FreeSurface(surface);
}
BENCHMARK(fullRedraw)->Unit(benchmark::kMicrosecond);

} // namespace
