#include "disc/extract.h"

#include "base/byte_reader.h"
#include "base/error.h"
#include "base/interrupt.h"
#include "base/unique_fd.h"
#include "base/fd_io.h"
#include "disc/background_hash.h"
#include "disc/chunk_stream.h"
#include "disc/direct_reads.h"
#include "disc/disc_image.h"
#include "disc/file_table.h"
#include "disc/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <string_view>
#include <vector>

namespace gravik {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t COPY_CHUNK = CHUNK_SIZE;
// What a container is copied in: decoded bytes are in another core's cache or in
// memory, so the piece they are copied into must stay in this core's own cache for
// the write's copy of it, which took twice as long from a 1 MiB piece.
constexpr std::size_t CONTAINER_PIECE = 256 * 1024;
// What one read from the storage checks: each direct read waits for the device, so
// fewer, larger ones keep it streaming (at 1 MiB a read-back took longer than the
// writing).
constexpr std::size_t READ_BACK_STRETCH = 4 * CHUNK_SIZE;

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

std::string writtenIncorrectlyMessage(std::string_view name)
{
    return std::string(name) + " was written incorrectly.\n\nWhat was read back from the destination does not match "
                               "the image. That usually means a problem with the storage -- a failing USB stick, a "
                               "drive with errors -- or that it ran out of room. Try installing to another drive.";
}

// Direct reads need their buffer, offset and length aligned to the device's logical
// block, which is 4096 bytes at most on the drives an install goes to.
constexpr std::size_t DIRECT_ALIGNMENT = 4096;

// Reads a written file back from the storage, behind the writing: each stretch is
// checked once its write to the device has completed. A read straight after a write
// would be answered from the page cache and never reach the storage, so the reread
// descriptor either bypasses the cache (O_DIRECT, into an aligned buffer: the device
// writes into it with no copy by the processor) or, where the file system refuses
// that, the stretch's cached pages are dropped first. What is read back is compared
// with the image's bytes, read again from the image in small pieces (still in the
// page cache, so cheaper than hashing both or keeping the whole window in memory).
// Making the data durable is one flush of the whole tree, by the caller, before it is
// published. A container's decoder serves one thread and decodes ahead of one stream
// of reads, so a container is never read again here: what is read back is hashed
// instead, and the caller compares that with the digest of the bytes it copied.
//
// A file longer than the lag is checked on a thread of its own, since each read from
// the storage waits for the device: the writing goes on meanwhile, so writing and
// reading back overlap. The caller's thread alone calls wrote() and finish(), and
// only it serves the window.
class ReadBack {
public:
    ReadBack(int written, int reread, bool direct, const ImageSource& image, std::uint64_t offset,
             std::uint64_t size, std::string_view name, std::span<std::uint8_t> stored,
             std::span<std::uint8_t> original, Sha256Context* storedHash, DirectReads* directReads,
             const WorkTick& tick)
        : m_written(written), m_reread(reread), m_direct(direct), m_image(image), m_offset(offset), m_name(name),
          m_stored(stored), m_original(original), m_storedHash(storedHash), m_directReads(directReads), m_tick(tick)
    {
        if (size <= LAG)
            return;
        // Without a thread (the system refused one) the caller's thread checks.
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }

    ~ReadBack()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;

    // Notes that [.., to) is written: starts writing each whole chunk to the storage,
    // and checks what is far enough behind.
    [[nodiscard]] bool wrote(std::uint64_t to, std::string& error)
    {
        if (to - m_started >= COPY_CHUNK) {
            ::sync_file_range(m_written, static_cast<off_t>(m_started), static_cast<off_t>(to - m_started),
                              SYNC_FILE_RANGE_WRITE);
            m_started = to;
        }
        if (!m_thread.joinable()) {
            while (to - m_checked > LAG) {
                if (!checkNext(to, false, error))
                    return false;
                if (m_tick)
                    m_tick();
            }
            return true;
        }
        std::unique_lock lock(m_mutex);
        m_end = to;
        m_changed.notify_all();
        // Far enough ahead, the writing waits for the checks, so that what is left to
        // check at the end of the file stays short.
        return waitFor(lock, [&] { return to - m_checked <= MAX_AHEAD; }, error);
    }

