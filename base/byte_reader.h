#pragma once

#include <cstdint>
#include <span>

namespace gravik {

// Reads big-endian values from a byte span. Offsets are 64-bit and every read is
// bounds-checked without an addition that could wrap; a short read leaves the
// position where it was.
class BigEndianReader {
public:
    explicit BigEndianReader(std::span<const std::uint8_t> data) : m_data(data) {}

    std::uint64_t position() const { return m_position; }
    std::uint64_t size() const { return m_data.size(); }

    [[nodiscard]] bool seek(std::uint64_t offset)
    {
        if (offset > m_data.size())
            return false;
        m_position = offset;
        return true;
    }

    [[nodiscard]] bool readU8(std::uint8_t& value) { return readBigEndian(1, value); }
    [[nodiscard]] bool readU24(std::uint32_t& value) { return readBigEndian(3, value); }
    [[nodiscard]] bool readU32(std::uint32_t& value) { return readBigEndian(4, value); }
    [[nodiscard]] bool readU64(std::uint64_t& value) { return readBigEndian(8, value); }

    // True when [offset, offset + length) lies inside a buffer of the given size.
    static bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
    {
        return offset <= size && length <= size - offset;
    }

private:
    template<typename T>
    bool readBigEndian(unsigned byteCount, T& value)
    {
        if (!fits(m_position, byteCount, m_data.size()))
            return false;
        T result = 0;
        for (unsigned i = 0; i < byteCount; ++i)
            result = static_cast<T>((result << 8) | m_data[m_position + i]);
        m_position += byteCount;
        value = result;
        return true;
    }

    std::span<const std::uint8_t> m_data;
    std::uint64_t m_position = 0;
};

} // namespace gravik
