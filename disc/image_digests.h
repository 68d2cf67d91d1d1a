#pragma once

#include "base/progress.h"
#include "disc/disc_image.h"

#include <string>

namespace gravik {

// The digests that lists of good dumps and emulators show for a disc image, all
// lowercase hex (CRC32 as eight digits).
struct ImageDigests {
    std::string sha256;
    std::string sha1;
    std::string md5;
    std::string crc32;
};

// All four from one read of the whole image, 1 MiB at a time, each on a thread of
// its own.
[[nodiscard]] bool computeImageDigests(const DiscImage& image, ImageDigests& digests, std::string& error,
                                       const PercentCallback& progress);

} // namespace gravik
