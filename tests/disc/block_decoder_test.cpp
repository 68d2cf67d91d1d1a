// The decoder that runs ahead of a container's reads: every block comes out as its
// decode makes it, whatever the order of the reads and whatever a reused buffer held
// before, and a sequential read decodes each block once.

#include "disc/block_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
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
        return [this](std::uint64_t index, std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& scratch,
                      std::string& failure) {
            ++decodes[index];
            if (index == 555) {
                failure = "block 555 is bad";
                return false;
            }
            // As a real decode does: the scratch is the thread's own, and only the
            // block's own bytes are written, over whatever a reused buffer held.
            scratch.assign(BLOCK_BYTES, static_cast<std::uint8_t>(index * 7));
            out.resize(index % 3 == 0 ? BLOCK_BYTES / 2 : BLOCK_BYTES);
            std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(out.size()), out.begin());
            return true;
        };
    }
};

bool holds(const std::vector<std::uint8_t>* block, std::uint64_t index)
{
    const std::size_t size = index % 3 == 0 ? BLOCK_BYTES / 2 : BLOCK_BYTES;
    return block && block->size() == size &&
           std::all_of(block->begin(), block->end(), [index](std::uint8_t byte) {
               return byte == static_cast<std::uint8_t>(index * 7);
           });
}

TEST(BlockDecoder, ASequentialReadDecodesEachBlockOnceAndAReadBehindItAgain)
{
    Counting counting;
    {
        BlockDecoder decoder(BLOCKS, BLOCK_BYTES, counting.decode());
        std::string failure;
        for (std::uint64_t index = 0; index < 500; ++index) {
            // Each block read in more than one piece, as a file's reads cross it.
            ASSERT_TRUE(holds(decoder.block(index, failure), index)) << index;
            ASSERT_TRUE(holds(decoder.block(index, failure), index)) << index;
        }
        for (std::uint64_t index = 0; index < 500; ++index)
            EXPECT_EQ(counting.decodes[index].load(), 1) << index;
        ASSERT_TRUE(holds(decoder.block(100, failure), 100));
        EXPECT_EQ(counting.decodes[100].load(), 2);
        ASSERT_TRUE(holds(decoder.block(500, failure), 500));
    }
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
