#include "disc/extract.h"

#include "base/byte_reader.h"
#include "base/error.h"
#include "base/interrupt.h"
#include "base/unique_fd.h"
#include "base/fd_io.h"
#include "disc/background_hash.h"
#include "disc/chunk_stream.h"
#include "disc/disc_image.h"
#include "disc/file_table.h"
#include "disc/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace gravik {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t COPY_CHUNK = CHUNK_SIZE;

// The folder of a directory is the destination joined with the first
// `relativeLength` bytes of the walk's current relative path, so a deep table costs
// one path, not one per level.
struct DirectoryFrame {
    std::uint32_t endIndex = 0;
    std::size_t relativeLength = 0;
};

std::string finishFailedMessage(std::string_view name)
{
    return "Could not finish writing " + std::string(name) + ": comprueba el espacio libre en el destino.";
}

// Reads a written file back from the storage, behind the writing: each stretch is
// checked once its write to the device has completed and its cached pages are dropped,
// since a read straight after a write would be answered from the page cache and
// never reach the storage. Later stretches are still being written meanwhile, so
// writing and reading back overlap. What is read back is compared with the image's
// bytes, read again from the image (still in the page cache, so cheaper than hashing
// both or keeping the whole window in memory). Making the data durable is one flush
// of the whole tree, by the caller, before it is published.
class ReadBack {
public:
    ReadBack(int written, int reread, const ImageSource& image, std::uint64_t offset, std::string_view name,
             std::span<std::uint8_t> stored, std::span<std::uint8_t> original, const WorkTick& tick)
        : m_written(written), m_reread(reread), m_image(image), m_offset(offset), m_name(name), m_stored(stored),
          m_original(original), m_tick(tick)
    {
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

    [[nodiscard]] bool finish(std::uint64_t size, std::string& error)
    {
        while (m_checked < size) {
            if (!checkNext(size, error))
                return false;
        }
        return true;
    }

private:
    // Enough writes in flight to keep the device busy.
    static constexpr std::uint64_t LAG = 16 * COPY_CHUNK;

    bool checkNext(std::uint64_t end, std::string& error)
    {
        const std::uint64_t n = std::min<std::uint64_t>(end - m_checked, m_stored.size());
        const auto from = static_cast<off_t>(m_checked);
        if (::sync_file_range(m_written, from, static_cast<off_t>(n),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
            return fail(error, finishFailedMessage(m_name));
        // Up to the end of the file for the last stretch, or its partial last page
        // would stay cached.
        ::posix_fadvise(m_reread, from, m_checked + n == end ? 0 : static_cast<off_t>(n), POSIX_FADV_DONTNEED);
        if (preadFully(m_reread, m_stored.data(), n, m_checked) != n)
            return fail(error, "No se pudo releer " + std::string(m_name) + " completo para verificarlo.");
        if (m_image.readAt(m_offset + m_checked, m_original.data(), n) != n)
            return fail(error, shortReadMessage(m_image, "Lectura incompleta al extraer " + std::string(m_name) + "."));
        if (std::memcmp(m_stored.data(), m_original.data(), n) != 0)
            return fail(error, std::string(m_name) +
                                   " was written incorrectly.\n\nWhat was read back from the destination does not "
                                   "match the image. That usually means a problem with the storage -- a failing USB "
                                   "stick, a drive with errors -- or that it ran out of room. Try installing to "
                                   "another drive.");
        m_checked += n;
        // Waiting for a slow drive happens here, so this is where a window needs its turn.
        if (m_tick)
            m_tick();
        return true;
    }

    int m_written;
    int m_reread;
    const ImageSource& m_image;
    std::uint64_t m_offset;
    std::string_view m_name;
    std::span<std::uint8_t> m_stored;
    std::span<std::uint8_t> m_original;
    const WorkTick& m_tick;
    std::uint64_t m_checked = 0;
};

// One chunk each: what is copied, and with the read-back what is read from the
// storage and from the image to compare.
struct CopyBuffers {
    std::size_t size = 0;
    std::unique_ptr<std::uint8_t[]> copy;
    std::unique_ptr<std::uint8_t[]> stored;
    std::unique_ptr<std::uint8_t[]> original;

    CopyBuffers(std::size_t chunk, bool verify)
        : size(chunk), copy(std::make_unique_for_overwrite<std::uint8_t[]>(chunk))
    {
        if (verify) {
            stored = std::make_unique_for_overwrite<std::uint8_t[]>(chunk);
            original = std::make_unique_for_overwrite<std::uint8_t[]>(chunk);
        }
    }
};

// Waits for the hashing thread on every way out of a file, since it may still be
// reading the copy buffer into the file's context.
struct HashedBeforeLeaving {
    BackgroundHash* hasher;
    ~HashedBeforeLeaving()
    {
        if (hasher)
            hasher->wait();
    }
};

// Copies one file out of the image into `out`, from its start, and with a `reread`
// descriptor of the same file reads it back from the storage as it goes. With a
// `hasher`, the bytes are hashed as they are taken, on its thread, while they are
// written; without one, `digest` is left alone.
bool copyFileOut(const ImageSource& image, const FileTableEntry& entry, int out, int reread,
                 std::string_view name, const CopyBuffers& buffers, const WorkTick& tick, BackgroundHash* hasher,
                 Sha256Digest& digest, std::string& error)
{
    const std::uint64_t offset = entry.dataOffset;
    const std::uint64_t size = entry.sizeOrEnd;
    std::optional<ReadBack> readBack;
    if (reread >= 0)
        readBack.emplace(out, reread, image, offset, name, std::span(buffers.stored.get(), buffers.size),
                         std::span(buffers.original.get(), buffers.size), tick);

    Sha256Context copied;
    sha256Init(copied);
    const HashedBeforeLeaving hashed{hasher};
    const std::span<std::uint8_t> buffer[1] = {{buffers.copy.get(), buffers.size}};
    const ChunkConsumer write = [&](std::uint64_t at, std::span<const std::uint8_t> chunk, std::string& failure) {
        // Hashing and writing only read the buffer, so they can share it.
        if (hasher)
            hasher->start(copied, chunk.data(), chunk.size());
        if (writeAll(out, chunk.data(), chunk.size()))
            return fail(failure, "Escritura incompleta al extraer " + std::string(name) + ".");
        const std::uint64_t done = at - offset;
        if (readBack && !readBack->wrote(done, done + chunk.size(), failure))
            return false;
        // The next piece is read into the buffer this one's hashing still reads.
        if (hasher)
            hasher->wait();
        return true;
    };
    if (!streamChunks(image, offset, size, buffer, "Lectura incompleta al extraer " + std::string(name) + ".", write,
                      {}, tick, error))
        return false;
    if (readBack && !readBack->finish(size, error))
        return false;
    if (hasher) {
        hasher->wait();
        digest = sha256Final(copied);
    }
    return true;
}

// The same into the file at `path`, created or truncated.
bool extractFile(const ImageSource& image, std::uint64_t imageSize, const FileTableEntry& entry, const fs::path& path,
                 std::string_view name, const CopyBuffers& buffers, bool verify, const WorkTick& tick,
                 BackgroundHash* hasher, Sha256Digest& digest, std::string& error)
{
    if (!BigEndianReader::fits(entry.dataOffset, entry.sizeOrEnd, imageSize))
        return fail(error, "The file table points outside the image: " + std::string(name));

    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);

    UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out)
        return fail(error, "Could not write " + path.string() + ".");
    UniqueFd in;
    if (verify) {
        in.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in)
            return fail(error, "No se pudo releer " + std::string(name) + " para verificarlo.");
    }
    if (!copyFileOut(image, entry, out.get(), verify ? in.get() : -1, name, buffers, tick, hasher, digest,
                     error))
        return false;
    if (::close(out.release()) != 0)
        return fail(error, finishFailedMessage(name));
    return true;
}

