#include "disc/verify.h"

#include "base/error.h"
#include "disc/background_hash.h"
#include "disc/chunk_stream.h"
#include "disc/disc_header.h"
#include "disc/sha256.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace gravik {

bool hashImageFile(const DiscImage& image, std::string& digest, std::string& error, const PercentCallback& progress,
                   const WorkTick& tick)
{
    // What cannot tell its end (a folder on some file systems) cannot be hashed.
    if (!image.sizeKnown())
        return fail(error, "Could not open the disc image.");

    Sha256Context context;
    sha256Init(context);
    // Two buffers: one is hashed on the hasher's thread while the next piece is read
    // into the other; the buffer read into was last hashed two pieces ago, and start()
    // waited for that. Value-initialised, so zero-filled; freed on every way out, after
    // the hasher (declared after them) has finished with them.
    const std::unique_ptr<std::uint8_t[]> memory[2] = {std::unique_ptr<std::uint8_t[]>(new std::uint8_t[CHUNK_SIZE]()),
                                                       std::unique_ptr<std::uint8_t[]>(new std::uint8_t[CHUNK_SIZE]())};
    const std::span<std::uint8_t> buffers[2] = {{memory[0].get(), CHUNK_SIZE}, {memory[1].get(), CHUNK_SIZE}};
    BackgroundHash hasher;
    const ChunkConsumer hash = [&](std::uint64_t, std::span<const std::uint8_t> chunk, std::string&) {
        hasher.start(context, chunk.data(), chunk.size());
        return true;
    };
    if (!streamChunks(image, 0, image.size(), buffers, WHOLE_IMAGE_READ_FAILED, hash, percentProgress(progress),
                      tick, error))
        return false;

    hasher.wait();
    digest = digestToHex(sha256Final(context));
    return true;
}

bool verifyImage(const DiscImage& image, std::string& error, const PercentCallback& progress, const WorkTick& tick)
{
    std::string_view displayName = supportedDiscs[0].displayName;
    std::string_view expected = supportedDiscs[0].expectedDigest;

    // A header that cannot be read or names no supported disc is not reported here:
    // the image is then compared with the first row.
    DiscHeader header;
    std::string headerError;
    if (readDiscHeader(image, header, headerError)) {
        if (const DiscProfile* profile = findDiscProfile(header)) {
            displayName = profile->displayName;
            expected = profile->expectedDigest;
        }
    }

    std::string found;
    if (!hashImageFile(image, found, error, progress, tick))
        return false;
    if (found == expected)
        return true;

    std::string message = "This image does not match an intact dump of ";
    message += displayName;
    message += ".\nExpected: ";
    message += expected;
    message += "\nFound:    ";
    message += found;
    message += "\n\nThe likeliest cause is a copy that was damaged in transit. Copy the file again from the "
               "original and check the hash before installing.";
    message += MISMATCH_SKIP_ADVICE;
    return fail(error, std::move(message));
}

} // namespace gravik
