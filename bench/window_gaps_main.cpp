// gravik-window-gaps IMAGE INSTALL_FOLDER [--progress-only]: checks and installs a
// disc into a real installer window, as the launcher does, and reports the longest
// time the window went without draining its event queue. With --progress-only the
// window is served by progress calls alone, as it was before the work ticked.

#include "disc/assets.h"
#include "disc/disc_image.h"
#include "disc/verify.h"
#include "ui/front_end.h"
#include "ui/installer_window_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    using namespace gravik;
    const bool progressOnly = argc == 4 && std::strcmp(argv[3], "--progress-only") == 0;
    if (argc != 3 && !progressOnly) {
        std::fprintf(stderr, "usage: gravik-window-gaps IMAGE INSTALL_FOLDER [--progress-only]\n");
        return 2;
    }
    InstallerWindowOwner owner = std::make_unique<InstallerWindow>();
    std::string error;
    if (!openInstallerWindow(*owner, error)) {
        std::fprintf(stderr, "Could not open the installer: %s\n", error.c_str());
        return 1;
    }

    // Drains happen only inside the callbacks, so looking after each one sees them all.
    std::uint32_t lastDrain = 0;
    std::uint32_t longest = 0;
    std::uint32_t drains = 0;
    std::uint32_t over100 = 0; // gaps above the 100 ms a window should never wait
    std::string longestEnd = "nothing";
    std::string last = "the start";
    auto observe = [&](const std::string& where) {
        const std::uint32_t drained = owner->state().lastDrainTicks;
        if (drained == lastDrain)
            return;
        if (lastDrain != 0 && drained - lastDrain > 100)
            ++over100;
        if (lastDrain != 0 && drained - lastDrain > longest) {
            longest = drained - lastDrain;
            longestEnd = "from " + last + " to " + where;
        }
        last = where;
        lastDrain = drained;
        ++drains;
    };
    const PercentCallback windowPercent = verificationProgress(owner);
    const PercentCallback percent = [&](unsigned value) {
        windowPercent(value);
        observe(std::string("check ") + std::to_string(value) + "%");
    };
    const ProgressCallback windowProgress = extractionProgress(owner);
    const AssetsProgress progress = [&](AssetsStep step, unsigned value, const std::string& text) {
        if (step != AssetsStep::Entry && step != AssetsStep::Finishing)
            return;
        windowProgress(value, text);
        observe(std::string("extraction ") + std::to_string(value) + "% " + text);
    };
    const WorkTick windowWork = windowTick(owner);
    WorkTick tick;
    if (!progressOnly) {
        tick = [&] {
            windowWork();
            observe("a work tick");
        };
    }

    DiscImage image;
    if (!image.open(argv[1], error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::uint32_t start = SDL_GetTicks();
    showProgress(*owner, 0, "", "Checking disc");
    observe("the start");
    // The hash as the check computes it; the full-size sample has no expected digest.
    std::string digest;
    const bool installed =
        hashImageFile(image, digest, error, percent, tick) && installAssets(image, argv[2], error, progress, tick);
    // The stretch after the last drain counts too: the window waits until the next one.
    const std::uint32_t end = SDL_GetTicks();
    // After "Finishing installation..." one call flushes the staged tree to the
    // storage; the window waits for it, and it is reported apart from the work.
    const std::uint32_t finishing = end - lastDrain;
    if (!installed) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%s: longest gap between drains %u ms (%s); %u of %u gaps above 100 ms, in %.1f s; then %u ms "
                "from %s to the end\n",
                progressOnly ? "progress calls only" : "progress calls and work ticks", longest,
                longestEnd.c_str(), over100, drains, (end - start) / 1000.0, finishing, last.c_str());
    return 0;
}
