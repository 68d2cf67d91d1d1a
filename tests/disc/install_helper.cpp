// disc-install-helper IMAGE INSTALL_FOLDER [options]
//   --kill-at PERCENT        SIGKILL itself once extraction progress reaches PERCENT
//   --file-size-limit BYTES  RLIMIT_FSIZE for everything it writes (SIGXFSZ ignored)
//   --ready FILE --wait-for FILE
//                            just before the final move, create the first file and
//                            wait (up to 30 s) until the second exists
// Exit status 0 on success; 1 with the message on standard error otherwise.

#include "disc/assets.h"
#include "disc/disc_image.h"
#include "launcher/disc_console.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: disc-install-helper IMAGE INSTALL_FOLDER [options]\n";
        return 2;
    }
    long killAt = -1;
    std::filesystem::path ready, waitFor;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--kill-at") {
            killAt = std::strtol(value, nullptr, 10);
        } else if (option == "--file-size-limit") {
            const rlim_t limit = std::strtoull(value, nullptr, 10);
            const rlimit bound = {limit, limit};
            std::signal(SIGXFSZ, SIG_IGN);
            if (::setrlimit(RLIMIT_FSIZE, &bound) != 0)
                return 3;
        } else if (option == "--ready") {
            ready = value;
        } else if (option == "--wait-for") {
            waitFor = value;
        } else {
            std::cerr << "unknown option " << option << '\n';
            return 2;
        }
    }

    // The console has its line first, as in the launcher.
    const gravik::AssetsProgress console = gravik::consoleAssetsProgress({});
    const gravik::AssetsProgress progress = [&](gravik::AssetsStep step, unsigned percent, const std::string& text) {
        console(step, percent, text);
        if (step == gravik::AssetsStep::Finishing) {
            if (!ready.empty())
                std::ofstream{ready};
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!waitFor.empty() && !std::filesystem::exists(waitFor) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return;
        }
        if (step == gravik::AssetsStep::Entry && killAt >= 0 && static_cast<long>(percent) >= killAt)
            ::kill(::getpid(), SIGKILL);
    };

    std::string error;
    gravik::DiscImage image;
    if (!image.open(argv[1], error) || !gravik::installAssets(image, argv[2], error, progress)) {
        std::cerr << error << '\n';
        return 1;
    }
    return 0;
}
