/*
 * Opens an image once and says what it is. A plain image is identified from its first bytes and
 * size. A compressed one the launcher can read is decoded through a container reader that `file`
 * then presents as the plain disc. Otherwise, when the container is unsupported or its first block
 * does not decode, the disc start and size come from the compressed header instead.
 */
#include "disc/image_probe.h"

#include "base/error.h"
#include "disc/containers.h"

#include <algorithm>
#include <vector>

namespace gravik {

namespace {

std::vector<std::uint8_t> firstBytes(const DiscImage& image)
{
    std::vector<std::uint8_t> start(IDENTIFY_BYTES);
    // Shrunk to the bytes actually read, so a short file gives fewer than IDENTIFY_BYTES.
    start.resize(static_cast<std::size_t>(image.readAt(0, start.data(), start.size())));
    return start;
}

std::optional<std::uint64_t> knownSize(const DiscImage& image)
{
    return image.sizeKnown() ? std::optional(image.size()) : std::nullopt;
}

} // namespace

bool probeImage(const std::filesystem::path& image, bool skipVerify, ImageProbe& probe, std::string& error)
{
    if (!probe.file.open(image, error))
        return false;
    const std::vector<std::uint8_t> start = firstBytes(probe.file);
    // A folder opens but has nothing to read.
    if (start.empty() && (!probe.file.sizeKnown() || probe.file.size() != 0))
        return fail(error, "Could not open the disc image.");

    probe.format = compressedFormatOf(start);
    if (probe.format == CompressedFormat::None) {
        // Reset so a reused probe keeps no size from an earlier compressed image.
        probe.convertedSize.reset();
        probe.identity = identifyImage(start, knownSize(probe.file), image, skipVerify);
        return true;
    }
    probe.containerProblem.clear();
    std::unique_ptr<ContainerReader> reader = openContainerReader(
        probe.format, probe.file.file(), probe.file.fileSize(), probe.container, probe.containerProblem);
    if (reader) {
        probe.file.presentContainer(std::move(reader));
        const std::vector<std::uint8_t> discStart = firstBytes(probe.file);
        const std::uint64_t discSize = probe.file.size();
        // Decoding worked only if the full start came back. A disc of 0x200 bytes needs all 0x200
        // of them; a full-size disc needs 0x440.
        if (discStart.size() == std::min<std::uint64_t>(IDENTIFY_BYTES, discSize)) {
            probe.convertedSize = discSize;
            probe.identity = identifyImage(discStart, probe.convertedSize, image, skipVerify);
            return true;
        }
        // The disc's first block does not decode: damaged before anything is written.
        const std::string failure = probe.file.container()->failure();
        // The failure is read before the reader is dropped. After this, `file` reads the raw
        // container bytes again.
        probe.file.presentContainer(nullptr);
        if (failure.empty())
            return fail(error, "Could not open the disc image.");
        probe.container = ContainerOpen::Damaged;
        probe.containerProblem = failure;
    }
    // Reached when no reader opened or the first block failed to decode.
    probe.convertedSize = convertedIsoSize(probe.file);
    probe.identity = identifyImage(compressedDiscStart(probe.file, IDENTIFY_BYTES), probe.convertedSize, image,
                                   skipVerify);
    return true;
}

ImageIdentity identifyOpenImage(const DiscImage& image, bool skipVerify)
{
    // The path is used only to find the other parts of a split dump.
    return identifyImage(firstBytes(image), knownSize(image), image.path(), skipVerify);
}

} // namespace gravik
