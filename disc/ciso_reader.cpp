#include "disc/ciso_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace gravik {

namespace {

// Magic, little-endian block size, then one byte per block (1: stored); the stored
// blocks follow in order from 0x8000.
constexpr std::uint64_t MAP_OFFSET = 8;
constexpr std::uint64_t DATA_OFFSET = 0x8000;
// Real CISO images use blocks of a few MiB; the bound keeps a hostile header from
// asking for more than the machine has.
constexpr std::uint64_t MAX_BLOCK_SIZE = 64ull * 1024 * 1024;
// Every GameCube disc holds this many bytes; none holds more.
constexpr std::uint64_t GAMECUBE_DISC_SIZE = 1'459'978'240;
constexpr std::uint64_t NOT_STORED = ~0ull;

class CisoReader : public ContainerReader {
public:
    CisoReader(const ImageSource& file, std::uint64_t fileSize, std::uint64_t blockSize,
               std::vector<std::uint64_t> stored, std::uint64_t discSize)
        : m_file(file), m_fileSize(fileSize), m_blockSize(blockSize), m_stored(std::move(stored)),
          m_discSize(discSize)
    {
    }

    std::uint64_t discSize() const override { return m_discSize; }

    std::uint64_t readAt(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) override
    {
        if (offset >= m_discSize)
            return 0;
        count = std::min(count, m_discSize - offset);
        std::uint64_t done = 0;
        while (done < count) {
            const std::uint64_t at = offset + done;
            const std::uint64_t index = at / m_blockSize;
            const std::uint64_t within = at % m_blockSize;
            const std::uint64_t n = std::min(count - done, m_blockSize - within);
            const std::uint64_t stored = m_stored[static_cast<std::size_t>(index)];
            if (stored == NOT_STORED) {
                std::memset(buffer + done, 0, static_cast<std::size_t>(n));
            } else if (m_file.readAt(DATA_OFFSET + stored * m_blockSize + within, buffer + done, n) != n) {
                return done; // the drive's failure: the blocks were checked to lie inside the file
            }
            done += n;
        }
        return done;
    }

    std::string failure() const override { return {}; }

    ContainerInfo info() const override
    {
        ContainerInfo info;
        info.format = "CISO";
        info.method = "none";
        info.chunkSize = static_cast<std::uint32_t>(m_blockSize);
        info.fileSize = m_fileSize;
        return info;
    }

private:
    const ImageSource& m_file;
    std::uint64_t m_fileSize;
    std::uint64_t m_blockSize;
    std::vector<std::uint64_t> m_stored; // per block: its place among the stored ones
    std::uint64_t m_discSize;
};

std::uint64_t littleEndian32(const std::uint8_t* bytes)
{
    return std::uint64_t{bytes[0]} | std::uint64_t{bytes[1]} << 8 | std::uint64_t{bytes[2]} << 16 |
           std::uint64_t{bytes[3]} << 24;
}

std::unique_ptr<ContainerReader> damaged(ContainerOpen& result, std::string& error, std::string what)
{
    result = ContainerOpen::Damaged;
    error = std::move(what);
    return nullptr;
}

} // namespace

std::unique_ptr<ContainerReader> openCisoReader(const ImageSource& file, std::uint64_t fileSize,
                                                ContainerOpen& result, std::string& error)
{
    std::vector<std::uint8_t> header(DATA_OFFSET);
    if (fileSize < DATA_OFFSET || file.readAt(0, header.data(), header.size()) != header.size())
        return damaged(result, error, "its block map is cut short");
    const std::uint64_t blockSize = littleEndian32(header.data() + 4);
    if (blockSize == 0 || blockSize > MAX_BLOCK_SIZE)
        return damaged(result, error, "its block size of " + std::to_string(blockSize) + " bytes is not allowed");

    std::uint64_t blocks = DATA_OFFSET - MAP_OFFSET;
    while (blocks > 0 && header[MAP_OFFSET + blocks - 1] != 1)
        --blocks;
    if (blocks == 0)
        return damaged(result, error, "it stores no block");
    // Left-out blocks read as zero bytes, so a hostile map could otherwise stand for
    // terabytes of them.
    if (blocks > (GAMECUBE_DISC_SIZE + blockSize - 1) / blockSize)
        return damaged(result, error, "it holds more than any GameCube disc");

    std::vector<std::uint64_t> stored(static_cast<std::size_t>(blocks));
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < stored.size(); ++i)
        stored[i] = header[MAP_OFFSET + i] == 1 ? count++ : NOT_STORED;
    if (count > (fileSize - DATA_OFFSET) / blockSize)
        return damaged(result, error, "the file ends before its last stored block");

    result = ContainerOpen::Opened;
    // The last block runs past the end of a full disc; what lies beyond is padding.
    const std::uint64_t discSize = std::min(blocks * blockSize, GAMECUBE_DISC_SIZE);
    return std::make_unique<CisoReader>(file, fileSize, blockSize, std::move(stored), discSize);
}

} // namespace gravik
