#include "disc/gcz_reader.h"

#include "disc/block_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace gravik {

namespace {

// Little-endian throughout: magic, sub-type (not to be trusted: other writers put 1
// there for a GameCube disc), compressed data size, data size, block size, block
// count; then a 64-bit pointer per block and after all of them an Adler-32 per block.
constexpr std::uint32_t GCZ_MAGIC = 0xB10BC001;
constexpr std::uint64_t HEADER_SIZE = 0x20;
// A set top bit marks a block stored as it is.
constexpr std::uint64_t STORED_RAW = 1ull << 63;
// dolphin-tool writes powers of two up to a few MiB; the bound keeps a hostile block
// size from asking for buffers larger than the machine has.
constexpr std::uint64_t MAX_BLOCK_SIZE = 16ull * 1024 * 1024;
// A dual-layer Wii disc, the largest disc Dolphin compresses; a GameCube disc is far
// smaller. A Wii image still opens, so that it is refused as a Wii disc.
constexpr std::uint64_t MAX_DATA_SIZE = 8'547'991'552;
// 1 Mi blocks is 12 MiB of tables: a GameCube disc in 2 KiB blocks. Smaller blocks
// than that are left to dolphin-tool rather than held in memory.
constexpr std::uint64_t MAX_BLOCKS = 1ull << 20;

std::uint64_t littleEndian(const std::uint8_t* bytes, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value |= std::uint64_t{bytes[i]} << (8 * i);
    return value;
}

class GczReader : public ContainerReader {
public:
    GczReader(const ImageSource& file, std::uint64_t fileSize, std::uint64_t dataSize, std::uint64_t blockSize,
              std::vector<std::uint64_t> pointers, std::vector<std::uint32_t> checksums, std::uint64_t dataStart,
              std::uint64_t dataEnd)
        : m_file(file), m_fileSize(fileSize), m_dataSize(dataSize), m_blockSize(blockSize),
          m_pointers(std::move(pointers)), m_checksums(std::move(checksums)), m_dataStart(dataStart),
          m_dataEnd(dataEnd),
          m_decoder(m_pointers.size(), blockSize,
                    [this](std::uint64_t index, std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& scratch,
                           std::string& failure) { return decodeBlock(index, out, scratch, failure); })
    {
    }

    std::uint64_t discSize() const override { return m_dataSize; }

    std::uint64_t readAt(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) override
    {
        m_failure.clear();
        if (offset >= m_dataSize)
            return 0;
        count = std::min(count, m_dataSize - offset);
        std::uint64_t done = 0;
        while (done < count) {
            const std::uint64_t at = offset + done;
            const std::uint64_t index = at / m_blockSize;
            const std::uint64_t within = at % m_blockSize;
            const std::vector<std::uint8_t>* block = m_decoder.block(index, m_failure);
            if (!block)
                return done;
            if (within >= block->size()) {
                m_failure = "block " + std::to_string(index) + " ends before the disc's data does";
                return done;
            }
            const std::uint64_t n = std::min<std::uint64_t>(count - done, block->size() - within);
            std::memcpy(buffer + done, block->data() + within, static_cast<std::size_t>(n));
            done += n;
        }
        return done;
    }

    std::string failure() const override { return m_failure; }

    ContainerInfo info() const override
    {
        ContainerInfo info;
        info.format = "GCZ";
        info.method = "zlib";
        info.chunkSize = static_cast<std::uint32_t>(m_blockSize);
        info.fileSize = m_fileSize;
        return info;
    }

private:
    // Thread-safe: reads the file and the tables only. A block stored as it is is read
    // straight into `out`; a compressed one into `scratch`, the calling thread's own.
    bool decodeBlock(std::uint64_t index, std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& scratch,
                     std::string& failure) const
    {
        const std::uint64_t start = m_pointers[index] & ~STORED_RAW;
        const std::uint64_t end =
            index + 1 < m_pointers.size() ? m_pointers[index + 1] & ~STORED_RAW : m_dataEnd;
        const std::uint64_t length = end - start; // checked when opened
        const bool raw = (m_pointers[index] & STORED_RAW) != 0;
        std::vector<std::uint8_t>& stored = raw ? out : scratch;
        stored.resize(static_cast<std::size_t>(length));
        if (m_file.readAt(m_dataStart + start, stored.data(), length) != length)
            return false; // the drive's failure, not the file's
        const uLong adler = adler32(adler32(0L, Z_NULL, 0), stored.data(), static_cast<uInt>(length));
        if (adler != m_checksums[index]) {
            failure = "block " + std::to_string(index) + " has a wrong checksum";
            return false;
        }
        if (raw)
            return true;
        const std::string name = "block " + std::to_string(index);

        out.resize(static_cast<std::size_t>(m_blockSize));
        z_stream stream{};
        if (inflateInit(&stream) != Z_OK) {
            failure = name + " does not decompress (zlib: out of memory)";
            return false;
        }
        stream.next_in = stored.data();
        stream.avail_in = static_cast<uInt>(length);
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&stream, Z_FINISH);
        const std::string message = stream.msg ? stream.msg : zError(result);
        const std::uint64_t produced = stream.total_out;
        inflateEnd(&stream);
        if (result == Z_BUF_ERROR && stream.avail_out == 0) {
            failure = name + " inflates past its size of " + std::to_string(m_blockSize) + " bytes";
            return false;
        }
        if (result != Z_STREAM_END) {
            failure = name + " does not decompress (zlib: " + message + ")";
            return false;
        }
        // Every block but the last decodes to a whole block; the last one is padded
        // to a whole block by some writers and not by others.
        const std::uint64_t needed =
            index + 1 < m_pointers.size() ? m_blockSize : m_dataSize - index * m_blockSize;
        if (produced < needed) {
            failure = name + " decompresses to " + std::to_string(produced) + " bytes, not " +
                      std::to_string(needed);
            return false;
        }
        out.resize(static_cast<std::size_t>(produced));
        return true;
    }

