#include "disc/file_table.h"

#include "base/byte_reader.h"
#include "base/error.h"

#include <algorithm>
#include <cstring>

namespace gravik {

namespace {

constexpr std::uint64_t FST_FIELDS_OFFSET = 0x424;
constexpr std::uint64_t ENTRY_SIZE = 12;
// A bad size field could otherwise make us allocate more than the machine has.
constexpr std::uint64_t MAX_FST_SIZE = 268'435'456;

} // namespace

FileTableEntry FileTable::entry(std::uint32_t index) const
{
    // 12 x N bytes were checked to lie inside the table, so these reads cannot fail.
    BigEndianReader reader({m_bytes.get() + ENTRY_SIZE * index, ENTRY_SIZE});
    std::uint8_t type = 0;
    FileTableEntry entry;
    if (!reader.readU8(type) || !reader.readU24(entry.nameOffset) || !reader.readU32(entry.dataOffset) ||
        !reader.readU32(entry.sizeOrEnd))
        return {};
    entry.isDirectory = type != 0;
    return entry;
}

bool FileTable::entryName(std::uint32_t nameOffset, std::string_view& name) const
{
    const std::uint64_t position = ENTRY_SIZE * m_entryCount + nameOffset;
    if (position >= m_size)
        return false;
    const std::uint8_t* start = m_bytes.get() + position;
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(start, 0, m_size - position));
    if (!end)
        return false;
    name = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(end - start));
    return true;
}

bool readFileTable(const ImageSource& image, std::uint64_t imageSize, FileTable& table, std::string& error)
{
    if (imageSize == 0)
        return fail(error, "The disc image is empty.");

    std::uint8_t fields[8] = {};
    if (image.readAt(FST_FIELDS_OFFSET, fields, sizeof fields) != sizeof fields)
        return fail(error, shortReadMessage(image, "Could not read the disc's file table header."));
    BigEndianReader header({fields, sizeof fields});
    std::uint32_t fstOffset = 0;
    std::uint32_t fstSize = 0;
    if (!header.readU32(fstOffset) || !header.readU32(fstSize))
        return fail(error, "Could not read the disc's file table header.");
    if (fstSize < ENTRY_SIZE || fstOffset > imageSize || fstSize > imageSize - fstOffset || fstSize > MAX_FST_SIZE)
        return fail(error, "The disc's file table is not valid.");

    // Every byte is read into before it is used, so no zero fill: the pages of a big
    // table are touched once, by the read.
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(fstSize);
    if (image.readAt(fstOffset, bytes.get(), fstSize) != fstSize)
        return fail(error, shortReadMessage(image, "Could not read the disc's file table."));

    BigEndianReader reader({bytes.get(), fstSize});
    std::uint8_t rootType = 0;
    std::uint32_t entryCount = 0;
    if (!reader.readU8(rootType) || !reader.seek(8) || !reader.readU32(entryCount) || rootType != 1 ||
        entryCount == 0 || ENTRY_SIZE * entryCount > fstSize)
        return fail(error, "The root of the disc's file table is not valid.");

    FileTable checked;
    checked.m_bytes = std::move(bytes);
    checked.m_size = fstSize;
    checked.m_entryCount = entryCount;
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        const FileTableEntry entry = checked.entry(i);
        if (entry.isDirectory && (entry.sizeOrEnd > entryCount || entry.sizeOrEnd <= i))
            return fail(error, "The disc's file table contains an invalid directory.");
        // Files that do not lie in the image fail before any of their data is read.
        if (!entry.isDirectory && BigEndianReader::fits(entry.dataOffset, entry.sizeOrEnd, imageSize))
            checked.m_largestFile = std::max(checked.m_largestFile, entry.sizeOrEnd);
    }
    table = std::move(checked);
    return true;
}

bool isSafeName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 0x01 && byte <= 0x1F) || c == '/' || c == ':' || c == '\\')
            return false;
    }
    return true;
}

std::optional<std::uint64_t> fileBytesToWrite(const FileTable& table, std::uint64_t imageSize)
{
    // Entries overlap freely, so the sum can be far larger than the image: 64 bits
    // hold 22 million entries of 4 GiB each.
    std::uint64_t total = 0;
    for (std::uint32_t i = 1; i < table.entryCount(); ++i) {
        const FileTableEntry entry = table.entry(i);
        std::string_view name;
        if (!table.entryName(entry.nameOffset, name) || !isSafeName(name))
            return std::nullopt;
        if (entry.isDirectory)
            continue;
        if (!BigEndianReader::fits(entry.dataOffset, entry.sizeOrEnd, imageSize))
            return std::nullopt;
        total += entry.sizeOrEnd;
    }
    return total;
}

} // namespace gravik
