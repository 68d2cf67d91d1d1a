/*
 * Turns an RGBA picture into the bytes of a PNG file: the rows are joined with a leading filter
 * byte each, compressed in one zlib call at its highest level, and wrapped after the signature in
 * the IHDR, IDAT and IEND chunks, each closed by its CRC. The output string is assigned only once
 * every step has succeeded.
 */
#include "install/png_file.h"

#include <zlib.h>

#include <string_view>
#include <utility>

namespace gravik {

namespace {

constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";
constexpr std::uint8_t BIT_DEPTH = 8;
constexpr std::uint8_t COLOUR_TYPE_RGBA = 6;
constexpr std::uint8_t FILTER_NONE = 0;

void appendBigEndian(std::string& out, std::uint32_t value)
{
    // Most significant byte first, as PNG stores lengths and sizes: 64 becomes the bytes 00 00 00
    // 40.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

// Length, type, data and the CRC over type and data.
void appendChunk(std::string& out, std::string_view type, std::string_view data)
{
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    // The offset is kept, not a pointer, because appending may move the buffer; the CRC then
    // covers type and data but not the length before them.
    const std::size_t typeAt = out.size();
    out += type;
    out += data;
    const auto* checked = reinterpret_cast<const Bytef*>(out.data() + typeAt);
    appendBigEndian(out, static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), checked,
                                                          static_cast<uInt>(type.size() + data.size()))));
}

} // namespace

bool encodePng(const RgbaImage& image, std::string& png)
{
    // Kept small enough that every size below fits zlib's and PNG's 32-bit fields.
    constexpr std::uint32_t MAX_SIDE = 4096;
    if (image.width == 0 || image.height == 0 || image.width > MAX_SIDE || image.height > MAX_SIDE)
        return false;
    const std::size_t rowBytes = std::size_t{image.width} * 4;
    // A 2 by 3 picture needs 2 × 4 × 3 = 24 bytes; a span of any other size is refused.
    if (image.pixels.size() != rowBytes * image.height)
        return false;

    // Every row is stored unfiltered: a filter byte of 0, then the row as it is.
    std::string raw;
    raw.reserve((rowBytes + 1) * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        raw += static_cast<char>(FILTER_NONE);
        const auto row = image.pixels.subspan(y * rowBytes, rowBytes);
        raw.append(reinterpret_cast<const char*>(row.data()), row.size());
    }

    // compressBound is the largest size compress2 can produce, so the buffer never runs short;
    // compress2 writes the real size back into compressedSize.
    uLongf compressedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string compressed(compressedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return false;
    compressed.resize(compressedSize);

    std::string header;
    appendBigEndian(header, image.width);
    appendBigEndian(header, image.height);
    header += static_cast<char>(BIT_DEPTH);
    header += static_cast<char>(COLOUR_TYPE_RGBA);
    header += '\0'; // compression: deflate
    header += '\0'; // filter method: adaptive
    header += '\0'; // no interlacing

    std::string out(PNG_SIGNATURE);
    appendChunk(out, "IHDR", header);
    appendChunk(out, "IDAT", compressed);
    appendChunk(out, "IEND", {});
    png = std::move(out);
    return true;
}

} // namespace gravik
