#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace gravik {

class DiscImage;

// The two identifying fields at the start of a GameCube disc image.
struct DiscHeader {
    std::string gameCode; // bytes 0..5 exactly as stored, zero bytes included
    std::uint8_t revision = 0;
};

// One supported disc.
struct DiscProfile {
    std::string_view gameCode;
    std::uint8_t revision;
    std::string_view displayName;
    std::string_view expectedDigest; // SHA-256, lowercase hex
    std::uint64_t intactSize;        // bytes of an intact image
    std::span<const std::string_view> languages;
    std::int32_t languageCount;
    std::string_view gameExecutable;
};

struct LanguageName {
    std::string_view code;
    std::string_view displayName;
};

extern const std::array<DiscProfile, 2> supportedDiscs;
extern const std::array<LanguageName, 6> languageNames;

[[nodiscard]] bool readDiscHeader(const DiscImage& image, DiscHeader& header, std::string& error);
const DiscProfile* findDiscProfile(const DiscHeader& header);
[[nodiscard]] bool identifyDisc(const DiscHeader& header, std::string& error);
// "\n\nSupported discs:" and one "\n  - " line per row, as the refusals end.
std::string supportedDiscList();
std::string_view languageDisplayName(std::string_view code);

} // namespace gravik
