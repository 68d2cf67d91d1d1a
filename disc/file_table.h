#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gravik {

// Where a file table and the files' bytes are read from: an open disc image, or a
// stream in tests and the fuzzer.
class ImageSource {
public:
    virtual ~ImageSource() = default;
    // Reads up to `count` bytes at `offset`; fewer only at the end of the image or on a
    // read error. The extraction calls it from three threads at once (the copy, the
    // hashing and the read-back), so a source keeps nothing between calls unguarded.
    virtual std::uint64_t readAt(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) const = 0;
};

struct FileTableEntry {
    bool isDirectory = false;
    std::uint32_t nameOffset = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t sizeOrEnd = 0;
};

// A checked file table, kept as its own bytes and decoded entry by entry: a parsed
// copy would cost more than the table itself, and a hostile table can hold 22
// million entries.
class FileTable {
public:
    std::uint32_t entryCount() const { return m_entryCount; }
    // The largest file whose data lies inside the image; 0 when there is none.
    std::uint32_t largestFile() const { return m_largestFile; }
    FileTableEntry entry(std::uint32_t index) const;
    // The name at `nameOffset` of the string table, or false when it does not start
    // inside the table or has no terminating zero byte before the table ends.
    [[nodiscard]] bool entryName(std::uint32_t nameOffset, std::string_view& name) const;

private:
    friend bool readFileTable(const ImageSource&, std::uint64_t, FileTable&, std::string&);

    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::size_t m_size = 0;
    std::uint32_t m_entryCount = 0;
    std::uint32_t m_largestFile = 0;
};

// Reads the table's header fields and the table, and checks the root and every
// directory, before anything is written.
[[nodiscard]] bool readFileTable(const ImageSource& image, std::uint64_t imageSize, FileTable& table,
                                 std::string& error);

// A name from the disc must be exactly one harmless path component.
bool isSafeName(std::string_view name);

// The bytes an extraction of the table writes, when every entry also passes the
// checks the walk makes (a safe name, data inside the image); none otherwise, since
// such a table fails before it is written whole.
std::optional<std::uint64_t> fileBytesToWrite(const FileTable& table, std::uint64_t imageSize);

} // namespace gravik