    const ImageSource& m_file;
    std::uint64_t m_fileSize;
    std::uint64_t m_dataSize;
    std::uint64_t m_blockSize;
    std::vector<std::uint64_t> m_pointers;
    std::vector<std::uint32_t> m_checksums;
    std::uint64_t m_dataStart;
    std::uint64_t m_dataEnd;
    std::string m_failure;
    // Last: its workers call decodeBlock, so it goes before the tables do.
    BlockDecoder m_decoder;
};

std::unique_ptr<ContainerReader> damaged(ContainerOpen& result, std::string& error, std::string what)
{
    result = ContainerOpen::Damaged;
    error = std::move(what);
    return nullptr;
}

} // namespace

std::unique_ptr<ContainerReader> openGczReader(const ImageSource& file, std::uint64_t fileSize,
                                               ContainerOpen& result, std::string& error)
{
    std::uint8_t header[HEADER_SIZE] = {};
    if (fileSize < HEADER_SIZE || file.readAt(0, header, HEADER_SIZE) != HEADER_SIZE)
        return damaged(result, error, "its header is cut short");
    if (littleEndian(header, 4) != GCZ_MAGIC)
        return damaged(result, error, "it is not a GCZ image");
    const std::uint64_t compressedSize = littleEndian(header + 0x08, 8);
    const std::uint64_t dataSize = littleEndian(header + 0x10, 8);
    const std::uint64_t blockSize = littleEndian(header + 0x18, 4);
    const std::uint64_t blocks = littleEndian(header + 0x1C, 4);

    if (blockSize == 0 || blockSize > MAX_BLOCK_SIZE)
        return damaged(result, error, "its block size of " + std::to_string(blockSize) + " bytes is not allowed");
    if (dataSize == 0 || dataSize > MAX_DATA_SIZE)
        return damaged(result, error, "its disc size of " + std::to_string(dataSize) + " bytes is not possible");
    if (blocks != (dataSize + blockSize - 1) / blockSize)
        return damaged(result, error,
                       "its block count of " + std::to_string(blocks) + " does not fit its disc size");
    if (blocks > MAX_BLOCKS) {
        result = ContainerOpen::Unsupported;
        error = "its blocks of " + std::to_string(blockSize) + " bytes are too small for this launcher";
        return nullptr;
    }
    const std::uint64_t dataStart = HEADER_SIZE + 12 * blocks;
    if (dataStart > fileSize)
        return damaged(result, error, "its block table reaches past the end of the file");
    if (compressedSize > fileSize - dataStart)
        return damaged(result, error, "its blocks reach past the end of the file");

    std::vector<std::uint8_t> tables(static_cast<std::size_t>(12 * blocks));
    if (file.readAt(HEADER_SIZE, tables.data(), tables.size()) != tables.size())
        return damaged(result, error, "its block table cannot be read");
    std::vector<std::uint64_t> pointers(static_cast<std::size_t>(blocks));
    std::vector<std::uint32_t> checksums(static_cast<std::size_t>(blocks));
    for (std::size_t i = 0; i < pointers.size(); ++i) {
        pointers[i] = littleEndian(tables.data() + 8 * i, 8);
        checksums[i] = static_cast<std::uint32_t>(littleEndian(tables.data() + 8 * blocks + 4 * i, 4));
    }
    // Every block's stored bytes lie in order inside the data, a stored one is a whole
    // block, and a compressed one is no larger than zlib can make any block.
    const std::uint64_t largestCompressed = compressBound(static_cast<uLong>(blockSize));
    for (std::size_t i = 0; i < pointers.size(); ++i) {
        const std::uint64_t start = pointers[i] & ~STORED_RAW;
        const std::uint64_t end = i + 1 < pointers.size() ? pointers[i + 1] & ~STORED_RAW : compressedSize;
        const std::string name = "block " + std::to_string(i);
        if (start > compressedSize || end > compressedSize)
            return damaged(result, error, name + " lies past the end of the file");
        if (end < start)
            return damaged(result, error, name + " is out of order");
        const std::uint64_t length = end - start;
        if ((pointers[i] & STORED_RAW) != 0 ? length != blockSize : length == 0 || length > largestCompressed)
            return damaged(result, error, name + " has a stored size of " + std::to_string(length) + " bytes");
    }

    result = ContainerOpen::Opened;
    return std::make_unique<GczReader>(file, fileSize, dataSize, blockSize, std::move(pointers),
                                       std::move(checksums), dataStart, compressedSize);
}

} // namespace gravik
