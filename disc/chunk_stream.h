#pragma once

#include "base/progress.h"
#include "disc/file_table.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace gravik {

// The piece long reads of an image go in: large enough for a drive to stream, small
// enough that an interruption or a window's turn is never long in coming.
inline constexpr std::size_t CHUNK_SIZE = 1'048'576;

// The piece a read that is hashed straight away goes in: small enough that the
// kernel's copy into it and the hashing after it both stay in the processor's nearest
// caches. Read in whole chunks, each byte would travel through memory twice more.
inline constexpr std::size_t READ_PIECE = 65'536;

// Gets each piece of the range in order with its offset in the source; false stops
// the stream (the consumer has then set the error).
using ChunkConsumer =
    std::function<bool(std::uint64_t offset, std::span<const std::uint8_t> chunk, std::string& error)>;

// Reads [offset, offset + length) of `source` piece by piece, each as large as the
// buffer it is read into, and hands each to `consume`. The buffers (one at least)
// take turns, so with two a consumer may still be reading one piece (on another
// thread) while the next is read into the other. Before each piece an interruption
// stops the stream with INTERRUPTED_MESSAGE, and a short read stops it with
// `readFailure`. After each piece consumed, `progress` gets the bytes done of `length`
// and `tick` runs; with `reportEvery`, only once that many bytes have been consumed
// since the last report, and after the last piece, however small the pieces. Every
// whole-range read of an image goes through this one loop, whatever the source.
[[nodiscard]] bool streamChunks(const ImageSource& source, std::uint64_t offset, std::uint64_t length,
                                std::span<const std::span<std::uint8_t>> buffers, std::string_view readFailure,
                                const ChunkConsumer& consume, const ByteProgress& progress, const WorkTick& tick,
                                std::string& error, std::uint64_t reportEvery = 0);

// Whole percentages of the bytes done, each reported once; empty when `percent` is.
ByteProgress percentProgress(const PercentCallback& percent);

// What a short read of a whole image says.
inline constexpr std::string_view WHOLE_IMAGE_READ_FAILED =
    "Could not read the whole image: it may be damaged, or the drive it is on is returning read errors.";

} // namespace gravik
