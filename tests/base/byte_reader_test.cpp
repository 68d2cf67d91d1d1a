/*
 * Checks BigEndianReader: sequential reads of several widths, reads and seeks past the end that
 * fail without moving anything, and the fits bounds check.
 */
#include "base/byte_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace gravik {
namespace {

TEST(BigEndianReader, ReadsValuesMostSignificantByteFirst)
{
    // One, three and four bytes: the reads consume all eight.
    const std::array<std::uint8_t, 8> bytes = {0x01, 0x02, 0x03, 0x04, 0xC2, 0x33, 0x9F, 0x3D};
    BigEndianReader reader(bytes);
    std::uint8_t u8 = 0;
    std::uint32_t u24 = 0;
    std::uint32_t u32 = 0;
    ASSERT_TRUE(reader.readU8(u8));
    ASSERT_TRUE(reader.readU24(u24));
    ASSERT_TRUE(reader.readU32(u32));
    EXPECT_EQ(u8, 0x01);
    EXPECT_EQ(u24, 0x020304u);
    EXPECT_EQ(u32, 0xC2339F3Du);
    EXPECT_EQ(reader.position(), 8u);
}

TEST(BigEndianReader, ShortReadLeavesPositionAndValue)
{
    const std::array<std::uint8_t, 3> bytes = {0xAA, 0xBB, 0xCC};
    BigEndianReader reader(bytes);
    ASSERT_TRUE(reader.seek(1));
    std::uint32_t value = 7;
    // From position 1 only two bytes remain, so the read fails, leaving value and position as they
    // were.
    EXPECT_FALSE(reader.readU32(value));
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(reader.position(), 1u);
    // Seeking to the size itself is allowed; one past it is not.
    EXPECT_FALSE(reader.seek(4));
    EXPECT_TRUE(reader.seek(3));
}

TEST(BigEndianReader, FitsCannotOverflow)
{
    EXPECT_TRUE(BigEndianReader::fits(0, 10, 10));
    EXPECT_FALSE(BigEndianReader::fits(1, 10, 10));
    EXPECT_FALSE(BigEndianReader::fits(11, 0, 10));
    EXPECT_FALSE(BigEndianReader::fits(5, UINT64_MAX - 2, 10)); // offset + length would wrap
}

} // namespace
} // namespace gravik
