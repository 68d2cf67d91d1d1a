/*
 * Works out what a disc image is from its first bytes and its size, either from a path or from an
 * already opened plain image. For a path it opens the file, checks whether the start is a
 * compressed container and, if so, identifies the disc inside it by that disc's start and
 * converted size. The describe functions only report the identity. The identify functions also
 * turn anything but a supported disc into an error carrying identityMessage's text.
 */
#include "launcher/identify_step.h"

#include "base/error.h"

#include <algorithm>

namespace gravik {

namespace {

constexpr const char* CANNOT_OPEN = "Could not open the disc image.";

// The only verdict that passes is SupportedDisc; every other verdict hands the identity's own
// message to fail.
bool refuseUnlessSupported(const ImageIdentity& identity, std::string& error)
{
    if (identity.verdict == ImageVerdict::SupportedDisc)
        return true;
    return fail(error, identityMessage(identity));
}

} // namespace

bool describeImageFile(const std::filesystem::path& image, bool skipVerify, CompressedFormat& format,
                       ImageIdentity& identity, std::string& error)
{
    DiscImage opened;
    if (!opened.open(image, error))
        return false;
    // A folder opens but has nothing to read.
    std::vector<std::uint8_t> start(IDENTIFY_BYTES);
    // readAt returns how many bytes it read, so a file shorter than IDENTIFY_BYTES leaves a buffer
    // of just that length.
    start.resize(opened.readAt(0, start.data(), start.size()));
    // An empty read counts as a failure unless the size is known to be 0, so an empty file still
    // reaches identification with size 0.
    if (start.empty() && (!opened.sizeKnown() || opened.size() != 0))
        return fail(error, CANNOT_OPEN);

    format = compressedFormatOf(start);
    if (format == CompressedFormat::None) {
        // The size is passed only when the image reports it; otherwise identification works from
        // the bytes alone.
        identity = identifyImage(start, opened.sizeKnown() ? std::optional(opened.size()) : std::nullopt, image,
                                 skipVerify);
        return true;
    }
    // For a compressed file both the bytes and the size are the disc's, not the container's.
    const std::vector<std::uint8_t> disc = compressedDiscStart(image, IDENTIFY_BYTES);
    identity = identifyImage(disc, convertedIsoSize(image), image, skipVerify);
    return true;
}

bool identifyImageFile(const std::filesystem::path& image, bool skipVerify, CompressedFormat& format,
                       std::string& error)
{
    ImageIdentity identity;
    if (!describeImageFile(image, skipVerify, format, identity, error))
        return false;
    // A compressed image whose disc header cannot be reached without converting is
    // left to dolphin-tool; what it writes is identified afterwards.
    if (format != CompressedFormat::None && identity.verdict == ImageVerdict::NotADisc)
        return true;
    return refuseUnlessSupported(identity, error);
}

ImageIdentity describeOpenImage(const DiscImage& image, bool skipVerify)
{
    std::vector<std::uint8_t> start(IDENTIFY_BYTES);
    start.resize(image.readAt(0, start.data(), start.size()));
    return identifyImage(start, image.sizeKnown() ? std::optional(image.size()) : std::nullopt, image.path(),
                         skipVerify);
}

bool identifyOpenImage(const DiscImage& image, bool skipVerify, std::string& error)
{
    return refuseUnlessSupported(describeOpenImage(image, skipVerify), error);
}

} // namespace gravik