    // The bytes read back and checked so far; the caller's thread asks it.
    std::uint64_t checked()
    {
        if (!m_thread.joinable())
            return m_checked;
        const std::lock_guard lock(m_mutex);
        return m_checked;
    }

    [[nodiscard]] bool finish(std::uint64_t size, std::string& error)
    {
        if (!m_thread.joinable()) {
            while (m_checked < size) {
                if (!checkNext(size, true, error))
                    return false;
                if (m_tick)
                    m_tick();
            }
            return true;
        }
        std::unique_lock lock(m_mutex);
        m_end = size;
        m_final = true;
        m_changed.notify_all();
        return waitFor(lock, [&] { return m_checked >= size; }, error);
    }

private:
    // Enough writes in flight to keep the device busy.
    static constexpr std::uint64_t LAG = 16 * COPY_CHUNK;
    static constexpr std::uint64_t MAX_AHEAD = 4 * LAG;
    // How long the caller's thread waits for the checks before the window gets a turn.
    static constexpr std::chrono::milliseconds TURN{20};

    // Waits, serving the window and heeding an interruption, until `done` holds or
    // the checking thread failed.
    template <typename Done>
    bool waitFor(std::unique_lock<std::mutex>& lock, const Done& done, std::string& error)
    {
        for (;;) {
            if (m_failed)
                return fail(error, m_error);
            if (done())
                return true;
            if (interruptRequested())
                return fail(error, INTERRUPTED_MESSAGE);
            if (m_changed.wait_for(lock, TURN) == std::cv_status::timeout && m_tick) {
                lock.unlock();
                m_tick();
                lock.lock();
            }
        }
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] {
                return m_stopping || (!m_failed && (m_end - m_checked > LAG || (m_final && m_checked < m_end)));
            });
            if (m_stopping)
                return;
            const std::uint64_t end = m_end;
            const bool final = m_final;
            lock.unlock();
            std::string error;
            const bool checked = checkNext(end, final, error);
            lock.lock();
            if (!checked) {
                m_failed = true;
                m_error = std::move(error);
            }
            m_changed.notify_all();
        }
    }

    // Checks the next stretch of [m_checked, end), whose end is the file's when `final`.
    // On the checking thread m_checked is only written here, under the lock.
    bool checkNext(std::uint64_t end, bool final, std::string& error)
    {
        const std::uint64_t checked = m_checked;
        const std::uint64_t n = std::min<std::uint64_t>(end - checked, m_stored.size());
        const auto from = static_cast<off_t>(checked);
        if (::sync_file_range(m_written, from, static_cast<off_t>(n),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
            return fail(error, finishFailedMessage(m_name));
        if (!readStored(checked, n, final && checked + n == end))
            return fail(error, "No se pudo releer " + std::string(m_name) + " completo para verificarlo.");
        if (m_storedHash) {
            sha256Update(*m_storedHash, m_stored.data(), n);
        } else {
            for (std::uint64_t done = 0; done < n;) {
                const std::uint64_t piece = std::min<std::uint64_t>(n - done, m_original.size());
                if (m_image.readAt(m_offset + checked + done, m_original.data(), piece) != piece)
                    return fail(error,
                                shortReadMessage(m_image, "Lectura incompleta al extraer " + std::string(m_name) + "."));
                if (std::memcmp(m_stored.data() + done, m_original.data(), piece) != 0)
                    return fail(error, writtenIncorrectlyMessage(m_name));
                done += piece;
            }
        }
        if (m_thread.joinable()) {
            const std::lock_guard lock(m_mutex);
            m_checked = checked + n;
        } else {
            m_checked = checked + n;
        }
        return true;
    }

    // `n` bytes at `from` from the storage into m_stored.
    bool readStored(std::uint64_t from, std::uint64_t n, bool last)
    {
        if (m_direct) {
            // Whole blocks: the file's end falls inside the last one, and the read stops there.
            const std::uint64_t blocks = (n + DIRECT_ALIGNMENT - 1) / DIRECT_ALIGNMENT * DIRECT_ALIGNMENT;
            const ssize_t got = m_directReads ? m_directReads->read(m_reread, m_stored.data(), blocks, from)
                                              : ::pread(m_reread, m_stored.data(), blocks, static_cast<off_t>(from));
            if (got >= 0 && static_cast<std::uint64_t>(got) >= n)
                return true;
            // A file system may refuse a direct read it accepted at open; the cached way
            // still reaches the storage.
            if (got >= 0 || errno != EINVAL)
                return false;
            const int flags = ::fcntl(m_reread, F_GETFL);
            if (flags < 0 || ::fcntl(m_reread, F_SETFL, flags & ~O_DIRECT) != 0)
                return false;
            m_direct = false;
        }
        // Up to the end of the file for the last stretch, or its partial last page
        // would stay cached.
        ::posix_fadvise(m_reread, static_cast<off_t>(from), last ? 0 : static_cast<off_t>(n), POSIX_FADV_DONTNEED);
        return preadFully(m_reread, m_stored.data(), n, from) == n;
    }

    int m_written;
    int m_reread;
    bool m_direct;
    const ImageSource& m_image;
    std::uint64_t m_offset;
    std::string_view m_name;
    std::span<std::uint8_t> m_stored;
    std::span<std::uint8_t> m_original;
    // With a context, what is read back is hashed into it rather than compared with
    // the image, which is then not read at all.
    Sha256Context* m_storedHash;
    // Several direct reads in flight at once for each stretch.
    DirectReads* m_directReads;
    const WorkTick& m_tick;
    std::uint64_t m_started = 0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_checked = 0;
    std::uint64_t m_end = 0;
    bool m_final = false;
    bool m_failed = false;
    bool m_stopping = false;
    std::string m_error;
    std::thread m_thread;
};

struct AlignedFree {
    void operator()(std::uint8_t* memory) const { std::free(memory); }
};
using AlignedBuffer = std::unique_ptr<std::uint8_t[], AlignedFree>;

// A small piece each for what is copied and for what is read from the image to
// compare, so that every byte goes from the kernel's copy to the next step while still
// in the nearest caches; with the read-back, one stretch for what is read from the
// storage (aligned for direct reads). An image read by one thread alone is copied in
// pieces taking turns instead, each hashed from the copy while the next ones are read
// and written: one more than the hashing thread may have queued, so that a copy and
// its hashing never wait for each other at every piece.
constexpr std::size_t COPY_TURNS = BackgroundHash::QUEUED_PIECES + 1;

struct CopyBuffers {
    std::size_t size = 0;
    bool singleReader = false;
    std::unique_ptr<std::uint8_t[]> copy;
    AlignedBuffer stored;
    std::unique_ptr<std::uint8_t[]> original;
    std::unique_ptr<DirectReads> directReads;

    CopyBuffers(std::size_t chunk, bool verify, bool oneReader)
        : size(chunk), singleReader(oneReader),
          copy(std::make_unique_for_overwrite<std::uint8_t[]>(oneReader ? COPY_TURNS * copyChunk(chunk)
                                                                        : copyChunk(chunk)))
    {
        if (verify) {
            const std::size_t storedSize = (chunk + DIRECT_ALIGNMENT - 1) / DIRECT_ALIGNMENT * DIRECT_ALIGNMENT;
            stored.reset(static_cast<std::uint8_t*>(std::aligned_alloc(DIRECT_ALIGNMENT, storedSize)));
            if (!stored)
                throw std::bad_alloc();
            directReads = std::make_unique<DirectReads>();
            if (!oneReader)
                original = std::make_unique_for_overwrite<std::uint8_t[]>(std::min(chunk, READ_PIECE));
        }
    }
    std::size_t copyChunk(std::size_t chunk) const
    {
        return std::min(chunk, singleReader ? CONTAINER_PIECE : READ_PIECE);
    }
    std::span<std::uint8_t> copyPiece(std::size_t turn) const
    {
        return {copy.get() + turn * copyChunk(size), copyChunk(size)};
    }
    std::span<std::uint8_t> originalPiece() const
    {
        return original ? std::span<std::uint8_t>(original.get(), std::min(size, READ_PIECE)) : std::span<std::uint8_t>();
    }
};

// Stops and waits for the hashing thread on every way out of a file, since it may
// still be hashing into the file's context.
struct HashedBeforeLeaving {
    BackgroundHash* hasher;
    ~HashedBeforeLeaving()
    {
        if (hasher) {
            hasher->cancel();
            (void)hasher->wait();
        }
    }
};

// Copies one file out of the image into `out`, from its start, and with a `reread`
// descriptor of the same file (opened with O_DIRECT when `direct`) reads it back from
// the storage as it goes. With a `hasher`, the file's bytes are hashed meanwhile on
// its thread, which reads them from the image itself, or for an image read by one
// thread alone takes them from the copy; without one, `digest` is left alone. A
// read-back of such an image needs the hasher.
// `moved` gets the file's bytes written plus those read back, at every tick.
bool copyFileOut(const ImageSource& image, const FileTableEntry& entry, int out, int reread, bool direct,
                 std::string_view name, const CopyBuffers& buffers, const WorkTick& tick, BackgroundHash* hasher,
                 Sha256Digest& digest, std::string& error, const ByteProgress& moved = {})
{
    const std::uint64_t offset = entry.dataOffset;
    const std::uint64_t size = entry.sizeOrEnd;
    const bool oneReader = buffers.singleReader;
    const std::string readFailure = "Lectura incompleta al extraer " + std::string(name) + ".";
    Sha256Context stored;
    sha256Init(stored);
    std::optional<ReadBack> readBack;
    std::uint64_t written = 0;
    const std::uint64_t movedInAll = reread >= 0 ? 2 * size : size;
    const WorkTick movedTick = [&] {
        moved(written + (readBack ? readBack->checked() : 0), movedInAll);
        if (tick)
            tick();
    };
    const WorkTick& ticked = moved ? movedTick : tick;
    if (reread >= 0)
        readBack.emplace(out, reread, direct, image, offset, size, name,
                         std::span(buffers.stored.get(), buffers.size), buffers.originalPiece(),
                         oneReader ? &stored : nullptr, buffers.directReads.get(), ticked);

    Sha256Context copied;
    sha256Init(copied);
    if (hasher && !oneReader)
        hasher->start(image, offset, size, copied);
    else if (hasher)
        hasher->start(buffers.copy.get(), 0, copied); // so that wait() speaks of this file, however short
    HashedBeforeLeaving hashed{hasher};
    std::span<std::uint8_t> pieces[COPY_TURNS];
    for (std::size_t turn = 0; turn < COPY_TURNS; ++turn)
        pieces[turn] = buffers.copyPiece(oneReader ? turn : 0);
    const ChunkConsumer write = [&](std::uint64_t at, std::span<const std::uint8_t> piece, std::string& failure) {
        // The chunks read next go into the other buffers, and start() first waits for
        // the hashing of all but the last few, so hashing and writing share this one
        // meanwhile.
        if (hasher && oneReader)
            hasher->start(piece.data(), piece.size(), copied);
        if (writeAll(out, piece.data(), piece.size()))
            return fail(failure, "Escritura incompleta al extraer " + std::string(name) + ".");
        written = at - offset + piece.size();
        return !readBack || readBack->wrote(at - offset + piece.size(), failure);
    };
    if (!streamChunks(image, offset, size, std::span(pieces, oneReader ? COPY_TURNS : 1), readFailure, write, {}, ticked,
                      error, COPY_CHUNK))
        return false;
    if (readBack && !readBack->finish(size, error))
        return false;
    if (moved)
        moved(movedInAll, movedInAll);
    if (hasher) {
        hashed.hasher = nullptr;
        if (!hasher->wait())
            return fail(error, shortReadMessage(image, readFailure));
        digest = sha256Final(copied);
    }
    if (readBack && oneReader && sha256Final(stored) != digest)
        return fail(error, writtenIncorrectlyMessage(name));
    return true;
}

// The same into the file at `path`, created or truncated.
bool extractFile(const ImageSource& image, std::uint64_t imageSize, const FileTableEntry& entry, const fs::path& path,
                 std::string_view name, const CopyBuffers& buffers, bool verify, const WorkTick& tick,
                 BackgroundHash* hasher, Sha256Digest& digest, std::string& error, const ByteProgress& moved)
{
    if (!BigEndianReader::fits(entry.dataOffset, entry.sizeOrEnd, imageSize))
        return fail(error, "The file table points outside the image: " + std::string(name));

    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);

    UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out)
        return fail(error, "Could not write " + path.string() + ".");
    UniqueFd in;
    bool direct = false;
    if (verify) {
        // Reading past the page cache needs no dropping of it; a file system without
        // direct reads gets the cached way.
        in.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT));
        direct = static_cast<bool>(in);
        if (!in)
            in.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in)
            return fail(error, "No se pudo releer " + std::string(name) + " para verificarlo.");
    }
    if (!copyFileOut(image, entry, out.get(), verify ? in.get() : -1, direct, name, buffers, tick, hasher, digest,
                     error, moved))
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

