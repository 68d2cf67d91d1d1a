#include "launcher/disc_console.h"

#include "base/text.h"

#include <filesystem>
#include <iostream>
#include <utility>

namespace gravik {

AssetsProgress consoleAssetsProgress(ProgressCallback window)
{
    return [window = std::move(window)](AssetsStep step, unsigned percent, const std::string& text) {
        switch (step) {
        case AssetsStep::Extracting:
            std::cout << "Extracting the game data. Your disc image is not copied or modified...\n" << std::flush;
            return;
        case AssetsStep::Entry:
            std::cout << "\r[" << percent << "%] " << text << "          " << std::flush;
            break;
        case AssetsStep::Extracted:
            std::cout << '\n' << std::flush;
            return;
        case AssetsStep::Finishing:
            break;
        case AssetsStep::Installed:
            std::cout << "Game data installed in " << quotedPath(std::filesystem::path(text)) << '\n' << std::flush;
            return;
        }
        if (window)
            window(percent, text);
    };
}

void printRemovedLeftover(const std::filesystem::path& removed)
{
    std::cout << "Removed the leftovers of an interrupted installation: " << quotedPath(removed) << '\n'
              << std::flush;
}

} // namespace gravik
