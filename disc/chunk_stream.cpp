/*
 * Reads a source range through rotating buffers, stopping at any interruption, short read or
 * refusing consumer, and reports progress at a chosen byte interval. It also turns byte counts
 * into whole percentages, each sent once.
 */
#include "disc/chunk_stream.h"

#include "base/error.h"
#include "base/interrupt.h"

#include <algorithm>

namespace gravik {

namespace {

// Higher than any real percentage, so that the first one is always reported.
constexpr std::uint64_t NO_PERCENT_YET = 101;

} // namespace

bool streamChunks(const ImageSource& source, std::uint64_t offset, std::uint64_t length,
                  std::span<const std::span<std::uint8_t>> buffers, std::string_view readFailure,
                  const ChunkConsumer& consume, const ByteProgress& progress, const WorkTick& tick, std::string& error,
                  std::uint64_t reportEvery)
{
    std::size_t next = 0;
    // With reportEvery 0 this is 0, so every piece reports.
    std::uint64_t reportAt = reportEvery;
    for (std::uint64_t done = 0; done < length;) {
        if (interruptRequested())
            return fail(error, INTERRUPTED_MESSAGE);
        const std::span<std::uint8_t> buffer = buffers[next];
        // The buffers rotate: with two, pieces go to 0, 1, 0, 1 in turn.
        next = (next + 1) % buffers.size();
        const std::uint64_t want = std::min<std::uint64_t>(length - done, buffer.size());
        if (source.readAt(offset + done, buffer.data(), want) != want)
            return fail(error, shortReadMessage(source, readFailure));
        if (!consume(offset + done, buffer.first(static_cast<std::size_t>(want)), error))
            return false;
        done += want;
        // With reportEvery 4 MiB and 1 MiB pieces, reports come at 4 MiB, 8 MiB and at the end.
        if (done < reportAt && done < length)
            continue;
        reportAt = done + reportEvery;
        if (progress)
            progress(done, length);
        if (tick)
            tick();
    }
    return true;
}

ByteProgress percentProgress(const PercentCallback& percent)
{
    if (!percent)
        return {};
    return [percent, last = NO_PERCENT_YET](std::uint64_t done, std::uint64_t total) mutable {
        // For example, 512 of 1024 bytes gives 50; truncation means 100 comes only at the end.
        const std::uint64_t now = done * 100 / total;
        if (now != last)
            percent(static_cast<unsigned>(now));
        last = now;
    };
}

} // namespace gravik
