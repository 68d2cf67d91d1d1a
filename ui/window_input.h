#pragma once

// Keys and game controllers in the installer window: what an event asks of the
// focus, which events are the player's input, and the controllers that are open.
// Nothing here draws.

#include <SDL2/SDL.h>

#include <vector>

namespace gravik {

enum class InputAction { None, Next, Previous, Press, Close };

// Tab, Shift+Tab, the arrow keys and the D-pad move the focus; Return, Space and
// the controller's south button press; Escape and the east button close. Every
// other event, the mouse's included, is None.
InputAction inputAction(const SDL_Event& event);

// A click, key, touch or controller input: dropped while a dialog or box is open.
bool isPlayerInput(const SDL_Event& event);

// Takes the player's input that arrived until now off the queue, keeping every
// other event (window, hot-plug).
void discardPlayerInput();

// The focus after `action` among `count` elements, wrapping around at both ends.
int movedFocus(int focus, int count, InputAction action);

// The game controllers plugged in, opened as SDL reports them and closed as they
// go; SDL reports those present at start as added too.
class Controllers {
public:
    Controllers() = default;
    ~Controllers() { closeAll(); }
    Controllers(const Controllers&) = delete;
    Controllers& operator=(const Controllers&) = delete;

    // Follows a device event; other events are ignored.
    void handle(const SDL_Event& event);
    void closeAll();
    bool any() const { return !m_open.empty(); }

private:
    std::vector<SDL_GameController*> m_open;
};

} // namespace gravik
