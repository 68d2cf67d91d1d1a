#pragma once

#include "disc/file_table.h"

#include <cstdint>
#include <memory>
#include <string>

namespace gravik {

// What a compressed container says of itself, for --check-image's container line.
struct ContainerInfo {
    std::string format;          // "RVZ", "WIA", "GCZ", "CISO"
    std::string method;          // "Zstandard", "LZMA2", "zlib", "none", ...
    int level = 0;               // the compression level the file states; 0 when it states none
    std::uint32_t chunkSize = 0; // bytes of disc per group or block
    std::uint64_t fileSize = 0;  // of the container file
};

// A compressed disc image read as the plain disc it holds: any range of the plain
// disc's bytes, decoded from the container on demand. Readers may decode ahead on
// worker threads when the reads are sequential; a reader is used by one thread.
class ContainerReader {
public:
    virtual ~ContainerReader() = default;

    // The size of the plain disc.
    virtual std::uint64_t discSize() const = 0;
    // Reads up to `count` bytes of the plain disc at `offset`; fewer only at the end
    // of the disc or on a failure, which failure() then names.
    virtual std::uint64_t readAt(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) = 0;
    // What made the last short read short, in words for the end of "The compressed
    // image "FILE" is damaged: ..." (say "group 412 does not decompress (zstd: ...)");
    // empty when the file itself could not be read.
    virtual std::string failure() const = 0;
    virtual ContainerInfo info() const = 0;
};

// How opening a container went. Unsupported: the container is recognised but this
// launcher cannot decode it (a future version, an unknown method), so dolphin-tool
// may still convert it. Damaged: it never falls back.
enum class ContainerOpen { Opened, Unsupported, Damaged };

} // namespace gravik
