#pragma once

#include "disc/disc_image.h"
#include "disc/verify.h"
#include "tools/sample_disc.h"

#include <filesystem>
#include <string>

namespace gravik::test {

// The digest-mismatch message exactly as the image check writes it: an image whose
// header names the USA disc but whose bytes are not the sample disc's.
inline std::string mismatchMessage(const std::filesystem::path& folder)
{
    const std::filesystem::path image = folder / "damaged.iso";
    std::string error;
    if (!sample::writeDiscImage(sample::layoutDisc({}, "GKQE01", 1), image, error))
        return "cannot write the image: " + error;
    DiscImage opened;
    if (!opened.open(image, error))
        return "cannot open the image: " + error;
    if (verifyImage(opened, error, {}))
        return "the image matched";
    return error;
}

} // namespace gravik::test
