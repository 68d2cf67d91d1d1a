#pragma once

#include "disc/compressed_header.h"
#include "disc/container_reader.h"
#include "disc/disc_image.h"
#include "disc/identify.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace gravik {

// A file opened once and looked into before anything long runs: its container, the
// disc inside it and what that disc is, all read through the one descriptor that
// the hash and the extraction read afterwards. A container the launcher reads is
// presented by `file` as the plain disc from here on.
struct ImageProbe {
    DiscImage file;
    CompressedFormat format = CompressedFormat::None;
    // A compressed image's: whether the launcher reads it, and otherwise why not
    // (Unsupported: why dolphin-tool is needed; Damaged: what is wrong, for the end of
    // damagedContainerMessage).
    ContainerOpen container = ContainerOpen::Opened;
    std::string containerProblem;
    // A compressed image's: the size of the plain image it holds, decoded or as its
    // header states it.
    std::optional<std::uint64_t> convertedSize;
    // A plain image's verdict, or that of the disc inside a compressed one (NotADisc
    // when its header cannot be reached without converting).
    ImageIdentity identity;

    bool readsContainer() const { return format != CompressedFormat::None && container == ContainerOpen::Opened; }
};

// Opens `image` as DiscImage::open does and identifies it. With `skipVerify` the size
// is not weighed and an NKit image is let through. False only when the file cannot be
// opened or read, with "Could not open the disc image.".
[[nodiscard]] bool probeImage(const std::filesystem::path& image, bool skipVerify, ImageProbe& probe,
                              std::string& error);

// What an opened plain image is, from its first bytes and its size.
ImageIdentity identifyOpenImage(const DiscImage& image, bool skipVerify);

} // namespace gravik
