// gravik-install-assets IMAGE INSTALL_FOLDER: runs installAssets as the launcher does,
// progress line included. The timed program of bench/install_vs_copy.sh; a plain
// program, so that its peak memory is the install's, not a benchmark library's.

#include "disc/assets.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: gravik-install-assets IMAGE INSTALL_FOLDER\n");
        return 2;
    }
    std::string error;
    if (!gravik::installAssets(argv[1], argv[2], error, {})) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
