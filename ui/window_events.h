#pragma once

// How the installer window's screens wait: one wait for every screen that waits for
// the player, and the draining that keeps the window alive while something else runs.

#include "ui/installer_window.h"
#include "ui/installer_window_state.h"

#include <SDL2/SDL.h>

#include <functional>

namespace gravik {

// Waits for the window's events and gives each, once the controllers have seen it, to
// `handle` until that says the screen is done; `idle` runs after each wait that
// brought nothing. The setup screen, the window's boxes and its chooser all wait here.
void runModal(InstallerWindow& window, const std::function<bool(const SDL_Event&)>& handle,
              const std::function<void()>& idle = {});

// Mouse motion and progress calls can come far faster than anyone can see.
// What matters is that the queue is served, so the desktop sees a live window; a
// close request during the install is noted in closeRequested, for the caller to
// ask about. True when the window was uncovered or changed and should be drawn again.
bool drainEvents(InstallerWindow& window);

// Input that arrived while a box was open was meant for the box.
class DiscardInputWhenDone {
public:
    explicit DiscardInputWhenDone(InstallerWindowState& state) : m_state(state) {}
    ~DiscardInputWhenDone() { m_state.discardStaleInput(); }
    DiscardInputWhenDone(const DiscardInputWhenDone&) = delete;
    DiscardInputWhenDone& operator=(const DiscardInputWhenDone&) = delete;

private:
    InstallerWindowState& m_state;
};

// While a dialog program is open: the window answers the desktop and shows itself
// when uncovered, and the player's input goes nowhere.
void serveBehindDialog(InstallerWindow& window);

// Draws again unless the last throttled drawing was a moment ago; true when it drew.
bool throttledRedraw(InstallerWindow& window);

} // namespace gravik
