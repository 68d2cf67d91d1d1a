// gravik-verify-image [--form FORM] IMAGE: runs verifyImage, as the launcher does, with
// the SHA-256 form the launcher chooses or the one named (portable, SSSE3, AVX2 or
// SHA-NI; see gravik-sha256-forms), and says which form ran.
//
// The timed program of bench/verify_vs_openssl.sh.

#include "disc/disc_image.h"
#include "disc/sha256_internal.h"
#include "disc/verify.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    using namespace gravik::sha256_internal;
    const char* image = argc == 2 ? argv[1] : nullptr;
    if (argc == 4 && std::strcmp(argv[1], "--form") == 0) {
        std::string error;
        if (!useFormNamed(argv[2], error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
        image = argv[3];
    }
    if (image == nullptr) {
        std::fprintf(stderr, "usage: gravik-verify-image [--form FORM] IMAGE\n");
        return 2;
    }
    std::string error;
    gravik::DiscImage opened;
    const bool intact = opened.open(image, error) && gravik::verifyImage(opened, error, {});
    std::printf("%s\nSHA-256 form: %s\n", intact ? "intact" : error.c_str(), formName(selectedForm()));
    return intact ? 0 : 1;
}
