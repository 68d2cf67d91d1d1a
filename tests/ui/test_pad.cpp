// A game controller for tests of the packaged launcher, preloaded into it
// (LD_PRELOAD): when the launcher starts SDL's game-controller subsystem, this
// plugs in one of SDL's virtual controllers and presses its buttons as the test
// asks. The machines that run the tests have no input devices at all.
//
// The test appends one button name a line to the file named by
// GRAVIK_TEST_PAD_FILE: a, b, up, down, left, right. Each press is held long
// enough for the launcher to see it, then let go.

#include <SDL2/SDL.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex padLock;
SDL_Joystick* pad = nullptr; // under padLock
bool attached = false;

int buttonNamed(const std::string& name)
{
    if (name == "a")
        return SDL_CONTROLLER_BUTTON_A;
    if (name == "b")
        return SDL_CONTROLLER_BUTTON_B;
    if (name == "up")
        return SDL_CONTROLLER_BUTTON_DPAD_UP;
    if (name == "down")
        return SDL_CONTROLLER_BUTTON_DPAD_DOWN;
    if (name == "left")
        return SDL_CONTROLLER_BUTTON_DPAD_LEFT;
    if (name == "right")
        return SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    return -1;
}

void setButton(int button, Uint8 value)
{
    const std::lock_guard<std::mutex> lock(padLock);
    if (pad)
        SDL_JoystickSetVirtualButton(pad, button, value);
}

// Follows the command file for the rest of the process; the process replaces itself
// with the game or ends, and this thread with it.
void pressAsAsked(std::string file)
{
    using namespace std::chrono_literals;
    std::streamoff done = 0;
    for (;;) {
        std::ifstream commands(file);
        commands.seekg(done);
        std::string line;
        while (std::getline(commands, line)) {
            done = commands.tellg();
            if (done < 0)
                break;
            const int button = buttonNamed(line);
            if (button < 0)
                continue;
            setButton(button, 1);
            std::this_thread::sleep_for(150ms);
            setButton(button, 0);
            std::this_thread::sleep_for(150ms);
        }
        if (done < 0)
            done = 0;
        std::this_thread::sleep_for(20ms);
    }
}

} // namespace

extern "C" int SDL_InitSubSystem(Uint32 flags)
{
    using InitSubSystem = int (*)(Uint32);
    static const auto real = reinterpret_cast<InitSubSystem>(dlsym(RTLD_NEXT, "SDL_InitSubSystem"));
    const int result = real(flags);
    const char* file = std::getenv("GRAVIK_TEST_PAD_FILE");
    if (result != 0 || (flags & SDL_INIT_GAMECONTROLLER) == 0 || !file || attached)
        return result;
    const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, SDL_CONTROLLER_BUTTON_MAX, 0);
    if (device < 0)
        return result;
    attached = true;
    {
        const std::lock_guard<std::mutex> lock(padLock);
        pad = SDL_JoystickOpen(device);
    }
    std::thread(pressAsAsked, std::string(file)).detach();
    return result;
}

extern "C" void SDL_QuitSubSystem(Uint32 flags)
{
    using QuitSubSystem = void (*)(Uint32);
    static const auto real = reinterpret_cast<QuitSubSystem>(dlsym(RTLD_NEXT, "SDL_QuitSubSystem"));
    if ((flags & SDL_INIT_GAMECONTROLLER) != 0) {
        const std::lock_guard<std::mutex> lock(padLock);
        if (pad)
            SDL_JoystickClose(pad);
        pad = nullptr;
    }
    real(flags);
}
