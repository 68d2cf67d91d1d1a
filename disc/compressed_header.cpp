#include "disc/compressed_header.h"

#include "base/byte_reader.h"
#include "base/error.h"
#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "disc/chunk_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace gravik {

namespace {

// WIA and RVZ: magic, version, compatible version, size of the second header and its
// SHA-1 (20 bytes), then the ISO file size, all big-endian.
constexpr std::uint64_t WIA_ISO_SIZE_OFFSET = 0x24;
// The second header follows the 0x48-byte first one; after its disc type,
// compression type, compression level and chunk size comes a copy of the disc's
// first 0x80 bytes.
constexpr std::uint64_t WIA_DISC_HEADER_OFFSET = 0x48 + 0x10;
constexpr std::size_t WIA_DISC_HEADER_SIZE = 0x80;
// GCZ: magic, sub-type, compressed data size, then the data size, all little-endian;
// then the block size and block count, and the 64-bit block pointers.
constexpr std::uint64_t GCZ_COMPRESSED_SIZE_OFFSET = 0x08;
constexpr std::uint64_t GCZ_DATA_SIZE_OFFSET = 0x10;
constexpr std::uint64_t GCZ_BLOCK_COUNT_OFFSET = 0x1C;
constexpr std::uint64_t GCZ_POINTERS_OFFSET = 0x20;
// A set top bit marks a block stored without compression.
constexpr std::uint64_t GCZ_UNCOMPRESSED_BLOCK = 1ull << 63;
// Enough compressed bytes for the start of any first block; keeps the read small.
constexpr std::uint64_t GCZ_FIRST_BLOCK_READ = 256 * 1024;
// CISO: magic, little-endian block size, then one byte per block (1: stored); the
// stored blocks follow in order from 0x8000.
constexpr std::uint64_t CISO_MAP_OFFSET = 8;
constexpr std::uint64_t CISO_DATA_OFFSET = 0x8000;
constexpr std::uint64_t MAX_CISO_BLOCK = 64ull * 1024 * 1024;
// Every GameCube disc holds this many bytes; none holds more.
constexpr std::uint64_t GAMECUBE_DISC_SIZE = 1'459'978'240;
constexpr std::size_t HEADER_BYTES = 0x2C;

constexpr std::array<std::uint8_t, 4> WIA_MAGIC = {'W', 'I', 'A', 0x01};
constexpr std::array<std::uint8_t, 4> RVZ_MAGIC = {'R', 'V', 'Z', 0x01};
constexpr std::array<std::uint8_t, 4> GCZ_MAGIC = {0x01, 0xC0, 0x0B, 0xB1};
constexpr std::array<std::uint8_t, 4> CISO_MAGIC = {'C', 'I', 'S', 'O'};

bool startsWith(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, 4>& magic)
{
    return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

std::uint64_t littleEndian(const std::uint8_t* bytes, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value |= std::uint64_t{bytes[i]} << (8 * i);
    return value;
}

std::vector<std::uint8_t> readAt(const ImageSource& file, std::uint64_t offset, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    bytes.resize(static_cast<std::size_t>(file.readAt(offset, bytes.data(), count)));
    return bytes;
}

std::vector<std::uint8_t> gczDiscStart(const ImageSource& file, std::size_t count)
{
    std::uint8_t header[GCZ_POINTERS_OFFSET + 16] = {};
    if (file.readAt(0, header, sizeof header) < GCZ_POINTERS_OFFSET + 8)
        return {};
    const std::uint64_t blockCount = littleEndian(header + GCZ_BLOCK_COUNT_OFFSET, 4);
    if (blockCount == 0)
        return {};
    const std::uint64_t first = littleEndian(header + GCZ_POINTERS_OFFSET, 8);
    const std::uint64_t end = blockCount > 1 ? littleEndian(header + GCZ_POINTERS_OFFSET + 8, 8) & ~GCZ_UNCOMPRESSED_BLOCK
                                             : littleEndian(header + GCZ_COMPRESSED_SIZE_OFFSET, 8);
    // The pointers count from the end of the pointer and checksum tables.
    const std::uint64_t dataStart = GCZ_POINTERS_OFFSET + blockCount * 12;
    const std::uint64_t firstOffset = first & ~GCZ_UNCOMPRESSED_BLOCK;
    if (end <= firstOffset || firstOffset > UINT64_MAX - dataStart)
        return {};
    const std::uint64_t stored = std::min(end - firstOffset, GCZ_FIRST_BLOCK_READ);
    std::vector<std::uint8_t> block = readAt(file, dataStart + firstOffset, static_cast<std::size_t>(stored));
    if ((first & GCZ_UNCOMPRESSED_BLOCK) != 0) {
        block.resize(std::min(block.size(), count));
        return block;
    }

    std::vector<std::uint8_t> disc(count);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return {};
    stream.next_in = block.data();
    stream.avail_in = static_cast<uInt>(block.size());
    stream.next_out = disc.data();
    stream.avail_out = static_cast<uInt>(disc.size());
    const int result = inflate(&stream, Z_SYNC_FLUSH);
    disc.resize(stream.total_out);
    inflateEnd(&stream);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
        return {};
    return disc;
}

std::vector<std::uint8_t> cisoDiscStart(const ImageSource& file, std::size_t count)
{
    std::uint8_t header[CISO_MAP_OFFSET + 1] = {};
    if (file.readAt(0, header, sizeof header) != sizeof header)
        return {};
    const std::uint64_t blockSize = littleEndian(header + 4, 4);
    // A first block that is not stored holds only zero bytes, which name no disc.
    if (header[CISO_MAP_OFFSET] != 1 || blockSize == 0)
        return {};
    return readAt(file, CISO_DATA_OFFSET, static_cast<std::size_t>(std::min<std::uint64_t>(count, blockSize)));
}

struct CisoLayout {
    std::uint64_t blockSize = 0; // 0 when the header cannot be used
    std::uint64_t blocks = 0;    // up to the last stored one
    std::uint64_t total = 0;     // bytes of the plain image
    bool tooLarge = false;
};

CisoLayout cisoLayout(std::span<const std::uint8_t> header)
{
    CisoLayout layout;
    if (header.size() < CISO_DATA_OFFSET)
        return layout;
    const std::uint64_t blockSize = littleEndian(header.data() + 4, 4);
    // Real CISO images use blocks of a few MiB; the bound keeps a hostile header from
    // asking for a buffer larger than the machine has.
    if (blockSize == 0 || blockSize > MAX_CISO_BLOCK)
        return layout;
    layout.blockSize = blockSize;
    layout.blocks = CISO_DATA_OFFSET - CISO_MAP_OFFSET;
    while (layout.blocks > 0 && header[CISO_MAP_OFFSET + layout.blocks - 1] != 1)
        --layout.blocks;
    // Left-out blocks are written as zero bytes, so a hostile map could otherwise
    // fill the temporary folder with terabytes of them.
    layout.tooLarge = layout.blocks > (GAMECUBE_DISC_SIZE + blockSize - 1) / blockSize;
    // The last block runs past the end of a full disc; what lies beyond is padding.
    layout.total = std::min(layout.blocks * blockSize, GAMECUBE_DISC_SIZE);
    return layout;
}

std::optional<std::uint64_t> cisoExpandedSize(const ImageSource& file)
{
    std::vector<std::uint8_t> header(CISO_DATA_OFFSET);
    if (file.readAt(0, header.data(), header.size()) != header.size())
        return std::nullopt;
    const CisoLayout layout = cisoLayout(header);
    if (layout.blockSize == 0 || layout.tooLarge)
        return std::nullopt;
    return layout.total;
}

} // namespace

CompressedFormat compressedFormatOf(std::span<const std::uint8_t> start)
{
    if (startsWith(start, WIA_MAGIC))
        return CompressedFormat::Wia;
    if (startsWith(start, RVZ_MAGIC))
        return CompressedFormat::Rvz;
    if (startsWith(start, GCZ_MAGIC))
        return CompressedFormat::Gcz;
    if (startsWith(start, CISO_MAGIC))
        return CompressedFormat::Ciso;
    return CompressedFormat::None;
}

std::string_view compressedFormatName(CompressedFormat format)
{
    switch (format) {
    case CompressedFormat::Wia:
        return "WIA";
    case CompressedFormat::Rvz:
        return "RVZ";
    case CompressedFormat::Gcz:
        return "GCZ";
    case CompressedFormat::Ciso:
        return "CISO";
    case CompressedFormat::None:
        break;
    }
    return "plain";
}

std::vector<std::uint8_t> compressedDiscStart(const ImageSource& file, std::size_t count)
{
    std::uint8_t magic[4] = {};
    if (file.readAt(0, magic, sizeof magic) != sizeof magic)
        return {};
    switch (compressedFormatOf(magic)) {
    case CompressedFormat::Wia:
    case CompressedFormat::Rvz:
        return readAt(file, WIA_DISC_HEADER_OFFSET, std::min(count, WIA_DISC_HEADER_SIZE));
    case CompressedFormat::Gcz:
        return gczDiscStart(file, count);
    case CompressedFormat::Ciso:
        return cisoDiscStart(file, count);
    case CompressedFormat::None:
        break;
    }
    return {};
}

std::optional<std::uint64_t> convertedIsoSize(const ImageSource& file)
{
    std::uint8_t header[HEADER_BYTES] = {};
    if (file.readAt(0, header, sizeof header) != sizeof header)
        return std::nullopt;

    switch (compressedFormatOf(header)) {
    case CompressedFormat::Wia:
    case CompressedFormat::Rvz: {
        BigEndianReader reader({header, sizeof header});
        std::uint64_t size = 0;
        if (!reader.seek(WIA_ISO_SIZE_OFFSET) || !reader.readU64(size))
            return std::nullopt;
        return size;
    }
    case CompressedFormat::Gcz:
        return littleEndian(header + GCZ_DATA_SIZE_OFFSET, 8);
    case CompressedFormat::Ciso:
        return cisoExpandedSize(file);
    case CompressedFormat::None:
        break;
    }
    return std::nullopt;
}

} // namespace gravik
