#include "disc/verify.h"

#include "base/error.h"
#include "disc/chunk_stream.h"
#include "disc/disc_header.h"
#include "disc/read_ahead.h"
#include "disc/sha256.h"

#include <fcntl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace gravik {

bool hashImageFile(const DiscImage& image, std::string& digest, std::string& error, const PercentCallback& progress,
                   const WorkTick& tick, const ByteProgress& bytes)
{
    // What cannot tell its end (a folder on some file systems) cannot be hashed.
    if (!image.sizeKnown())
        return fail(error, "Could not open the disc image.");

    Sha256Context context;
    sha256Init(context);
    // One small piece, hashed on this thread as soon as it is read, while the kernel's
    // copy of it is still in the nearest caches: cheaper than larger reads hashed on a
    // second thread, which pay for every byte crossing between the two processors'
    // caches, and the kernel reads ahead of a sequential reader meanwhile.
    // Value-initialised, so zero-filled.
    const std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[READ_PIECE]());
    const std::span<std::uint8_t> buffer[1] = {{memory.get(), READ_PIECE}};
    // The storage is kept reading the next stretches meanwhile, deeper than the
    // kernel's own read-ahead goes, and with no copy of its own. A container's reader
    // reads ahead of its own decoding.
    std::optional<ReadAhead> ahead;
    if (image.concurrentReads())
        ahead.emplace([&, given = false](UniqueFd& fd, std::uint64_t& offset, std::uint64_t& length) mutable {
            if (given)
                return false;
            given = true;
            fd.reset(::fcntl(image.fileDescriptor(), F_DUPFD_CLOEXEC, 0));
            offset = 0;
            length = image.size();
            return true;
        });
    std::uint64_t told = 0;
    const ChunkConsumer hash = [&](std::uint64_t offset, std::span<const std::uint8_t> piece, std::string&) {
        sha256Update(context, piece.data(), piece.size());
        if (ahead && offset + piece.size() - told >= CHUNK_SIZE) {
            told = offset + piece.size();
            ahead->reached(told);
        }
        return true;
    };
    // Reported once a MiB: a window's turn per piece would cost more than the reading.
    ByteProgress reported = percentProgress(progress);
    if (bytes)
        reported = [percent = std::move(reported), &bytes](std::uint64_t done, std::uint64_t total) {
            if (percent)
                percent(done, total);
            bytes(done, total);
        };
    if (!streamChunks(image, 0, image.size(), buffer, WHOLE_IMAGE_READ_FAILED, hash, reported, tick, error,
                      CHUNK_SIZE))
        return false;

    digest = digestToHex(sha256Final(context));
    return true;
}

bool verifyImage(const DiscImage& image, std::string& error, const PercentCallback& progress, const WorkTick& tick,
                 const ByteProgress& bytes)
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
    if (!hashImageFile(image, found, error, progress, tick, bytes))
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
