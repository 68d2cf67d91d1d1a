// The input is a WIA or RVZ file (the build picks which, by its magic). The target
// puts right what a mutation would almost never get right (the magic, the file size
// field and the two header hashes), so that mutations reach the tables, the groups
// and the decompressors; then it opens the file as the launcher does and reads the
// disc's header and pieces spread over the whole disc.

#include "disc/wia_reader.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <vector>

#ifndef GRAVIK_FUZZ_RVZ
#error "GRAVIK_FUZZ_RVZ is 1 for the RVZ target, 0 for the WIA one"
#endif

namespace {

constexpr const char* MAGIC = GRAVIK_FUZZ_RVZ ? "RVZ\x01" : "WIA\x01";

class MemorySource final : public gravik::ImageSource {
public:
    explicit MemorySource(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}
    std::uint64_t readAt(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) const override
    {
        if (offset >= m_bytes.size() || count == 0)
            return 0;
        const std::uint64_t size = std::min<std::uint64_t>(count, m_bytes.size() - offset);
        std::memcpy(buffer, m_bytes.data() + offset, static_cast<std::size_t>(size));
        return size;
    }

private:
    const std::vector<std::uint8_t>& m_bytes;
};

std::uint64_t readBigEndian(const std::uint8_t* p, unsigned size)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value = value << 8 | p[i];
    return value;
}

void writeBigEndian(std::uint8_t* p, unsigned size, std::uint64_t value)
{
    for (unsigned i = 0; i < size; ++i)
        p[i] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
}

} // namespace

extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= 4)
        std::memcpy(bytes.data(), MAGIC, 4);
    if (bytes.size() >= 0x48) {
        writeBigEndian(&bytes[0x2C], 8, bytes.size());
        const std::uint64_t discStruct = readBigEndian(&bytes[0x0C], 4);
        if (discStruct <= bytes.size() - 0x48)
            SHA1(&bytes[0x48], discStruct, &bytes[0x10]);
        SHA1(bytes.data(), 0x34, &bytes[0x34]);
    }

    const MemorySource source(bytes);
    gravik::ContainerOpen result = gravik::ContainerOpen::Damaged;
    std::string error;
    const auto reader = gravik::openWiaReader(source, bytes.size(), result, error);
    if (!reader)
        return 0;
    std::vector<std::uint8_t> piece(0x10000);
    (void)reader->readAt(0, piece.data(), 0x440);
    const std::uint64_t discSize = reader->discSize();
    constexpr unsigned PIECES = 12;
    for (unsigned i = 0; i < PIECES; ++i) {
        const std::uint64_t offset = discSize / PIECES * i + (i % 3) * 0x7FF1;
        (void)reader->readAt(offset, piece.data(), piece.size());
        (void)reader->failure();
    }
    (void)reader->readAt(discSize - 1, piece.data(), piece.size());
    (void)reader->info();
    return 0;
}
