#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace gravik {

// Receives the whole percentage done (0 to 100); may be empty.
using PercentCallback = std::function<void(unsigned percent)>;

// Hashes the whole image; on success the hex digest is in `digest`.
[[nodiscard]] bool hashImageFile(const std::filesystem::path& image, std::string& digest, std::string& error,
                                 const PercentCallback& progress);

// Compares the image's digest with the expected digest of the disc its header names.
[[nodiscard]] bool verifyImage(const std::filesystem::path& image, std::string& error,
                               const PercentCallback& progress);

} // namespace gravik
