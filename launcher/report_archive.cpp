/*
 * Packs named byte strings into an uncompressed ustar archive held in a string, and separately
 * compresses bytes into gzip form with zlib. tarArchive writes each member as a 512-byte header
 * from header() followed by its content padded to whole blocks, then two zero blocks, then zeros
 * up to a whole record of 10240 bytes.
 */
#include "launcher/report_archive.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace gravik {

namespace {

constexpr std::size_t BLOCK = 512;
// What tar itself writes in: an archive ends on a whole record.
constexpr std::size_t RECORD = 20 * BLOCK;

// A number in octal, zero-padded to fill the field but its last byte, which stays 0.
void putOctal(char* field, std::size_t width, std::uint64_t value)
{
    // Fills positions width-2 down to 0, so the lowest digit lands last; e.g. width 8 and 0600
    // gives "0000600" and a closing 0. Only the low 3*(width-1) bits of the value are written.
    for (std::size_t i = width - 1; i-- > 0;) {
        field[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    field[width - 1] = '\0';
}

std::array<char, BLOCK> header(const ArchiveMember& member, std::int64_t modified)
{
    std::array<char, BLOCK> block{};
    char* h = block.data();
    // The name field has 100 bytes, so copying at most 99 leaves a zero after the name.
    std::memcpy(h, member.name.data(), std::min(member.name.size(), ARCHIVE_NAME_MAX));
    putOctal(h + 100, 8, 0600);
    putOctal(h + 108, 8, 0);
    putOctal(h + 116, 8, 0);
    putOctal(h + 124, 12, member.content.size());
    putOctal(h + 136, 12, static_cast<std::uint64_t>(std::max<std::int64_t>(modified, 0)));
    h[156] = '0';
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // The checksum is summed with its own field taken as blanks.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (const char c : block)
        sum += static_cast<unsigned char>(c);
    // Six digits, a 0 and then the space set next. 512 bytes of at most 255 each sum to at most
    // 130560, which fits in six octal digits.
    putOctal(h + 148, 7, sum);
    h[155] = ' ';
    return block;
}

} // namespace

std::string tarArchive(const std::vector<ArchiveMember>& members, std::int64_t modified)
{
    std::string archive;
    for (const ArchiveMember& member : members) {
        const std::array<char, BLOCK> block = header(member, modified);
        archive.append(block.data(), block.size());
        archive += member.content;
        archive.append((BLOCK - member.content.size() % BLOCK) % BLOCK, '\0');
    }
    archive.append(2 * BLOCK, '\0');
    // E.g. one empty member: 512 + 1024 = 1536 bytes, padded by 8704 to 10240. The outer modulo
    // adds nothing when the size is already whole.
    archive.append((RECORD - archive.size() % RECORD) % RECORD, '\0');
    return archive;
}

bool gzipBytes(std::string_view bytes, std::string& compressed, std::string& error)
{
    z_stream stream{};
    // 16 over the window bits asks for the gzip wrapper.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        error = "Could not start zlib's compression.";
        return false;
    }
    // deflateBound sizes the buffer for the worst case, so one Z_FINISH call can end the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const std::size_t written = stream.total_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        error = "zlib could not compress the report.";
        return false;
    }
    out.resize(written);
    compressed = std::move(out);
    return true;
}

} // namespace gravik
