// gravik-install-assets [--form FORM] IMAGE INSTALL_FOLDER: runs installAssets as the
// launcher does, progress line included, with the SHA-256 form the launcher chooses or
// the one named (see gravik-sha256-forms). The timed program of bench/install_vs_copy.sh;
// a plain program, so that its peak memory is the install's, not a benchmark library's.

#include "disc/assets.h"
#include "disc/disc_image.h"
#include "launcher/disc_console.h"
#include "disc/sha256_internal.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    using namespace gravik::sha256_internal;
    int first = 1;
    if (argc == 5 && std::strcmp(argv[1], "--form") == 0) {
        std::string error;
        if (!useFormNamed(argv[2], error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
        first = 3;
    }
    if (argc - first != 2) {
        std::fprintf(stderr, "usage: gravik-install-assets [--form FORM] IMAGE INSTALL_FOLDER\n");
        return 2;
    }
    std::string error;
    gravik::DiscImage image;
    if (!image.open(argv[first], error) ||
        !gravik::installAssets(image, argv[first + 1], error, gravik::consoleAssetsProgress({}))) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
