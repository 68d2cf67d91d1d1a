#include "ui/window_events.h"

#include <cstdint>

namespace gravik {

namespace {

constexpr std::uint32_t THROTTLE_MS = 32;
constexpr int EVENT_WAIT_MS = 33;

} // namespace

void runModal(InstallerWindow& window, const std::function<bool(const SDL_Event&)>& handle,
              const std::function<void()>& idle)
{
    for (;;) {
        SDL_Event event;
        // A failed wait is handled like one that timed out.
        if (SDL_WaitEventTimeout(&event, EVENT_WAIT_MS) == 0) {
            if (idle)
                idle();
            continue;
        }
        window.state().controllers.handle(event);
        if (handle(event))
            return;
    }
}

bool drainEvents(InstallerWindow& window)
{
    bool redraw = false;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        window.state().controllers.handle(event);
        if (event.type == SDL_WINDOWEVENT)
            redraw = true;
    }
    window.state().lastDrainTicks = window.state().ticks();
    return redraw;
}

void serveBehindDialog(InstallerWindow& window)
{
    if (drainEvents(window))
        drawInstallerWindow(window);
}

bool throttledRedraw(InstallerWindow& window)
{
    InstallerWindowState& state = window.state();
    const std::uint32_t now = state.ticks();
    if (state.lastDrawTicks != 0 && now - state.lastDrawTicks <= THROTTLE_MS)
        return false;
    state.lastDrawTicks = now;
    drawInstallerWindow(window);
    return true;
}

} // namespace gravik
