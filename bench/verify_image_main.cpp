// gravik-verify-image IMAGE            runs verifyImage, as the launcher does
// gravik-verify-image --form FORM IMAGE  prints the digest computed with one form
//                                        (portable or shani), reading as hashImageFile does
//
// The timed programs of bench/verify_vs_openssl.sh.

#include "disc/sha256.h"
#include "disc/sha256_internal.h"
#include "disc/verify.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

using gravik::sha256_internal::Form;

int hashWithForm(Form form, const char* image)
{
    if (!gravik::sha256_internal::formSupported(form)) {
        std::fprintf(stderr, "this processor lacks the %s form\n", gravik::sha256_internal::formName(form));
        return 1;
    }
    constexpr std::size_t BUFFER_SIZE = 1'048'576;
    std::ifstream stream(image, std::ios::binary);
    if (!stream.is_open()) {
        std::fprintf(stderr, "cannot open %s\n", image);
        return 1;
    }
    const std::unique_ptr<char[]> buffer(new char[BUFFER_SIZE]());
    gravik::Sha256Context context;
    gravik::sha256Init(context);
    while (stream) {
        stream.read(buffer.get(), BUFFER_SIZE);
        gravik::sha256_internal::sha256Update(form, context, buffer.get(),
                                              static_cast<std::uint64_t>(stream.gcount()));
    }
    if (stream.bad()) {
        std::fprintf(stderr, "cannot read %s\n", image);
        return 1;
    }
    const std::string hex = gravik::digestToHex(gravik::sha256_internal::sha256Final(form, context));
    std::printf("%s  %s\n", hex.c_str(), image);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--form") == 0) {
        if (std::strcmp(argv[2], "portable") == 0)
            return hashWithForm(Form::Portable, argv[3]);
        if (std::strcmp(argv[2], "shani") == 0)
            return hashWithForm(Form::ShaNi, argv[3]);
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: gravik-verify-image [--form portable|shani] IMAGE\n");
        return 2;
    }
    std::string error;
    if (!gravik::verifyImage(argv[1], error, {})) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("intact (%s form)\n",
                gravik::sha256_internal::formName(gravik::sha256_internal::selectedForm()));
    return 0;
}
