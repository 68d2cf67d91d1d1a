#include "disc/extract.h"

#include "base/byte_reader.h"
#include "base/error.h"
#include "base/unique_fd.h"
#include "disc/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace gravik {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t FST_FIELDS_OFFSET = 0x424;
constexpr std::uint64_t ENTRY_SIZE = 12;
// A bad size field could otherwise make us allocate more than the machine has.
constexpr std::uint64_t MAX_FST_SIZE = 268'435'456;
constexpr std::size_t COPY_CHUNK = 1'048'576;

struct FileTableEntry {
    bool isDirectory = false;
    std::uint32_t nameOffset = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t sizeOrEnd = 0;
};

// The table's bytes, read whole, and its N parsed entries.
struct FileTable {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    std::vector<FileTableEntry> entries;
    std::uint32_t largestFile = 0;

    std::span<const std::uint8_t> view() const { return {bytes.get(), size}; }
};

struct DirectoryFrame {
    std::uint32_t endIndex = 0;
    fs::path path;
    std::string relativePath; // '/'-separated, empty for the destination itself
};

// Reads up to `count` bytes; fewer only at the end of the stream or on an error.
std::uint64_t readStream(std::istream& stream, std::uint8_t* buffer, std::uint64_t count)
{
    stream.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
    return static_cast<std::uint64_t>(stream.gcount());
}

std::uint64_t preadFd(int fd, std::uint8_t* buffer, std::uint64_t count, std::uint64_t offset)
{
    std::uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::uint64_t>(n);
    }
    return done;
}

bool writeFd(int fd, const std::uint8_t* data, std::uint64_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        count -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// The name of the entry, or false when it does not start inside the string table or
// has no terminating zero byte before the table ends.
std::string finishFailedMessage(std::string_view name)
{
    return "Could not finish writing " + std::string(name) + ": comprueba el espacio libre en el destino.";
}

bool entryName(std::span<const std::uint8_t> table, std::uint32_t entryCount, std::uint32_t nameOffset,
               std::string_view& name)
{
    const std::uint64_t position = ENTRY_SIZE * entryCount + nameOffset;
    if (position >= table.size())
        return false;
    const auto* start = table.data() + position;
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(start, 0, table.size() - position));
    if (!end)
        return false;
    name = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(end - start));
    return true;
}

// A name from the disc must be exactly one harmless path component.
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

// Reads the table's header fields, the table itself, and checks and parses every entry.
bool readFileTable(std::istream& image, std::uint64_t imageSize, FileTable& table, std::string& error)
{
    if (imageSize == 0)
        return fail(error, "The disc image is empty.");

    std::uint8_t fields[8] = {};
    image.clear();
    image.seekg(static_cast<std::streamoff>(FST_FIELDS_OFFSET));
    if (image.fail())
        return fail(error, "Could not read the disc's file table header.");
    if (readStream(image, fields, sizeof fields) != sizeof fields && image.fail())
        return fail(error, "Could not read the disc's file table header.");

    BigEndianReader header({fields, sizeof fields});
    std::uint32_t fstOffset = 0;
    std::uint32_t fstSize = 0;
    if (!header.readU32(fstOffset) || !header.readU32(fstSize))
        return fail(error, "Could not read the disc's file table header.");
    if (fstSize < ENTRY_SIZE || fstOffset > imageSize || fstSize > imageSize - fstOffset || fstSize > MAX_FST_SIZE)
        return fail(error, "The disc's file table is not valid.");

    table.bytes = std::make_unique<std::uint8_t[]>(fstSize);
    table.size = fstSize;
    image.clear();
    image.seekg(static_cast<std::streamoff>(fstOffset));
    if (image.fail())
        return fail(error, "Could not read the disc's file table.");
    if (readStream(image, table.bytes.get(), fstSize) != fstSize && image.fail())
        return fail(error, "Could not read the disc's file table.");

    BigEndianReader reader(table.view());
    std::uint8_t rootType = 0;
    std::uint32_t entryCount = 0;
    if (!reader.readU8(rootType) || !reader.seek(8) || !reader.readU32(entryCount) || rootType != 1 ||
        entryCount == 0 || ENTRY_SIZE * entryCount > fstSize)
        return fail(error, "The root of the disc's file table is not valid.");

    std::vector<FileTableEntry>& entries = table.entries;
    entries.resize(entryCount);
    if (!reader.seek(0))
        return fail(error, "The root of the disc's file table is not valid.");
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        std::uint8_t type = 0;
        FileTableEntry& entry = entries[i];
        // Cannot fail: 12 x N bytes were checked to lie inside the table.
        if (!reader.readU8(type) || !reader.readU24(entry.nameOffset) || !reader.readU32(entry.dataOffset) ||
            !reader.readU32(entry.sizeOrEnd))
            return fail(error, "The root of the disc's file table is not valid.");
        entry.isDirectory = type != 0;
        // Files that do not lie in the image fail before any of their data is read.
        if (!entry.isDirectory && BigEndianReader::fits(entry.dataOffset, entry.sizeOrEnd, imageSize))
            table.largestFile = std::max(table.largestFile, entry.sizeOrEnd);
        if (entry.isDirectory && (entry.sizeOrEnd > entryCount || entry.sizeOrEnd <= i))
            return fail(error, "The disc's file table contains an invalid directory.");
    }
    return true;
}

