// Writes a sample disc image:
//   make-sample-disc [--region usa|europe] [--full-size] [--padding zero|junk|random] OUTPUT
// Junk padding is what a pressed disc holds between its files, and what RVZ stores
// as seeds; random padding is the control that no packer can shrink.

#include "tools/sample_disc.h"

#include <iostream>
#include <string_view>

int main(int argc, char** argv)
{
    using namespace gravik::sample;
    Region region = Region::Usa;
    bool fullSize = false;
    Padding padding = Padding::Zero;
    const char* output = nullptr;
    // Options may come in any order and a repeated option overrides the earlier one; only the
    // first argument not starting with a dash becomes the output path.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--full-size") {
            fullSize = true;
        } else if (argument == "--region" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            if (value == "usa") {
                region = Region::Usa;
            } else if (value == "europe") {
                region = Region::Europe;
            } else {
                std::cerr << "Unknown region " << value << " (usa or europe).\n";
                return 2;
            }
        } else if (argument == "--padding" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            if (value == "zero") {
                padding = Padding::Zero;
            } else if (value == "junk") {
                padding = Padding::Junk;
            } else if (value == "random") {
                padding = Padding::Random;
            } else {
                std::cerr << "Unknown padding " << value << " (zero, junk or random).\n";
                return 2;
            }
        } else if (!output && !argument.starts_with("-")) {
            output = argv[i];
        } else {
            std::cerr << "Usage: " << argv[0] << " [--region usa|europe] [--full-size] [--padding zero|junk|random] OUTPUT\n";
            return 2;
        }
    }
    // Exit status 2 marks a bad command line, 1 a failure to write the image and 0 success.
    if (!output) {
        std::cerr << "Usage: " << argv[0] << " [--region usa|europe] [--full-size] [--padding zero|junk|random] OUTPUT\n";
        return 2;
    }
    std::string error;
    // The layout is built in memory first; writeDiscImage then renders it and streams it out chunk
    // by chunk.
    if (!writeDiscImage(sampleDisc(region, fullSize, padding), output, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    return 0;
}
