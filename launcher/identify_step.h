#pragma once

#include "disc/compressed_header.h"
#include "disc/disc_image.h"
#include "disc/identify.h"

#include <filesystem>
#include <string>

namespace gravik {

// The identification step of an install attempt: from the first bytes and the size
// of the file (for a compressed image, of the disc inside it), before the pre-flight
// checks, the conversion and the hash. Anything but a supported disc fails with the
// message that says what the file is; `format` tells whether it must be converted.
[[nodiscard]] bool identifyImageFile(const std::filesystem::path& image, bool skipVerify, CompressedFormat& format,
                                     std::string& error);

// The same for the opened plain image (the file itself, or what the conversion
// wrote), through the one descriptor that the hash and the extraction read.
[[nodiscard]] bool identifyOpenImage(const DiscImage& image, bool skipVerify, std::string& error);

// What the opened plain image is, without refusing anything.
ImageIdentity describeOpenImage(const DiscImage& image, bool skipVerify);

// What the file is and, for a compressed one, its format, without refusing anything.
// False only when the file cannot be opened or read.
[[nodiscard]] bool describeImageFile(const std::filesystem::path& image, bool skipVerify, CompressedFormat& format,
                                     ImageIdentity& identity, std::string& error);

} // namespace gravik
