#pragma once

#include "disc/compressed_header.h"
#include "disc/disc_image.h"
#include "disc/identify.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace gravik {

// A file opened once and looked into before anything long runs: its container, the
// disc inside it and what that disc is, all read through the one descriptor that
// a plain image's hash and extraction read afterwards.
struct ImageProbe {
    DiscImage file;
    CompressedFormat format = CompressedFormat::None;
    // A compressed image's: the size of the plain image it holds, as its header states it.
    std::optional<std::uint64_t> convertedSize;
    // A plain image's verdict, or that of the disc inside a compressed one (NotADisc
    // when its header cannot be reached without converting).
    ImageIdentity identity;
};

// Opens `image` as DiscImage::open does and identifies it. With `skipVerify` the size
// is not weighed and an NKit image is let through. False only when the file cannot be
// opened or read, with "Could not open the disc image.".
[[nodiscard]] bool probeImage(const std::filesystem::path& image, bool skipVerify, ImageProbe& probe,
                              std::string& error);

// What an opened plain image is, from its first bytes and its size.
ImageIdentity identifyOpenImage(const DiscImage& image, bool skipVerify);

} // namespace gravik