// Walks the checked table in index order, creating each directory and copying
// each file; every error ends the walk at once.
// Called for each entry in index order with the entry, its index, its name and its
// '/'-separated path relative to the disc's root; false ends the walk (the caller has
// then set the error).
using TableEntryVisitor = std::function<bool(const FileTableEntry& entry, std::uint32_t index, std::string_view name,
                                             const std::string& relativePath)>;

// Walks the checked table in index order. Nesting comes only from the end indices; an
// explicit stack keeps a deep or hostile table from exhausting the call stack.
bool walkTableEntries(const FileTable& table, const TableEntryVisitor& visit, std::string& error)
{
    const std::uint32_t entryCount = table.entryCount();
    std::vector<DirectoryFrame> stack;
    stack.push_back({entryCount, 0});
    std::string relativePath;
    for (std::uint32_t i = 1; i < entryCount; ++i) {
        if (interruptRequested())
            return fail(error, INTERRUPTED_MESSAGE);
        while (stack.size() > 1 && i >= stack.back().endIndex)
            stack.pop_back();

        const FileTableEntry entry = table.entry(i);
        std::string_view name;
        if (!table.entryName(entry.nameOffset, name) || !isSafeName(name))
            return fail(error, "The disc's file table contains an unsafe or invalid file name.");

        const std::size_t parentLength = stack.back().relativeLength;
        relativePath.resize(parentLength);
        if (parentLength != 0)
            relativePath += '/';
        relativePath += name;
        if (!visit(entry, i, name, relativePath))
            return false;
        if (entry.isDirectory)
            stack.push_back({entry.sizeOrEnd, relativePath.size()});
    }
    return true;
}

