#include "disc/verify.h"

#include "base/error.h"
#include "base/interrupt.h"
#include "disc/background_hash.h"
#include "disc/disc_header.h"
#include "disc/sha256.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

namespace gravik {

namespace {

// One buffer per image, and no read is larger than it.
constexpr std::uint64_t BUFFER_SIZE = 1'048'576;

// Higher than any real percentage, so that the first one is always reported.
constexpr std::uint64_t NO_PERCENT_YET = 101;

} // namespace

bool hashImageFile(const std::filesystem::path& image, std::string& digest, std::string& error,
                   const PercentCallback& progress)
{
    DiscImage opened;
    if (!opened.open(image, error))
        return false;
    return hashImageFile(opened, digest, error, progress);
}

bool hashImageFile(const DiscImage& image, std::string& digest, std::string& error, const PercentCallback& progress,
                   const WorkTick& tick)
{
    // What cannot tell its end (a folder on some file systems) cannot be hashed.
    if (!image.sizeKnown())
        return fail(error, "Could not open the disc image.");
    const std::uint64_t size = image.size();

    Sha256Context context;
    sha256Init(context);
    // Two buffers: one is hashed on the hasher's thread while the next piece is read
    // into the other. Value-initialised, so zero-filled; freed on every way out, after
    // the hasher (declared after them) has finished with them.
    const std::unique_ptr<std::uint8_t[]> buffers[2] = {std::unique_ptr<std::uint8_t[]>(new std::uint8_t[BUFFER_SIZE]()),
                                                        std::unique_ptr<std::uint8_t[]>(new std::uint8_t[BUFFER_SIZE]())};
    BackgroundHash hasher;
    int next = 0;

    std::uint64_t done = 0;
    std::uint64_t lastPercent = NO_PERCENT_YET;
    while (done < size) {
        if (interruptRequested())
            return fail(error, INTERRUPTED_MESSAGE);
        const std::uint64_t want = std::min(size - done, BUFFER_SIZE);
        // The buffer read into was last hashed two pieces ago, and start() waited for that.
        std::uint8_t* const buffer = buffers[next].get();
        if (image.readAt(done, buffer, want) < want)
            return fail(error, "Could not read the whole image: it may be damaged, or the drive it is on is "
                               "returning read errors.");
        hasher.start(context, buffer, want);
        next ^= 1;
        done += want;
        if (progress) {
            const std::uint64_t percent = done * 100 / size;
            if (percent != lastPercent)
                progress(static_cast<unsigned>(percent));
            lastPercent = percent;
        }
        if (tick)
            tick();
    }

    hasher.wait();
    digest = digestToHex(sha256Final(context));
    return true;
}

bool verifyImage(const std::filesystem::path& image, std::string& error, const PercentCallback& progress)
{
    DiscImage opened;
    if (!opened.open(image, error))
        return false;
    return verifyImage(opened, error, progress);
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
               "original and check the hash before installing. If you are sure your dump is good and simply "
               "differs from the reference one, --skip-verify skips this check.";
    return fail(error, std::move(message));
}

} // namespace gravik