bool walkFileTable(const ImageSource& image, std::uint64_t imageSize, bool singleReader, const FileTable& table,
                   const fs::path& destination, std::string& error, const EntryProgressCallback& progress,
                   bool verify, const WorkTick& tick, const FileDigestCallback& digests, const ByteProgress& bytes)
{
    const std::uint32_t entryCount = table.entryCount();
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec)
        return fail(error, "Could not create the game data folder", ec);
    if (entryCount == 1)
        return true;
    // Every buffer is at most the smaller of its size and the largest file, so a disc
    // of small files needs no more; no buffer is read before it is filled.
    const CopyBuffers buffers(std::min<std::size_t>(READ_BACK_STRETCH, table.largestFile()), verify, singleReader);
    // The file list needs the files' digests, and so does the read-back of an image
    // that is not read again.
    std::optional<BackgroundHash> hasher;
    if (digests || (verify && singleReader))
        hasher.emplace();

    // The bytes to move in all: every file written, and with `verify` read back too.
    std::uint64_t bytesInAll = 0;
    for (std::uint32_t i = 1; i < entryCount; ++i) {
        const FileTableEntry entry = table.entry(i);
        if (!entry.isDirectory)
            bytesInAll += verify ? 2ull * entry.sizeOrEnd : entry.sizeOrEnd;
    }
    std::uint64_t bytesBefore = 0;
    ByteProgress moved;
    if (bytes) {
        moved = [&](std::uint64_t done, std::uint64_t) { bytes(bytesBefore + done, bytesInAll); };
        bytes(0, bytesInAll);
    }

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
                             hasher ? &*hasher : nullptr, digest, error, moved))
                return false;
            bytesBefore += verify ? 2ull * entry.sizeOrEnd : entry.sizeOrEnd;
            if (digests)
                digests(relativePath, digest);
            return true;
        },
        error);
}

} // namespace