bool walkFileTable(const ImageSource& image, std::uint64_t imageSize, const FileTable& table,
                   const fs::path& destination, std::string& error, const EntryProgressCallback& progress,
                   bool verify, const WorkTick& tick, const FileDigestCallback& digests)
{
    const std::uint32_t entryCount = table.entryCount();
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec)
        return fail(error, "Could not create the game data folder", ec);
    if (entryCount == 1)
        return true;
    // Every chunk is at most the smaller of 1 MiB and the largest file, so a disc of
    // small files needs no more; the buffer is never read before it is filled.
    const CopyBuffers buffers(std::min<std::size_t>(COPY_CHUNK, table.largestFile()), verify);
    // Only the file list needs the files' digests.
    std::optional<BackgroundHash> hasher;
    if (digests)
        hasher.emplace();

    return walkTableEntries(
        table,
        [&](const FileTableEntry& entry, std::uint32_t index, std::string_view name, const std::string& relativePath) {
            const fs::path path = destination / fs::path(relativePath);
            if (progress)
                progress(index, entryCount - 1, relativePath);
            if (entry.isDirectory) {
                fs::create_directories(path, ec);
                return !ec || fail(error, "No se pudo crear " + path.string(), ec);
            }
            Sha256Digest digest{};
            if (!extractFile(image, imageSize, entry, path, name, buffers, verify, tick,
                             hasher ? &*hasher : nullptr, digest, error))
                return false;
            if (digests)
                digests(relativePath, digest);
            return true;
        },
        error);
}

} // namespace

bool extractDiscFiles(DiscImage& image, const std::filesystem::path& destination, std::string& error,
                      const EntryProgressCallback& progress, bool verify, const WorkTick& tick,
                      const FileDigestCallback& digests)
{
    if (!image.sizeKnown())
        return fail(error, "Could not open the disc image.");
    if (image.size() == 0)
        return fail(error, "The disc image is empty.");
    const FileTable* table = nullptr;
    if (!image.fileTable(table, error))
        return false;
    const bool extracted = walkFileTable(image, image.size(), *table, destination, error, progress, verify, tick, digests);
    // The walk is the table's last use. A hostile table can be 256 MiB, and removing
    // a deep failed extraction afterwards needs memory of its own.
    image.releaseFileTable();
    return extracted;
}

bool visitDiscFiles(DiscImage& image, const DiscFileVisitor& visit, std::string& error)
{
    if (!image.sizeKnown() || image.size() == 0)
        return fail(error, "Could not open the disc image.");
    const FileTable* table = nullptr;
    if (!image.fileTable(table, error))
        return false;
    return walkTableEntries(
        *table,
        [&](const FileTableEntry& entry, std::uint32_t, std::string_view name, const std::string& relativePath) {
            if (entry.isDirectory)
                return true;
            if (!BigEndianReader::fits(entry.dataOffset, entry.sizeOrEnd, image.size()))
                return fail(error, "The file table points outside the image: " + std::string(name));
            return visit(relativePath, entry.dataOffset, entry.sizeOrEnd);
        },
        error);
}

bool hashDiscFile(const DiscImage& image, std::uint64_t offset, std::uint64_t size, Sha256Digest& digest,
                  std::string& error)
{
    const std::size_t bufferSize = static_cast<std::size_t>(std::min<std::uint64_t>(COPY_CHUNK, std::max<std::uint64_t>(size, 1)));
    const auto memory = std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize);
    const std::span<std::uint8_t> buffer[1] = {{memory.get(), bufferSize}};
    Sha256Context context;
    sha256Init(context);
    const ChunkConsumer hash = [&](std::uint64_t, std::span<const std::uint8_t> chunk, std::string&) {
        sha256Update(context, chunk.data(), chunk.size());
        return true;
    };
    if (!streamChunks(image, offset, size, buffer, "Could not read the disc image.", hash, {}, {}, error))
        return false;
    digest = sha256Final(context);
    return true;
}

bool extractFileTo(const DiscImage& image, std::uint64_t offset, std::uint64_t size, int out, std::string_view name,
                   Sha256Digest& digest, std::string& error)
{
    if (!BigEndianReader::fits(offset, size, image.size()))
        return fail(error, "The file table points outside the image: " + std::string(name));
    const CopyBuffers buffers(static_cast<std::size_t>(std::min<std::uint64_t>(COPY_CHUNK, std::max<std::uint64_t>(size, 1))),
                              true);
    BackgroundHash hasher;
    // The offset and size came from the table, whose fields are 32 bits wide.
    const FileTableEntry entry{false, 0, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size)};
    // Read back through the same descriptor: the file may have no name the caller
    // would trust, and a second open by name could reach another file.
    if (!copyFileOut(image, entry, out, out, name, buffers, {}, &hasher, digest, error))
        return false;
    // What the close reports for a file written by path: the data did not all reach the storage.
    if (::fdatasync(out) != 0)
        return fail(error, finishFailedMessage(name));
    return true;
}

} // namespace gravik