// Reads a written file back from the storage, behind the writing: each stretch is
// checked once its write to the device has completed and its cached pages are dropped,
// since a read straight after a write would be answered from the page cache and
// never reach the storage. Later stretches are still being written meanwhile, so
// writing, reading back and hashing overlap. Making the data durable is one flush of
// the whole tree, by the caller, before it is published.
class ReadBack {
public:
    ReadBack(int written, int reread, std::string_view name, std::span<std::uint8_t> buffer)
        : m_written(written), m_reread(reread), m_name(name), m_buffer(buffer)
    {
        sha256Init(m_context);
    }

    // Starts writing [from, to) to the storage, and checks what is far enough behind.
    [[nodiscard]] bool wrote(std::uint64_t from, std::uint64_t to, std::string& error)
    {
        ::sync_file_range(m_written, static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
        while (to - m_checked > LAG) {
            if (!checkNext(to, error))
                return false;
        }
        return true;
    }

    [[nodiscard]] bool finish(std::uint64_t size, const Sha256Digest& copied, std::string& error)
    {
        while (m_checked < size) {
            if (!checkNext(size, error))
                return false;
        }
        if (sha256Final(m_context) != copied)
            return fail(error, std::string(m_name) +
                                   " was written incorrectly.\n\nWhat was read back from the destination does not "
                                   "match the image. That usually means a problem with the storage -- a failing USB "
                                   "stick, a drive with errors -- or that it ran out of room. Try installing to "
                                   "another drive.");
        return true;
    }

private:
    // Enough writes in flight to keep the device busy.
    static constexpr std::uint64_t LAG = 16 * COPY_CHUNK;

    bool checkNext(std::uint64_t end, std::string& error)
    {
        const std::uint64_t n = std::min<std::uint64_t>(end - m_checked, m_buffer.size());
        const auto from = static_cast<off_t>(m_checked);
        if (::sync_file_range(m_written, from, static_cast<off_t>(n),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
            return fail(error, finishFailedMessage(m_name));
        // Up to the end of the file for the last stretch, or its partial last page
        // would stay cached.
        ::posix_fadvise(m_reread, from, m_checked + n == end ? 0 : static_cast<off_t>(n), POSIX_FADV_DONTNEED);
        if (preadFd(m_reread, m_buffer.data(), n, m_checked) != n)
            return fail(error, "No se pudo releer " + std::string(m_name) + " completo para verificarlo.");
        sha256Update(m_context, m_buffer.data(), n);
        m_checked += n;
        return true;
    }

    int m_written;
    int m_reread;
    std::string_view m_name;
    std::span<std::uint8_t> m_buffer;
    Sha256Context m_context;
    std::uint64_t m_checked = 0;
};

// Copies one file out of the image, hashing the bytes as they are taken, and with
// `verify` reads it back from the storage as it goes.
bool extractFile(std::istream& image, std::uint64_t imageSize, const FileTableEntry& entry, const fs::path& path,
                 std::string_view name, std::span<std::uint8_t> buffer, bool verify, std::string& error)
{
    const std::uint64_t offset = entry.dataOffset;
    const std::uint64_t size = entry.sizeOrEnd;
    if (!BigEndianReader::fits(offset, size, imageSize))
        return fail(error, "The file table points outside the image: " + std::string(name));

    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);

    UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out)
        return fail(error, "Could not write " + path.string() + ".");
    UniqueFd in;
    std::optional<ReadBack> readBack;
    if (verify) {
        in.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in)
            return fail(error, "No se pudo releer " + std::string(name) + " para verificarlo.");
        readBack.emplace(out.get(), in.get(), name, buffer);
    }

