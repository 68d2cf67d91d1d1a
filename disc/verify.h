#pragma once

#include "base/progress.h"
#include "disc/disc_image.h"

#include <filesystem>
#include <string>

namespace gravik {

// Hashes the whole image; on success the hex digest is in `digest`.
[[nodiscard]] bool hashImageFile(const std::filesystem::path& image, std::string& digest, std::string& error,
                                 const PercentCallback& progress);

// The same, reading the open image; `tick` runs after every MiB hashed.
[[nodiscard]] bool hashImageFile(const DiscImage& image, std::string& digest, std::string& error,
                                 const PercentCallback& progress, const WorkTick& tick = {});

// Compares the image's digest with the expected digest of the disc its header names.
[[nodiscard]] bool verifyImage(const std::filesystem::path& image, std::string& error,
                               const PercentCallback& progress);
[[nodiscard]] bool verifyImage(const DiscImage& image, std::string& error, const PercentCallback& progress,
                               const WorkTick& tick = {});

} // namespace gravik
