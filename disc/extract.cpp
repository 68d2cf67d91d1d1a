#include "disc/extract.h"

#include "base/byte_reader.h"
#include "base/error.h"
#include "base/unique_fd.h"
#include "disc/sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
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

std::uint64_t readFd(int fd, std::uint8_t* buffer, std::uint64_t count)
{
    std::uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, buffer + done, count - done);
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
        if (!entry.isDirectory)
            table.largestFile = std::max(table.largestFile, entry.sizeOrEnd);
        if (entry.isDirectory && (entry.sizeOrEnd > entryCount || entry.sizeOrEnd <= i))
            return fail(error, "The disc's file table contains an invalid directory.");
    }
    return true;
}

// A file that was written and awaits its read-back.
struct WrittenFile {
    fs::path path;
    std::string name;
    std::uint64_t size = 0;
    Sha256Digest digest{};
};

// Reads written files back from the storage and compares them with what was taken
// from the image. Reading a file straight after writing it would be answered from the
// page cache, so each batch is first flushed to the storage (one syncfs per file
// system: a flush per file costs a device cache flush per file) and each file's cached
// pages are dropped before it is read.
class ReadBack {
public:
    explicit ReadBack(std::uint8_t* buffer) : m_buffer(buffer) {}

    [[nodiscard]] bool add(WrittenFile file, std::string& error)
    {
        m_pendingBytes += file.size;
        m_pending.push_back(std::move(file));
        if (m_pendingBytes >= BATCH_BYTES || m_pending.size() >= BATCH_FILES)
            return verifyPending(error);
        return true;
    }

    [[nodiscard]] bool verifyPending(std::string& error)
    {
        std::vector<dev_t> flushed;
        for (const WrittenFile& file : m_pending) {
            UniqueFd in(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
            if (!in)
                return fail(error, "No se pudo releer " + file.name + " para verificarlo.");
            struct stat status = {};
            if (::fstat(in.get(), &status) != 0)
                return fail(error, "No se pudo releer " + file.name + " para verificarlo.");
            if (std::find(flushed.begin(), flushed.end(), status.st_dev) == flushed.end()) {
                if (::syncfs(in.get()) != 0 && !findUnflushedFile(status.st_dev, error))
                    return false;
                flushed.push_back(status.st_dev);
            }
            ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_DONTNEED);
            ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
            if (!verifyFile(in.get(), file, error))
                return false;
        }
        m_pending.clear();
        m_pendingBytes = 0;
        return true;
    }

private:
    static constexpr std::uint64_t BATCH_BYTES = 64 * 1024 * 1024;
    static constexpr std::size_t BATCH_FILES = 1024;

    // The file system reported a failed flush: name our file that it failed, if any.
    // A failure that belongs to another program's file is none of ours; the read-back
    // still checks our data.
    bool findUnflushedFile(dev_t device, std::string& error) const
    {
        for (const WrittenFile& file : m_pending) {
            UniqueFd fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
            struct stat status = {};
            if (fd && ::fstat(fd.get(), &status) == 0 && status.st_dev != device)
                continue;
            if (!fd || ::fdatasync(fd.get()) != 0)
                return fail(error, finishFailedMessage(file.name));
        }
        return true;
    }

    bool verifyFile(int fd, const WrittenFile& file, std::string& error) const
    {
        Sha256Context readBack;
        sha256Init(readBack);
        for (std::uint64_t done = 0; done < file.size;) {
            const std::uint64_t n = std::min<std::uint64_t>(file.size - done, COPY_CHUNK);
            if (readFd(fd, m_buffer, n) != n)
                return fail(error, "No se pudo releer " + file.name + " completo para verificarlo.");
            sha256Update(readBack, m_buffer, n);
            done += n;
        }
        if (sha256Final(readBack) != file.digest)
            return fail(error, file.name +
                                   " was written incorrectly.\n\nWhat was read back from the destination does not "
                                   "match the image. That usually means a problem with the storage -- a failing USB "
                                   "stick, a drive with errors -- or that it ran out of room. Try installing to "
                                   "another drive.");
        return true;
    }

    std::uint8_t* m_buffer;
    std::vector<WrittenFile> m_pending;
    std::uint64_t m_pendingBytes = 0;
};

// Copies one file out of the image, hashing the bytes as they are taken; with a
// read-back, the file joins its batch.
bool extractFile(std::istream& image, std::uint64_t imageSize, const FileTableEntry& entry, const fs::path& path,
                 std::string_view name, std::uint8_t* buffer, ReadBack* readBack, std::string& error)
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

    image.clear();
    image.seekg(static_cast<std::streamoff>(offset));
    Sha256Context copied;
    sha256Init(copied);
    for (std::uint64_t done = 0; done < size;) {
        const std::uint64_t n = std::min<std::uint64_t>(size - done, COPY_CHUNK);
        if (readStream(image, buffer, n) != n)
            return fail(error, "Lectura incompleta al extraer " + std::string(name) + ".");
        sha256Update(copied, buffer, n);
        if (!writeFd(out.get(), buffer, n))
            return fail(error, "Escritura incompleta al extraer " + std::string(name) + ".");
        // Start writing this stretch to the storage now, so that the flush before the
        // read-back has little left to wait for.
        if (readBack)
            ::sync_file_range(out.get(), static_cast<off_t>(done), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
        done += n;
    }
    if (::close(out.release()) != 0)
        return fail(error, finishFailedMessage(name));
    if (!readBack)
        return true;
    return readBack->add({path, std::string(name), size, sha256Final(copied)}, error);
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
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(std::min<std::size_t>(COPY_CHUNK, table.largestFile));
    ReadBack readBack(buffer.get());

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
        if (!extractFile(image, imageSize, entry, path, name, buffer.get(), verify ? &readBack : nullptr, error))
            return false;
    }
    return !verify || readBack.verifyPending(error);
}

} // namespace gravik
