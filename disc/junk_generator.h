#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace gravik {

// The pseudo-random padding of a pressed GameCube disc: a lagged Fibonacci generator
// (XOR, lags 32 and 521) started afresh at every 0x8000-byte disc block from 17 seed
// words. RVZ stores such padding as the seed alone, and the reader regenerates it.
class JunkGenerator {
public:
    static constexpr std::size_t SEED_WORDS = 17;
    static constexpr std::uint64_t BLOCK_SIZE = 0x8000;

    explicit JunkGenerator(std::span<const std::uint32_t, SEED_WORDS> seed);

    // Produces and throws away `count` bytes.
    void skip(std::uint64_t count);
    void generate(std::span<std::uint8_t> out);

private:
    static constexpr std::size_t WORDS = 521;
    static constexpr std::size_t TURN_BYTES = WORDS * 4;

    void mix();
    void render();

    std::array<std::uint32_t, WORDS> m_words{};
    // The output of the current turn: every word's four bytes as the generator gives
    // them, rendered once per turn so that bytes are copied, not computed one by one.
    std::array<std::uint8_t, TURN_BYTES> m_turn{};
    std::size_t m_position = 0;
};

// The 17 seed words this project's sample discs use for the block at `blockIndex`,
// drawn from the game code: any choice will do, since a reader takes the seed from
// the file, and a real disc's choice is not needed.
std::array<std::uint32_t, JunkGenerator::SEED_WORDS> sampleJunkSeed(std::span<const std::uint8_t> gameCode,
                                                                    std::uint64_t blockIndex);

// Fills `out`, which starts at disc offset `offset`, with the junk of the blocks it
// covers, each started from sampleJunkSeed.
void fillSampleJunk(std::span<const std::uint8_t> gameCode, std::uint64_t offset, std::span<std::uint8_t> out);

} // namespace gravik