    image.clear();
    image.seekg(static_cast<std::streamoff>(offset));
    Sha256Context copied;
    sha256Init(copied);
    for (std::uint64_t done = 0; done < size;) {
        const std::uint64_t n = std::min<std::uint64_t>(size - done, COPY_CHUNK);
        if (readStream(image, buffer.data(), n) != n)
            return fail(error, "Lectura incompleta al extraer " + std::string(name) + ".");
        sha256Update(copied, buffer.data(), n);
        if (!writeFd(out.get(), buffer.data(), n))
            return fail(error, "Escritura incompleta al extraer " + std::string(name) + ".");
        if (readBack && !readBack->wrote(done, done + n, error))
            return false;
        done += n;
    }
    if (readBack && !readBack->finish(size, sha256Final(copied), error))
        return false;
    if (::close(out.release()) != 0)
        return fail(error, finishFailedMessage(name));
    return true;
}

} // namespace

bool extractDiscFiles(const std::filesystem::path& image, const std::filesystem::path& destination,
                      std::string& error, EntryProgressCallback progress, bool verify)
{
    std::ifstream stream(image, std::ios::binary | std::ios::ate);
    if (!stream.is_open())
        return fail(error, "Could not open the disc image.");
    const std::streamoff size = stream.tellg();
    if (size <= 0)
        return fail(error, "The disc image is empty.");
    return extractFileTable(stream, static_cast<std::uint64_t>(size), destination, error, progress, verify);
}

bool extractFileTable(std::istream& image, std::uint64_t imageSize, const std::filesystem::path& destination,
                      std::string& error, EntryProgressCallback& progress, bool verify)
{
    FileTable table;
    if (!readFileTable(image, imageSize, table, error))
        return false;
    const auto entryCount = static_cast<std::uint32_t>(table.entries.size());

    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec)
        return fail(error, "Could not create the game data folder", ec);

    // Nesting comes only from the end indices; an explicit stack keeps a deep or
    // hostile table from exhausting the call stack.
    std::vector<DirectoryFrame> stack;
    stack.push_back({entryCount, destination, {}});
    if (entryCount == 1)
        return true;
    // Every chunk is at most the smaller of 1 MiB and the largest file, so a disc of
    // small files needs no more; the buffer is never read before it is filled.
    const std::size_t bufferSize = std::min<std::size_t>(COPY_CHUNK, table.largestFile);
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize);

    for (std::uint32_t i = 1; i < entryCount; ++i) {
        while (stack.size() > 1 && i >= stack.back().endIndex)
            stack.pop_back();

        const FileTableEntry& entry = table.entries[i];
        std::string_view name;
        if (!entryName(table.view(), entryCount, entry.nameOffset, name) || !isSafeName(name))
            return fail(error, "The disc's file table contains an unsafe or invalid file name.");

        const DirectoryFrame& parent = stack.back();
        fs::path path = parent.path / fs::path(name);
        std::string relativePath = parent.relativePath.empty() ? std::string(name)
                                                                : parent.relativePath + '/' + std::string(name);
        if (progress)
            progress(i, entryCount - 1, relativePath);

        if (entry.isDirectory) {
            fs::create_directories(path, ec);
            if (ec)
                return fail(error, "No se pudo crear " + path.string(), ec);
            stack.push_back({entry.sizeOrEnd, std::move(path), std::move(relativePath)});
            continue;
        }
        if (!extractFile(image, imageSize, entry, path, name, {buffer.get(), bufferSize}, verify, error))
            return false;
    }
    return true;
}

} // namespace gravik