bool extractDiscFiles(DiscImage& image, const std::filesystem::path& destination, std::string& error,
                      const EntryProgressCallback& progress, bool verify, const WorkTick& tick,
                      const FileDigestCallback& digests, const ByteProgress& bytes)
{
    if (!image.sizeKnown())
        return fail(error, "Could not open the disc image.");
    if (image.size() == 0)
        return fail(error, "The disc image is empty.");
    const FileTable* table = nullptr;
    if (!image.fileTable(table, error))
        return false;
    const bool extracted = walkFileTable(image, image.size(), !image.concurrentReads(), *table, destination, error,
                                         progress, verify, tick, digests, bytes);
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
    // Small pieces, each hashed while the kernel's copy of it is in the nearest caches.
    const std::size_t bufferSize = static_cast<std::size_t>(std::min<std::uint64_t>(READ_PIECE, std::max<std::uint64_t>(size, 1)));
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
    const CopyBuffers buffers(
        static_cast<std::size_t>(std::min<std::uint64_t>(READ_BACK_STRETCH, std::max<std::uint64_t>(size, 1))), true,
        !image.concurrentReads());
    BackgroundHash hasher;
    // The offset and size came from the table, whose fields are 32 bits wide.
    const FileTableEntry entry{false, 0, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size)};
    // Read back through the same descriptor: the file may have no name the caller
    // would trust, and a second open by name could reach another file.
    if (!copyFileOut(image, entry, out, out, false, name, buffers, {}, &hasher, digest, error))
        return false;
    // What the close reports for a file written by path: the data did not all reach the storage.
    if (::fdatasync(out) != 0)
        return fail(error, finishFailedMessage(name));
    return true;
}

} // namespace gravik
