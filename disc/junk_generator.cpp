/*
 * Produces disc padding block by block. Each 0x8000-byte block gets a fresh JunkGenerator seeded
 * with 17 words, which it expands to 521 words, mixes, and hands out one 2084-byte turn at a time.
 * fillSampleJunk splits an output range at block borders, derives each block's seed from the game
 * code with sampleJunkSeed, skips to the offset inside the block and copies from there. skip and
 * generate share m_position, so skipped and generated bytes form one stream.
 */
#include "disc/junk_generator.h"

#include <algorithm>
#include <cstring>

namespace gravik {

JunkGenerator::JunkGenerator(std::span<const std::uint32_t, SEED_WORDS> seed)
{
    std::copy(seed.begin(), seed.end(), m_words.begin());
    // The words past the seed come from the words 17 and 16 places back and the one just before.
    // Four mixes run before the first turn is rendered.
    for (std::size_t i = SEED_WORDS; i < WORDS; ++i)
        m_words[i] = (m_words[i - 17] << 23) ^ (m_words[i - 16] >> 9) ^ m_words[i - 1];
    for (int i = 0; i < 4; ++i)
        mix();
    render();
}

// One step of the recurrence, done in place. The first 32 words take the last 32 of the previous
// state. Every later word takes the word 32 before it, which this pass has already updated.
void JunkGenerator::mix()
{
    for (std::size_t i = 0; i < 32; ++i)
        m_words[i] ^= m_words[i + WORDS - 32];
    for (std::size_t i = 32; i < WORDS; ++i)
        m_words[i] ^= m_words[i - 32];
}

void JunkGenerator::render()
{
    // The second byte takes bits 18 to 25, not 16 to 23: bits 16 and 17 never show.
    for (std::size_t i = 0; i < WORDS; ++i) {
        const std::uint32_t word = m_words[i];
        m_turn[4 * i] = static_cast<std::uint8_t>(word >> 24);
        m_turn[4 * i + 1] = static_cast<std::uint8_t>(word >> 18);
        m_turn[4 * i + 2] = static_cast<std::uint8_t>(word >> 8);
        m_turn[4 * i + 3] = static_cast<std::uint8_t>(word);
    }
    m_position = 0;
}

// Example: at position 2084 with count 5000, the first mix starts a turn that is skipped whole,
// and the inner loop mixes twice more, leaving 832. Only the last turn is rendered, and the
// position ends at 832.
void JunkGenerator::skip(std::uint64_t count)
{
    while (count > 0) {
        if (m_position == TURN_BYTES) {
            mix();
            // Whole turns are passed with the mix alone.
            while (count >= TURN_BYTES) {
                mix();
                count -= TURN_BYTES;
            }
            render();
        }
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, TURN_BYTES - m_position));
        m_position += step;
        count -= step;
    }
}

// Copies out of the rendered turn, mixing and rendering a new one whenever the current turn is
// used up. An empty span changes nothing.
void JunkGenerator::generate(std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        if (m_position == TURN_BYTES) {
            mix();
            render();
        }
        const std::size_t step = std::min(out.size() - done, TURN_BYTES - m_position);
        std::memcpy(out.data() + done, m_turn.data() + m_position, step);
        m_position += step;
        done += step;
    }
}

std::array<std::uint32_t, JunkGenerator::SEED_WORDS> sampleJunkSeed(std::span<const std::uint8_t> gameCode,
                                                                    std::uint64_t blockIndex)
{
    // The block index sets the starting state, then each game-code byte is folded in by XOR and
    // multiply, so the seed depends on both.
    std::uint64_t state = 0x6a09e667f3bcc908ULL ^ blockIndex;
    for (std::uint8_t byte : gameCode)
        state = (state ^ byte) * 0x100000001b3ULL;
    std::array<std::uint32_t, JunkGenerator::SEED_WORDS> seed{};
    // Each word advances the state by a fixed step, scrambles it with shifts and multiplies, and
    // keeps the low 32 bits.
    for (std::uint32_t& word : seed) {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        word = static_cast<std::uint32_t>(z ^ (z >> 31));
    }
    return seed;
}

void fillSampleJunk(std::span<const std::uint8_t> gameCode, std::uint64_t offset, std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t position = offset + done;
        // Each pass stops at a block border. Example: offset 0x7ff0 with 0x20 bytes takes 0x10
        // bytes from block 0 after skipping 0x7ff0, then 0x10 from the start of block 1.
        const std::uint64_t block = position / JunkGenerator::BLOCK_SIZE;
        const std::uint64_t inBlock = position % JunkGenerator::BLOCK_SIZE;
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, JunkGenerator::BLOCK_SIZE - inBlock));
        const auto seed = sampleJunkSeed(gameCode, block);
        // A new generator per block, because every block restarts from its own seed.
        JunkGenerator generator(seed);
        generator.skip(inBlock);
        generator.generate(out.subspan(done, step));
        done += step;
    }
}

} // namespace gravik
