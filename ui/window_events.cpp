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
        noteInputDevice(window.state(), event);
        if (handle(event))
            return;
    }
}

void noteInputDevice(InstallerWindowState& state, const SDL_Event& event)
{
    switch (event.type) {
    case SDL_CONTROLLERBUTTONDOWN:
        state.lastInputFromController = true;
        break;
    case SDL_KEYDOWN:
    case SDL_MOUSEBUTTONDOWN:
        state.lastInputFromController = false;
        break;
    default:
        break;
    }
}

bool drainEvents(InstallerWindow& window)
{
    InstallerWindowState& state = window.state();
    bool redraw = false;
    SDL_Event event;
    // Every event queued now: SDL_PollEvent stops at a mark that an earlier wait may
    // have left in the queue, and a close request behind it would wait a whole step.
    SDL_PumpEvents();
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        state.controllers.handle(event);
        noteInputDevice(state, event);
        if (event.type == SDL_WINDOWEVENT)
            redraw = true;
        // Asked about where a box may be shown, not here: this may run behind a dialog.
        else if (event.type == SDL_QUIT && state.busy && !state.complete)
            state.closeRequested = true;
    }
    state.lastDrainTicks = state.ticks();
    return redraw;
}

void serveBehindDialog(InstallerWindow& window)
{
    if (drainEvents(window))
        drawInstallerWindow(window);
    // A box cannot stand over a dialog program's window: the close is dropped, as
    // any click made meanwhile.
    window.state().closeRequested = false;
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
