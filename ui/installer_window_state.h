#pragma once

// The installer window's state record. Only the window's own code and its tests
// look inside; everyone else holds an InstallerWindow.

#include "ui/installer_window.h"

#include <SDL2/SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace gravik {

struct SdlWindowDeleter {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
struct SdlRendererDeleter {
    void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
};
using SdlWindowPtr = std::unique_ptr<SDL_Window, SdlWindowDeleter>;
using SdlRendererPtr = std::unique_ptr<SDL_Renderer, SdlRendererDeleter>;

// Pairs a successful SDL_InitSubSystem(SDL_INIT_VIDEO) with one SDL_QuitSubSystem,
// so that SDL's reference count stays balanced whatever else failed.
class VideoSubsystem {
public:
    VideoSubsystem() = default;
    ~VideoSubsystem() { stop(); }
    VideoSubsystem(const VideoSubsystem&) = delete;
    VideoSubsystem& operator=(const VideoSubsystem&) = delete;

    [[nodiscard]] bool start(std::string& error);
    void stop();
    bool started() const { return m_started; }

private:
    bool m_started = false;
};

inline constexpr const char* SETUP_STATUS = "Choose your disc image and where to install";

struct InstallerWindowState {
    SdlWindowPtr window;
    SdlRendererPtr renderer;
    std::string discImageText;
    std::string installFolderText;
    std::string status = SETUP_STATUS;
    std::uint32_t percent = 0; // above 100: no percentage known
    bool busy = false;
    SDL_Rect discFieldRect{45, 125, 520, 44};
    SDL_Rect discBrowseRect{580, 125, 135, 44};
    SDL_Rect folderFieldRect{45, 218, 520, 44};
    SDL_Rect folderBrowseRect{580, 218, 135, 44};
    SDL_Rect installButtonRect{265, 300, 230, 54};
    std::uint32_t lastDrawTicks = 0; // 0: no throttled redraw yet
    std::uint32_t lastDrainTicks = 0; // when the event queue was last drained during an install

    // Where the window reads the time and the pointer; tests put in their own.
    std::function<std::uint32_t()> ticks = [] { return SDL_GetTicks(); };
    std::function<SDL_Point()> mousePosition = [] {
        SDL_Point point{};
        SDL_GetMouseState(&point.x, &point.y);
        return point;
    };

    VideoSubsystem video;
};

// The text of the completion box.
std::string completionMessage(const std::string& installFolder, bool gameStartsNext);

} // namespace gravik
