#pragma once

// Disc images as bytes, built in the test: the sample discs and what a test makes of
// them (another header, another file's signature).

#include "tools/sample_disc.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace gravik::test {

// The list of supported discs that ends every refusal of a GameCube disc.
inline const std::string SUPPORTED_DISCS = "\n\nSupported discs:\n  - Mobrik USA Rev. 1 (GKQE01, revision 1)\n"
                                           "  - Mobrik Europa (En, Fr, De, Es, It) (GKQP01, revision 0)";

inline std::string bytesOf(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The whole sample disc of a region, rendered once.
inline const std::string& sampleBytes(sample::Region region = sample::Region::Usa)
{
    static const std::string usa = bytesOf(sample::renderDiscImage(sample::sampleDisc(sample::Region::Usa)));
    static const std::string europe = bytesOf(sample::renderDiscImage(sample::sampleDisc(sample::Region::Europe)));
    return region == sample::Region::Usa ? usa : europe;
}

// The first `length` bytes of the USA sample (all of it by default) with another
// header: game code, revision, title, and the Wii magic word in place of the
// GameCube one.
inline std::string withHeader(const std::string& code, std::uint8_t revision, const std::string& title,
                              bool wii = false, std::size_t length = std::string::npos)
{
    std::string disc = sampleBytes().substr(0, length);
    disc.replace(0, 6, code);
    disc[7] = static_cast<char>(revision);
    std::fill(disc.begin() + 0x20, disc.begin() + 0x400, '\0');
    disc.replace(0x20, title.size(), title);
    if (wii)
        disc.replace(0x18, 8, std::string("\x5D\x1C\x9E\xA3\0\0\0\0", 8));
    return disc;
}

// 4 KiB that begin with `signature` at `offset`.
inline std::string signatureFile(const std::string& signature, std::size_t offset = 0)
{
    std::string bytes(4096, 'x');
    bytes.replace(offset, signature.size(), signature);
    return bytes;
}

} // namespace gravik::test
