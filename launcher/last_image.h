#pragma once

#include "launcher/prepare_image.h"

#include <filesystem>
#include <string>

namespace gravik {

// What the last install attempt made of its disc image, kept in the state folder for
// a support report: the verdict and the size, never a byte of the image itself.
inline constexpr const char* LAST_IMAGE_FILE = "last-image";

// Records the image that `prepared` probed (nothing when it could not even be
// opened) in `stateFolder`, written beside the old record and renamed over it.
// `refusal` is the message the attempt stopped with there, or empty. A record that
// cannot be written is left out: it only serves a report.
void recordLastImage(const std::filesystem::path& stateFolder, const PreparedImage& prepared,
                     const std::string& refusal);

// The record as lines for a report, read as untrusted input: only its known lines,
// each printable and cut to a sane length. Says so when there is none, or when it
// is not a record.
std::string lastImageText(const std::filesystem::path& stateFolder);

// The verdict line alone ("Mobrik USA Rev. 1, 1459978240 bytes"), for a summary;
// empty without a record.
std::string lastImageSummary(const std::filesystem::path& stateFolder);

} // namespace gravik
