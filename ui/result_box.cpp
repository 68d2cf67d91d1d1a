#include "ui/result_box.h"

#include "base/run_log.h"
#include "ui/box_text.h"
#include "ui/dialogs.h"

#include <SDL2/SDL.h>

namespace gravik {

bool showResultBox(const std::string& title, const std::string& message, bool failed)
{
    run_log::shown("result box", title + ": " + message);
    if (showResultInDialog(title, message, failed))
        return true;
    // SDL's box opens its own connection to the display; the video subsystem is started
    // all the same, as everywhere else, and stopped again.
    const bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    const bool shown = SDL_ShowSimpleMessageBox(failed ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION,
                                                title.c_str(), boxText(message).c_str(), nullptr) == 0;
    if (video)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return shown;
}

} // namespace gravik
