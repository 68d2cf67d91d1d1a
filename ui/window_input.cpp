/*
 * Maps SDL key and controller events to focus actions, recognises and flushes the player's input
 * by event-type ranges, steps a wrapping focus index, and keeps the open game controllers. A
 * screen feeds inputAction's result to movedFocus to move among its elements. isPlayerInput and
 * discardPlayerInput read the same PLAYER_INPUT ranges, so what one recognises the other removes.
 * Controllers::handle has to see each hot-plug event, so that m_open holds one reference per
 * connected controller.
 */
#include "ui/window_input.h"

#include <algorithm>

namespace gravik {

InputAction inputAction(const SDL_Event& event)
{
    if (event.type == SDL_KEYDOWN) {
        const bool repeated = event.key.repeat != 0;
        switch (event.key.keysym.sym) {
        case SDLK_TAB:
            // Shift reverses Tab. Repeats are not checked here, so a held Tab keeps stepping.
            return (event.key.keysym.mod & KMOD_SHIFT) != 0 ? InputAction::Previous : InputAction::Next;
        case SDLK_UP:
        case SDLK_LEFT:
            return InputAction::Previous;
        case SDLK_DOWN:
        case SDLK_RIGHT:
            return InputAction::Next;
        // A held key presses once: a second press could answer the box it opened.
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
        case SDLK_SPACE:
            return repeated ? InputAction::None : InputAction::Press;
        case SDLK_ESCAPE:
            return repeated ? InputAction::None : InputAction::Close;
        default:
            return InputAction::None;
        }
    }
    if (event.type == SDL_CONTROLLERBUTTONDOWN) {
        // Controller button events carry no repeat flag, so each press maps straight to its
        // action.
        switch (event.cbutton.button) {
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
            return InputAction::Previous;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
            return InputAction::Next;
        case SDL_CONTROLLER_BUTTON_A:
            return InputAction::Press;
        case SDL_CONTROLLER_BUTTON_B:
            return InputAction::Close;
        default:
            return InputAction::None;
        }
    }
    return InputAction::None;
}

namespace {

// The player's input by event type, first and last of each run of types.
constexpr Uint32 PLAYER_INPUT[][2] = {
    {SDL_QUIT, SDL_QUIT},
    {SDL_KEYDOWN, SDL_MOUSEMOTION - 1},                      // keys, text input
    {SDL_MOUSEMOTION, SDL_JOYAXISMOTION - 1},                // the mouse
    {SDL_JOYAXISMOTION, SDL_JOYBUTTONUP},                    // joysticks
    {SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERBUTTONUP},      // controllers
    {SDL_CONTROLLERTOUCHPADDOWN, SDL_CONTROLLERTOUCHPADUP},  // their touchpads
    {SDL_FINGERDOWN, SDL_CLIPBOARDUPDATE - 1},               // touch screens, gestures
};

} // namespace

// A linear scan over inclusive ranges. SDL_QUIT is among them, so a close request counts as input
// too.
bool isPlayerInput(const SDL_Event& event)
{
    for (const auto& [first, last] : PLAYER_INPUT) {
        if (event.type >= first && event.type <= last)
            return true;
    }
    return false;
}

void discardPlayerInput()
{
    // Pumping first moves pending system events into the queue, so they are flushed now and not
    // left for a later wait.
    SDL_PumpEvents();
    for (const auto& [first, last] : PLAYER_INPUT)
        SDL_FlushEvents(first, last);
}

int movedFocus(int focus, int count, InputAction action)
{
    // With no elements the focus is 0, whatever was passed in.
    if (count <= 0)
        return 0;
    switch (action) {
    case InputAction::Next:
        // For example, focus 2 of count 3 with Next wraps to 0.
        return (focus + 1) % count;
    case InputAction::Previous:
        // Adding count before subtracting keeps the operand non-negative: focus 0, count 3 gives
        // (0 + 3 - 1) % 3 = 2.
        return (focus + count - 1) % count;
    default:
        return focus;
    }
}

void Controllers::handle(const SDL_Event& event)
{
    if (event.type == SDL_CONTROLLERDEVICEADDED) {
        // An added device is named by its device index, a removed one by its instance id.
        SDL_GameController* controller = SDL_GameControllerOpen(event.cdevice.which);
        if (!controller)
            return;
        if (std::find(m_open.begin(), m_open.end(), controller) != m_open.end())
            SDL_GameControllerClose(controller); // opened before: SDL counted a second reference
        else
            m_open.push_back(controller);
    } else if (event.type == SDL_CONTROLLERDEVICEREMOVED) {
        // An id that is not open yields null or a pointer not in m_open, and either case is left
        // alone.
        SDL_GameController* controller = SDL_GameControllerFromInstanceID(event.cdevice.which);
        const auto found = std::find(m_open.begin(), m_open.end(), controller);
        if (controller && found != m_open.end()) {
            SDL_GameControllerClose(controller);
            m_open.erase(found);
        }
    }
}

// The destructor calls this too. Clearing the list means a second call closes nothing.
void Controllers::closeAll()
{
    for (SDL_GameController* controller : m_open)
        SDL_GameControllerClose(controller);
    m_open.clear();
}

} // namespace gravik
