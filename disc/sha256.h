/*
 * Streaming SHA-256 interface: sha256Init prepares a context, sha256Update feeds it bytes in any
 * number of calls, and sha256Final returns the 32-byte digest.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace gravik {

struct Sha256Context {
    std::array<std::uint32_t, 8> state{};
    std::uint64_t bitCount = 0;
    // Sized to one 64-byte block, the unit the compression forms consume.
    std::array<std::uint8_t, 64> block{};
    std::uint64_t blockFill = 0;
};

using Sha256Digest = std::array<std::uint8_t, 32>;

void sha256Init(Sha256Context& context);
void sha256Update(Sha256Context& context, const void* data, std::uint64_t count);
Sha256Digest sha256Final(Sha256Context& context);
std::string digestToHex(const Sha256Digest& digest);

} // namespace gravik
