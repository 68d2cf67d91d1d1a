// The decoder that runs ahead of a container's reads: every block comes out as its
// decode makes it, whatever the order of the reads, and a sequential read with the
// extraction's read-back behind it decodes each block once.

#include "disc/block_decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace gravik {
namespace {

constexpr std::uint64_t BLOCKS = 600;
constexpr std::uint64_t BLOCK_BYTES = 1024;

struct Counting {
    std::vector<std::atomic<int>> decodes = std::vector<std::atomic<int>>(BLOCKS);

    BlockDecoder::Decode decode()
    {
        return [this](std::uint64_t index, std::vector<std::uint8_t>& out, std::string& failure) {
            ++decodes[index];
            if (index == 555) {
                failure = "block 555 is bad";
                return false;
            }
            out.assign(BLOCK_BYTES, static_cast<std::uint8_t>(index * 7));
            return true;
        };
    }
};

bool holds(const std::vector<std::uint8_t>* block, std::uint64_t index)
{
    return block && block->size() == BLOCK_BYTES && (*block)[0] == static_cast<std::uint8_t>(index * 7);
}

TEST(BlockDecoder, ASequentialReadWithItsReadBackDecodesEachBlockOnce)
{
    Counting counting;
    {
        BlockDecoder decoder(BLOCKS, BLOCK_BYTES, counting.decode());
        std::string failure;
        for (std::uint64_t index = 0; index < 500; ++index) {
            ASSERT_TRUE(holds(decoder.block(index, failure), index)) << index;
            if (index >= 16) {
                ASSERT_TRUE(holds(decoder.block(index - 16, failure), index - 16)) << index;
            }
        }
    }
    for (std::uint64_t index = 0; index < 500; ++index)
        EXPECT_EQ(counting.decodes[index].load(), 1) << index;
}

TEST(BlockDecoder, JumpsBackwardsAndFailuresGiveWhatTheDecodeGives)
{
    Counting counting;
    BlockDecoder decoder(BLOCKS, BLOCK_BYTES, counting.decode());
    std::string failure;
    for (const std::uint64_t index : {0u, 1u, 2u, 400u, 401u, 3u, 599u, 598u, 100u, 101u, 102u, 0u})
        EXPECT_TRUE(holds(decoder.block(index, failure), index)) << index;
    EXPECT_EQ(decoder.block(555, failure), nullptr);
    EXPECT_EQ(failure, "block 555 is bad");
    EXPECT_TRUE(holds(decoder.block(554, failure), 554));
}

} // namespace
} // namespace gravik
