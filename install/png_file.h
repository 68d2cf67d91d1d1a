#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace gravik {

// Pixels of a picture: bytes red, green, blue, alpha (not premultiplied), rows from the top.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> pixels;
};

// The picture as the bytes of a PNG file (8 bits per channel, with alpha). False
// when the sizes do not match the pixels or the compressor fails.
[[nodiscard]] bool encodePng(const RgbaImage& image, std::string& png);

} // namespace gravik
