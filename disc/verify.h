#pragma once

#include "base/progress.h"
#include "disc/disc_image.h"

#include <string>
#include <string_view>

namespace gravik {

// Hashes the whole open image; on success the hex digest is in `digest`. `tick` runs
// after every MiB hashed, and `bytes` before it with the bytes hashed so far.
[[nodiscard]] bool hashImageFile(const DiscImage& image, std::string& digest, std::string& error,
                                 const PercentCallback& progress, const WorkTick& tick = {},
                                 const ByteProgress& bytes = {});

// How the mismatch message ends: the command line's way past the check. A front end
// that offers the way itself puts its own words in place of these.
inline constexpr std::string_view MISMATCH_SKIP_ADVICE =
    " If you are sure your dump is good and simply differs from the reference one, --skip-verify skips this check.";

// Compares the image's digest with the expected digest of the disc its header names.
[[nodiscard]] bool verifyImage(const DiscImage& image, std::string& error, const PercentCallback& progress,
                               const WorkTick& tick = {}, const ByteProgress& bytes = {});

} // namespace gravik
