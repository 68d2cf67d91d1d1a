#pragma once

#include "base/progress.h"
#include "disc/disc_image.h"

#include <string>

namespace gravik {

// Hashes the whole open image; on success the hex digest is in `digest`. `tick` runs
// after every MiB hashed.
[[nodiscard]] bool hashImageFile(const DiscImage& image, std::string& digest, std::string& error,
                                 const PercentCallback& progress, const WorkTick& tick = {});

// Compares the image's digest with the expected digest of the disc its header names.
[[nodiscard]] bool verifyImage(const DiscImage& image, std::string& error, const PercentCallback& progress,
                               const WorkTick& tick = {});

} // namespace gravik
