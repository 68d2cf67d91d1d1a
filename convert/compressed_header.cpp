#include "convert/compressed_header.h"

#include "base/byte_reader.h"
#include "base/fd_io.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace gravik {

namespace {

// WIA and RVZ: magic, version, compatible version, size of the second header and its
// SHA-1 (20 bytes), then the ISO file size, all big-endian.
constexpr std::uint64_t WIA_ISO_SIZE_OFFSET = 0x24;
// GCZ: magic, sub-type, compressed data size, then the data size, all little-endian.
constexpr std::uint64_t GCZ_DATA_SIZE_OFFSET = 0x10;
constexpr std::size_t HEADER_BYTES = 0x2C;

constexpr std::array<std::uint8_t, 4> WIA_MAGIC = {'W', 'I', 'A', 0x01};
constexpr std::array<std::uint8_t, 4> RVZ_MAGIC = {'R', 'V', 'Z', 0x01};
constexpr std::array<std::uint8_t, 4> GCZ_MAGIC = {0x01, 0xC0, 0x0B, 0xB1};

bool startsWith(const std::uint8_t* bytes, const std::array<std::uint8_t, 4>& magic)
{
    return std::memcmp(bytes, magic.data(), magic.size()) == 0;
}

} // namespace

std::optional<std::uint64_t> convertedIsoSize(const std::filesystem::path& image)
{
    // Without O_NONBLOCK a FIFO with no writer would block here for ever.
    UniqueFd fd(::open(image.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;

    std::uint8_t header[HEADER_BYTES] = {};
    if (preadFully(fd.get(), header, sizeof header, 0) != sizeof header)
        return std::nullopt;

    if (startsWith(header, WIA_MAGIC) || startsWith(header, RVZ_MAGIC)) {
        BigEndianReader reader({header, sizeof header});
        std::uint64_t size = 0;
        if (!reader.seek(WIA_ISO_SIZE_OFFSET) || !reader.readU64(size))
            return std::nullopt;
        return size;
    }
    if (startsWith(header, GCZ_MAGIC)) {
        std::uint64_t size = 0;
        for (std::size_t i = 0; i < 8; ++i)
            size |= std::uint64_t{header[GCZ_DATA_SIZE_OFFSET + i]} << (8 * i);
        return size;
    }
    return std::nullopt;
}

} // namespace gravik
