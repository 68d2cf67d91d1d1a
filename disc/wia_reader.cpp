#include "disc/wia_reader.h"

#include "base/byte_reader.h"
#include "base/interrupt.h"
#include "disc/junk_generator.h"

#include <bzlib.h>
#include <lzma.h>
#include <openssl/sha.h>
#include <pthread.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace gravik {

namespace {

constexpr std::uint64_t FILE_HEAD_SIZE = 0x48;
constexpr std::uint64_t FILE_HEAD_HASHED = 0x34;
constexpr std::uint64_t DISC_STRUCT_SIZE = 0xDC;
// Every writer writes 0xDC bytes; a later version may add some, not megabytes.
constexpr std::uint64_t DISC_STRUCT_MAX = 0x10000;
constexpr std::uint64_t DHEAD_SIZE = 0x80;
constexpr std::uint64_t RAW_ENTRY_SIZE = 0x18;
constexpr std::uint64_t BLOCK = 0x8000;
constexpr std::uint32_t TWO_MIB = 0x200000;
// The largest chunk this reader decodes, 64 MiB: above wit's default (40 MiB) and
// every size dolphin-tool suggests (up to 2 MiB), so that one group never costs more.
// Larger chunks are allowed by the format (wit goes to 200 MiB when asked, dolphin-
// tool further with a warning), so such a file is not damaged: it is left to
// dolphin-tool.
constexpr std::uint32_t CHUNK_MAX = 32 * TWO_MIB;
// The largest disc of the family, a dual-layer Wii disc, rounded up.
constexpr std::uint64_t DISC_SIZE_MAX = 0x200000000ULL;
// Decoded groups in flight at once (ahead of the reader or being decoded), in bytes;
// at least one group is always allowed.
constexpr std::uint64_t READ_AHEAD_BYTES = 8 * 1024 * 1024;
// The decoded bytes each woken worker is given at least, in groups queued together.
constexpr std::uint64_t WORKER_SHARE = 256 * 1024;
constexpr std::uint64_t PARTITION_ENTRY_SIZE = 0x30;
// A Wii disc has a handful of partitions; its entries are read only to be hashed.
constexpr std::uint32_t PARTITIONS_MAX = 64;
constexpr std::size_t NO_SPAN = static_cast<std::size_t>(-1);

constexpr std::uint32_t WIA_VERSION_READ = 0x01000000;
constexpr std::uint32_t WIA_VERSION_OLDEST = 0x00080000;
constexpr std::uint32_t RVZ_VERSION_OLDEST = 0x00030000;

enum class Method : std::uint32_t { None = 0, Purge = 1, Bzip2 = 2, Lzma = 3, Lzma2 = 4, Zstd = 5 };

const char* methodName(Method method)
{
    switch (method) {
    case Method::None:
        return "none";
    case Method::Purge:
        return "purge";
    case Method::Bzip2:
        return "bzip2";
    case Method::Lzma:
        return "lzma";
    case Method::Lzma2:
        return "lzma2";
    case Method::Zstd:
        return "zstd";
    }
    return "?";
}

const char* methodTitle(Method method)
{
    switch (method) {
    case Method::None:
        return "none";
    case Method::Purge:
        return "PURGE";
    case Method::Bzip2:
        return "bzip2";
    case Method::Lzma:
        return "LZMA";
    case Method::Lzma2:
        return "LZMA2";
    case Method::Zstd:
        return "Zstandard";
    }
    return "?";
}

// Stored bytes a group or table may take: compressors expand data that does not
// compress by well under 1/8 plus a few headers, PURGE by 28 bytes and RVZ packing
// by a few records.
std::uint64_t storedLimit(std::uint64_t decoded)
{
    return decoded + decoded / 8 + 0x1000;
}

std::uint64_t ceilDivide(std::uint64_t value, std::uint64_t divisor)
{
    return value / divisor + (value % divisor != 0);
}

std::uint32_t be32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

bool sha1Matches(std::span<const std::uint8_t> data, const std::uint8_t* expected)
{
    std::uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(data.data(), data.size(), digest);
    return std::memcmp(digest, expected, SHA_DIGEST_LENGTH) == 0;
}

struct Format {
    bool rvz = false;
    Method method = Method::None;
    std::array<std::uint8_t, 7> properties{}; // compr_data
    std::uint32_t chunkSize = 0;
};

// Where a decode went wrong, before it is put in words with what was decoded.
enum class Fault { None, Corrupt, TooLong, TooShort };

struct DecodeResult {
    Fault fault = Fault::None;
    std::string detail;  // the library's words for Corrupt
    std::uint64_t produced = 0;
};

// One decoder per thread: the contexts the libraries keep between streams.
class Decompressor {
public:
    Decompressor() = default;
    ~Decompressor()
    {
        if (m_zstd)
            ZSTD_freeDCtx(m_zstd);
        lzma_end(&m_lzma);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Decodes one stream of the file's method into `out` and checks that it gives
    // exactly `expected` bytes from exactly the bytes stored. `out` gets one byte
    // more room than expected, which tells a stream that would go on.
    DecodeResult decode(const Format& format, Method method, std::span<const std::uint8_t> in,
                        std::vector<std::uint8_t>& out, std::uint64_t expected)
    {
        out.resize(expected + 1);
        DecodeResult result;
        switch (method) {
        case Method::None:
            result.produced = std::min<std::uint64_t>(in.size(), expected + 1);
            if (result.produced > 0)
                std::memcpy(out.data(), in.data(), static_cast<std::size_t>(result.produced));
            break;
        case Method::Purge:
            result = purge(in, out, expected);
            break;
        case Method::Bzip2:
            result = bzip2(in, out);
            break;
        case Method::Lzma:
        case Method::Lzma2:
            result = lzma(format, method, in, out, expected);
            break;
        case Method::Zstd:
            result = zstd(in, out);
            break;
        }
        out.resize(static_cast<std::size_t>(std::min(result.produced, expected)));
        if (result.fault == Fault::None) {
            if (result.produced > expected)
                result.fault = Fault::TooLong;
            else if (result.produced < expected)
                result.fault = Fault::TooShort;
        }
        return result;
    }

private:
    static DecodeResult corrupt(std::string detail)
    {
        DecodeResult result;
        result.fault = Fault::Corrupt;
        result.detail = std::move(detail);
        return result;
    }

    // Segments of stored bytes over zeroes, and a SHA-1 of the segments.
    static DecodeResult purge(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, std::uint64_t expected)
    {
        if (in.size() < SHA_DIGEST_LENGTH)
            return corrupt("purge: shorter than its hash");
        const std::size_t end = in.size() - SHA_DIGEST_LENGTH;
        if (!sha1Matches(in.first(end), in.data() + end))
            return corrupt("purge: the hash is wrong");
        std::fill(out.begin(), out.end(), 0);
        std::uint64_t next = 0;
        std::size_t position = 0;
        while (position < end) {
            if (end - position < 8)
                return corrupt("purge: a segment header is cut off");
            const std::uint64_t offset = be32(&in[position]);
            const std::uint64_t size = be32(&in[position + 4]);
            position += 8;
            if (size > end - position)
                return corrupt("purge: a segment is cut off");
            if (offset < next)
                return corrupt("purge: segments out of order");
            if (offset + size > expected) {
                DecodeResult result;
                result.produced = offset + size;
                return result;
            }
            std::memcpy(out.data() + offset, in.data() + position, static_cast<std::size_t>(size));
            position += static_cast<std::size_t>(size);
            next = offset + size;
        }
        DecodeResult result;
        result.produced = expected;
        return result;
    }

    static DecodeResult bzip2(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out)
    {
        bz_stream stream{};
        if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
            return corrupt("bzip2: cannot start");
        stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
        stream.avail_in = static_cast<unsigned>(in.size());
        stream.next_out = reinterpret_cast<char*>(out.data());
        stream.avail_out = static_cast<unsigned>(out.size());
        int status = BZ_OK;
        for (;;) {
            const unsigned inBefore = stream.avail_in;
            const unsigned outBefore = stream.avail_out;
            status = BZ2_bzDecompress(&stream);
            // Without progress the stream has run out of input before its end.
            if (status != BZ_OK || stream.avail_out == 0 ||
                (stream.avail_in == inBefore && stream.avail_out == outBefore))
                break;
        }
        DecodeResult result;
        result.produced = out.size() - stream.avail_out;
        const unsigned left = stream.avail_in;
        BZ2_bzDecompressEnd(&stream);
        if (status == BZ_STREAM_END)
            return left == 0 ? result : corrupt("bzip2: bytes after the end of the stream");
        if (status == BZ_OK && stream.avail_out == 0)
            return result; // went on past its size
        if (status == BZ_OK)
            return corrupt("bzip2: the stream ends early");
        switch (status) {
        case BZ_DATA_ERROR:
            return corrupt("bzip2: corrupt data");
        case BZ_DATA_ERROR_MAGIC:
            return corrupt("bzip2: not a bzip2 stream");
        case BZ_MEM_ERROR:
            return corrupt("bzip2: out of memory");
        default:
            return corrupt("bzip2: error " + std::to_string(status));
        }
    }

    DecodeResult lzma(const Format& format, Method method, std::span<const std::uint8_t> in,
                             std::vector<std::uint8_t>& out, std::uint64_t expected)
    {
        lzma_options_lzma options{};
        std::uint32_t dictionary = 0;
        if (method == Method::Lzma) {
            std::uint32_t d = format.properties[0];
            options.lc = d % 9;
            d /= 9;
            options.lp = d % 5;
            options.pb = d / 5;
            dictionary = static_cast<std::uint32_t>(format.properties[1]) |
                         static_cast<std::uint32_t>(format.properties[2]) << 8 |
                         static_cast<std::uint32_t>(format.properties[3]) << 16 |
                         static_cast<std::uint32_t>(format.properties[4]) << 24;
        } else {
            const unsigned p = format.properties[0];
            dictionary = p == 40 ? 0xFFFFFFFFu : (2u | (p & 1u)) << (p / 2 + 11);
        }
        // A stream never reaches back further than what it has produced, so a
        // dictionary larger than the output is never used: the stated size (up to
        // 4 GiB) is capped at the stream's own size.
        const std::uint64_t needed = std::max<std::uint64_t>(expected + 1, LZMA_DICT_SIZE_MIN);
        options.dict_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(dictionary, needed));
        options.dict_size = std::max<std::uint32_t>(options.dict_size, LZMA_DICT_SIZE_MIN);
        const lzma_filter filters[] = {
            {method == Method::Lzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, &options},
            {LZMA_VLI_UNKNOWN, nullptr},
        };
        const char* name = methodName(method);
        // The stream is set up again for every group, which keeps its dictionary when
        // the size is the same, rather than allocating one per group.
        lzma_stream& stream = m_lzma;
        if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
            return corrupt(std::string(name) + ": its properties are not valid");
        stream.next_in = in.data();
        stream.avail_in = in.size();
        stream.next_out = out.data();
        stream.avail_out = out.size();
        lzma_ret status = LZMA_OK;
        while (status == LZMA_OK && stream.avail_out > 0)
            status = lzma_code(&stream, LZMA_FINISH);
        DecodeResult result;
        result.produced = out.size() - stream.avail_out;
        const std::size_t left = stream.avail_in;
        if (status == LZMA_STREAM_END)
            return left == 0 ? result : corrupt(std::string(name) + ": bytes after the end of the stream");
        if (status == LZMA_OK)
            return result; // went on past its size
        switch (status) {
        case LZMA_DATA_ERROR:
            return corrupt(std::string(name) + ": corrupt data");
        case LZMA_BUF_ERROR:
            return corrupt(std::string(name) + ": the stream ends early");
        case LZMA_MEM_ERROR:
            return corrupt(std::string(name) + ": out of memory");
        case LZMA_OPTIONS_ERROR:
            return corrupt(std::string(name) + ": its properties are not valid");
        default:
            return corrupt(std::string(name) + ": error " + std::to_string(static_cast<int>(status)));
        }
    }

    DecodeResult zstd(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out)
    {
        if (!m_zstd)
            m_zstd = ZSTD_createDCtx();
        if (!m_zstd)
            return corrupt("zstd: out of memory");
        // One shot into the group's own buffer: no window is allocated whatever the
        // frame claims.
        const std::size_t size = ZSTD_decompressDCtx(m_zstd, out.data(), out.size(), in.data(), in.size());
        DecodeResult result;
        if (ZSTD_isError(size)) {
            if (ZSTD_getErrorCode(size) == ZSTD_error_dstSize_tooSmall) {
                result.produced = out.size();
                return result;
            }
            return corrupt(std::string("zstd: ") + ZSTD_getErrorName(size));
        }
        result.produced = size;
        return result;
    }

    ZSTD_DCtx* m_zstd = nullptr;
    lzma_stream m_lzma = LZMA_STREAM_INIT;
};

// Says what went wrong with a decode of `what` ("group 412", "the group table").
std::string decodeFailure(const std::string& what, const DecodeResult& result, std::uint64_t expected)
{
    switch (result.fault) {
    case Fault::None:
        return {};
    case Fault::Corrupt:
        return what + " does not decompress (" + result.detail + ")";
    case Fault::TooLong:
        return what + " decodes past its " + std::to_string(expected) + " bytes";
    case Fault::TooShort:
        return what + " decodes to " + std::to_string(result.produced) + " bytes, not " + std::to_string(expected);
    }
    return {};
}

struct Group {
    std::uint64_t offset = 0;    // in the file
    std::uint32_t stored = 0;    // bytes in the file; 0: all zero bytes
    bool compressed = false;     // with the file's method (always, in WIA)
    std::uint32_t packed = 0;    // RVZ: bytes before unpacking; 0: not packed
};

// One group's place on the disc, in disc order.
struct Span {
    std::uint64_t discStart = 0;
    std::uint32_t length = 0;
    std::uint32_t group = 0;
};

// Everything a decode needs, fixed once the file is opened.
struct Layout {
    Format format;
    std::vector<Group> groups;
    std::vector<Span> spans;
};

// Regenerates an RVZ group's padding: records of stored bytes and of junk seeds.
bool unpack(std::span<const std::uint8_t> packed, std::uint64_t discStart, std::vector<std::uint8_t>& out,
            std::uint32_t length, std::string& why)
{
    out.resize(length);
    std::size_t position = 0;
    std::uint64_t written = 0;
    while (position < packed.size()) {
        if (packed.size() - position < 4)
            return why = "a record header is cut off", false;
        const std::uint32_t header = be32(&packed[position]);
        position += 4;
        const std::uint32_t size = header & 0x7FFFFFFF;
        if (size > length - written)
            return why = "it unpacks past its " + std::to_string(length) + " bytes", false;
        const std::span<std::uint8_t> target(out.data() + written, size);
        if (header >> 31) {
            constexpr std::size_t SEED_BYTES = JunkGenerator::SEED_WORDS * 4;
            if (packed.size() - position < SEED_BYTES)
                return why = "a junk seed is cut off", false;
            std::array<std::uint32_t, JunkGenerator::SEED_WORDS> seed{};
            for (std::size_t i = 0; i < seed.size(); ++i)
                seed[i] = be32(&packed[position + 4 * i]);
            position += SEED_BYTES;
            // The junk of a block runs from the block's start: a run that begins
            // inside one picks the generator up where the block has brought it.
            JunkGenerator generator(seed);
            generator.skip((discStart + written) % JunkGenerator::BLOCK_SIZE);
            generator.generate(target);
        } else {
            if (packed.size() - position < size)
                return why = "a stored record is cut off", false;
            std::memcpy(target.data(), packed.data() + position, size);
            position += size;
        }
        written += size;
    }
    if (written != length)
        return why = "it unpacks to " + std::to_string(written) + " bytes, not " + std::to_string(length), false;
    return true;
}

// The outcome of decoding one group, shared by the reader and a worker.
struct Decoded {
    enum class State { Pending, Working, Done };
    State state = State::Pending;
    bool orphaned = false; // dropped from the window while a worker decoded it
    bool ok = false;
    std::vector<std::uint8_t> bytes;
    std::string failure; // empty with !ok: the file could not be read
};

void decodeSpan(const Layout& layout, const ImageSource& file, std::size_t spanIndex, Decompressor& decompressor,
                std::vector<std::uint8_t>& stored, std::vector<std::uint8_t>& scratch, Decoded& decoded)
{
    const Span& span = layout.spans[spanIndex];
    const Group& group = layout.groups[span.group];
    const std::string what = "group " + std::to_string(span.group);
    if (group.stored == 0) {
        decoded.bytes.assign(span.length, 0);
        decoded.ok = true;
        return;
    }
    stored.resize(group.stored);
    if (file.readAt(group.offset, stored.data(), group.stored) != group.stored)
        return;
    const Method method = group.compressed ? layout.format.method : Method::None;
    if (group.packed == 0) {
        const DecodeResult result = decompressor.decode(layout.format, method, stored, decoded.bytes, span.length);
        decoded.failure = decodeFailure(what, result, span.length);
        decoded.ok = decoded.failure.empty();
        return;
    }
    const DecodeResult result = decompressor.decode(layout.format, method, stored, scratch, group.packed);
    decoded.failure = decodeFailure(what, result, group.packed);
    if (!decoded.failure.empty())
        return;
    std::string why;
    if (!unpack(scratch, span.discStart, decoded.bytes, span.length, why)) {
        decoded.failure = what + " does not unpack (" + why + ")";
        return;
    }
    decoded.ok = true;
}

class WiaReader final : public ContainerReader {
public:
    WiaReader(const ImageSource& file, Layout layout, std::uint64_t discSize, const std::uint8_t* dhead,
              ContainerInfo info)
        : m_file(file), m_layout(std::move(layout)), m_discSize(discSize), m_info(std::move(info))
    {
        std::memcpy(m_dhead.data(), dhead, DHEAD_SIZE);
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // Enough groups to keep every worker busy while the reader takes one, within
        // the byte budget; always the one group the reader waits for.
        const std::uint64_t byBudget = READ_AHEAD_BYTES / m_layout.format.chunkSize;
        m_depth = static_cast<std::size_t>(std::clamp<std::uint64_t>(byBudget, 1, 2 * cores + 1));
        m_depth = std::max<std::size_t>(1, std::min(m_depth, m_layout.spans.size()));
        // A worker per core, but no more than there can be groups to decode: each
        // keeps a group's buffers.
        m_workerCount = static_cast<unsigned>(std::min<std::size_t>(cores, m_depth));
    }

    ~WiaReader() override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& worker : m_workers)
            worker.join();
    }

    std::uint64_t discSize() const override { return m_discSize; }
    std::string failure() const override { return m_failure; }
    ContainerInfo info() const override { return m_info; }

    std::uint64_t readAt(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) override
    {
        if (offset >= m_discSize)
            return 0;
        count = std::min(count, m_discSize - offset);
        std::uint64_t done = 0;
        while (done < count) {
            const std::uint64_t position = offset + done;
            if (position < DHEAD_SIZE) {
                // The header copy, whatever the first group holds there (wit stores zeroes).
                const std::uint64_t step = std::min(count - done, DHEAD_SIZE - position);
                std::memcpy(buffer + done, m_dhead.data() + position, static_cast<std::size_t>(step));
                done += step;
                continue;
            }
            const std::size_t index = spanAt(position);
            if (index == NO_SPAN) {
                // Only a Wii disc has bytes outside the raw data: its partitions.
                m_failure = "disc offset " + std::to_string(position) +
                            " lies in a Wii partition, which this launcher does not decode";
                break;
            }
            const std::shared_ptr<Decoded> decoded = fetch(index);
            if (!decoded->ok) {
                m_failure = decoded->failure;
                break;
            }
            const Span& span = m_layout.spans[index];
            const std::uint64_t inSpan = position - span.discStart;
            const std::uint64_t step = std::min(count - done, span.length - inSpan);
            std::memcpy(buffer + done, decoded->bytes.data() + inSpan, static_cast<std::size_t>(step));
            done += step;
        }
        return done;
    }

private:
    std::size_t spanAt(std::uint64_t position) const
    {
        const auto& spans = m_layout.spans;
        const auto after = std::upper_bound(spans.begin(), spans.end(), position,
                                            [](std::uint64_t value, const Span& span) { return value < span.discStart; });
        if (after == spans.begin())
            return NO_SPAN;
        const Span& span = *(after - 1);
        if (position - span.discStart >= span.length)
            return NO_SPAN;
        return static_cast<std::size_t>(after - spans.begin()) - 1;
    }

    std::shared_ptr<Decoded> fetch(std::size_t index)
    {
        if (m_current && m_currentIndex == index)
            return m_current;
        // Reads in sequence (a hash, an extraction) are decoded ahead; a jump (the file
        // table, a repair's look-up) decodes only what it reads.
        const bool sequential = m_current && index == m_currentIndex + 1;
        std::unique_lock lock(m_mutex);
        if (sequential)
            startWorkers();
        // The window follows the reader: what lies behind it or beyond its reach is
        // dropped, unstarted work first.
        for (auto it = m_window.begin(); it != m_window.end();) {
            if (it->first >= index && it->first < index + m_depth) {
                ++it;
                continue;
            }
            if (it->second->state == Decoded::State::Pending) {
                m_pending.erase(std::find(m_pending.begin(), m_pending.end(), it->first));
            } else if (it->second->state == Decoded::State::Working) {
                it->second->orphaned = true;
                ++m_orphans;
            } else {
                recycle(*it->second);
            }
            it = m_window.erase(it);
        }
        // The group read before is done with: its buffer serves the next one.
        if (m_current && m_current.use_count() == 1)
            recycle(*m_current);
        m_current.reset();
        std::shared_ptr<Decoded>& wanted = m_window[index];
        if (!wanted) {
            wanted = std::make_shared<Decoded>();
            m_pending.push_front(index);
        }
        const std::shared_ptr<Decoded> decoded = wanted;
        // The window is topped up once a quarter of it has been read, not at every
        // group: waking a worker for each one cost the reader more than copying the
        // group did.
        const std::size_t batch = std::max<std::size_t>(m_depth / 4, 1);
        const bool topUp = sequential && m_window.size() + m_orphans + batch <= m_depth;
        std::size_t queued = 0;
        for (std::size_t ahead = index + 1; topUp && ahead < m_layout.spans.size() && ahead < index + m_depth &&
                                            m_window.size() + m_orphans < m_depth;
             ++ahead) {
            std::shared_ptr<Decoded>& next = m_window[ahead];
            if (!next) {
                next = std::make_shared<Decoded>();
                m_pending.push_back(ahead);
                ++queued;
            }
        }
        // A worker takes groups until none is left, so while the decoding keeps ahead a
        // few woken ones get through a batch of small groups sooner than all of them,
        // each taking its turn on the lock and then sleeping again. Once the reader has
        // had to wait, every worker is woken.
        const std::size_t perWorker =
            m_lagging ? 1 : std::max<std::size_t>(WORKER_SHARE / m_layout.format.chunkSize, 1);
        const std::size_t woken = std::min<std::size_t>(m_workerCount, (queued + perWorker - 1) / perWorker);
        for (std::size_t i = 0; i < woken; ++i)
            m_wake.notify_one();

        m_lagging = decoded->state != Decoded::State::Done;
        if (decoded->state == Decoded::State::Pending) {
            // Not started yet: the reader decodes it itself rather than wait.
            m_pending.erase(std::find(m_pending.begin(), m_pending.end(), index));
            decoded->state = Decoded::State::Working;
            decoded->bytes = spare();
            lock.unlock();
            decodeSpan(m_layout, m_file, index, m_decompressor, m_stored, m_scratch, *decoded);
            lock.lock();
            decoded->state = Decoded::State::Done;
        }
        m_done.wait(lock, [&] { return decoded->state == Decoded::State::Done; });
        m_window.erase(index);
        m_current = decoded;
        m_currentIndex = index;
        return decoded;
    }

    // Decoded groups' buffers are kept for the next groups rather than freed: a fresh
    // one for every group costs a mapping, its pages' first touch and their unmapping
    // on every core, which slowed the reader more than the decoding. There are never
    // more of them than groups in flight. Under m_mutex.
    std::vector<std::uint8_t> spare()
    {
        if (m_spare.empty())
            return {};
        std::vector<std::uint8_t> bytes = std::move(m_spare.back());
        m_spare.pop_back();
        return bytes;
    }

    void recycle(Decoded& decoded)
    {
        if (decoded.bytes.capacity() != 0 && m_spare.size() <= m_depth)
            m_spare.push_back(std::move(decoded.bytes));
        decoded.bytes = {};
    }

    // The workers start with the first reads in sequence, not when the file is
    // opened: a probe that reads only the header starts none.
    void startWorkers()
    {
        if (m_started)
            return;
        m_started = true;
        // Workers take none of the interruption signals, so that they reach the
        // thread that waits in a blocking call, which then returns early.
        sigset_t blocked;
        sigset_t previous;
        sigemptyset(&blocked);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&blocked, signal);
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        try {
            for (unsigned i = 0; i < m_workerCount; ++i)
                m_workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer workers, or none: the reader decodes what it waits for itself.
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    void work()
    {
        Decompressor decompressor;
        std::vector<std::uint8_t> stored;
        std::vector<std::uint8_t> scratch;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_pending.empty(); });
            // An interruption ends the worker after the group it decoded; the reader
            // decodes on its own until the install has unwound.
            if (m_stop || interruptRequested())
                return;
            const std::size_t index = m_pending.front();
            m_pending.pop_front();
            const std::shared_ptr<Decoded> decoded = m_window.at(index);
            decoded->state = Decoded::State::Working;
            decoded->bytes = spare();
            lock.unlock();
            decodeSpan(m_layout, m_file, index, decompressor, stored, scratch, *decoded);
            lock.lock();
            decoded->state = Decoded::State::Done;
            if (decoded->orphaned) {
                --m_orphans;
                recycle(*decoded);
            }
            // Only the reader waits for a group.
            m_done.notify_one();
        }
    }

    const ImageSource& m_file;
    const Layout m_layout;
    const std::uint64_t m_discSize;
    const ContainerInfo m_info;
    std::array<std::uint8_t, DHEAD_SIZE> m_dhead{};
    std::string m_failure;

    // The reader's own: the group it reads from and its decoder.
    std::shared_ptr<Decoded> m_current;
    std::size_t m_currentIndex = 0;
    Decompressor m_decompressor;
    std::vector<std::uint8_t> m_stored;
    std::vector<std::uint8_t> m_scratch;

    // Shared with the workers, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake; // work to take, or stop
    std::condition_variable m_done; // a group decoded
    std::map<std::size_t, std::shared_ptr<Decoded>> m_window;
    std::deque<std::size_t> m_pending;
    std::vector<std::vector<std::uint8_t>> m_spare;
    std::size_t m_orphans = 0;
    bool m_lagging = false; // the reader found the last group it wanted not decoded yet
    bool m_stop = false;
    bool m_started = false;
    unsigned m_workerCount = 1;
    std::size_t m_depth = 1;
    std::vector<std::thread> m_workers;
};

bool damaged(ContainerOpen& result, std::string& error, std::string words)
{
    result = ContainerOpen::Damaged;
    error = std::move(words);
    return false;
}

bool unsupported(ContainerOpen& result, std::string& error, std::string words)
{
    result = ContainerOpen::Unsupported;
    error = std::move(words);
    return false;
}

std::string versionText(std::uint32_t version)
{
    return std::to_string(version >> 24) + "." + std::to_string((version >> 16) & 0xFF) + "." +
           std::to_string((version >> 8) & 0xFF);
}

bool chunkAllowed(bool rvz, std::uint32_t chunk)
{
    if (chunk == 0)
        return false;
    if (chunk % TWO_MIB == 0)
        return true;
    // Only RVZ has smaller chunks, powers of two from 32 KiB.
    return rvz && chunk >= BLOCK && chunk < TWO_MIB && (chunk & (chunk - 1)) == 0;
}

// Reads and decodes one of the two tables.
bool readTable(const ImageSource& file, std::uint64_t fileSize, const Format& format, const char* what,
               std::uint64_t offset, std::uint64_t storedSize, std::uint64_t decodedSize,
               std::vector<std::uint8_t>& table, ContainerOpen& result, std::string& error)
{
    if (!BigEndianReader::fits(offset, storedSize, fileSize))
        return damaged(result, error, std::string(what) + " lies past the end of the file");
    if (storedSize > storedLimit(decodedSize))
        return damaged(result, error,
                       std::string(what) + " takes " + std::to_string(storedSize) + " bytes, more than it can");
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(storedSize));
    if (file.readAt(offset, stored.data(), storedSize) != storedSize)
        return damaged(result, error, "");
    Decompressor decompressor;
    const DecodeResult decoded = decompressor.decode(format, format.method, stored, table, decodedSize);
    const std::string failure = decodeFailure(what, decoded, decodedSize);
    if (!failure.empty())
        return damaged(result, error, failure);
    return true;
}

bool openLayout(const ImageSource& file, std::uint64_t fileSize, Layout& layout, std::uint64_t& discSize,
                std::array<std::uint8_t, DHEAD_SIZE>& dhead, ContainerInfo& info, ContainerOpen& result,
                std::string& error)
{
    std::uint8_t head[FILE_HEAD_SIZE];
    if (fileSize < FILE_HEAD_SIZE)
        return damaged(result, error, "the file is shorter than its header");
    if (file.readAt(0, head, FILE_HEAD_SIZE) != FILE_HEAD_SIZE)
        return damaged(result, error, "");
    Format& format = layout.format;
    if (std::memcmp(head, "RVZ\x01", 4) == 0)
        format.rvz = true;
    else if (std::memcmp(head, "WIA\x01", 4) != 0)
        return damaged(result, error, "it is not a WIA or RVZ file");
    const char* name = format.rvz ? "RVZ" : "WIA";
    if (!sha1Matches({head, FILE_HEAD_HASHED}, head + FILE_HEAD_HASHED))
        return damaged(result, error, "the hash of the file header is wrong");

    BigEndianReader reader({head, FILE_HEAD_SIZE});
    std::uint32_t version = 0, compatible = 0, discStructSize = 0;
    std::uint64_t wiaFileSize = 0;
    (void)reader.seek(4);
    (void)reader.readU32(version);
    (void)reader.readU32(compatible);
    (void)reader.readU32(discStructSize);
    (void)reader.seek(0x24);
    (void)reader.readU64(discSize);
    (void)reader.readU64(wiaFileSize);
    if (compatible > WIA_VERSION_READ || version < (format.rvz ? RVZ_VERSION_OLDEST : WIA_VERSION_OLDEST))
        return unsupported(result, error, std::string(name) + " version " + versionText(version) + " is not supported");
    if (wiaFileSize != fileSize)
        return damaged(result, error,
                       "the file is " + std::to_string(fileSize) + " bytes, and its header says " +
                           std::to_string(wiaFileSize));
    if (discStructSize > DISC_STRUCT_MAX || !BigEndianReader::fits(FILE_HEAD_SIZE, discStructSize, fileSize))
        return damaged(result, error, "the disc header lies past the end of the file");

    // A shorter disc header than this version's reads as zeroes at its end.
    std::vector<std::uint8_t> disc(std::max<std::uint64_t>(discStructSize, DISC_STRUCT_SIZE), 0);
    if (file.readAt(FILE_HEAD_SIZE, disc.data(), discStructSize) != discStructSize)
        return damaged(result, error, "");
    if (!sha1Matches({disc.data(), discStructSize}, head + 0x10))
        return damaged(result, error, "the hash of the disc header is wrong");
    BigEndianReader fields(disc);
    std::uint32_t discType = 0, method = 0, level = 0, partitions = 0, partitionSize = 0;
    std::uint32_t rawCount = 0, rawStored = 0, groupCount = 0, groupStored = 0;
    std::uint64_t partitionOffset = 0, rawOffset = 0, groupOffset = 0;
    std::uint8_t propertyCount = 0;
    (void)fields.readU32(discType);
    (void)fields.readU32(method);
    (void)fields.readU32(level);
    (void)fields.readU32(format.chunkSize);
    std::memcpy(dhead.data(), disc.data() + 0x10, DHEAD_SIZE);
    (void)fields.seek(0x90);
    (void)fields.readU32(partitions);
    (void)fields.readU32(partitionSize);
    (void)fields.readU64(partitionOffset);
    (void)fields.seek(0xB4);
    (void)fields.readU32(rawCount);
    (void)fields.readU64(rawOffset);
    (void)fields.readU32(rawStored);
    (void)fields.readU32(groupCount);
    (void)fields.readU64(groupOffset);
    (void)fields.readU32(groupStored);
    (void)fields.readU8(propertyCount);
    std::memcpy(format.properties.data(), disc.data() + 0xD5, format.properties.size());

    const bool known = method <= 5 && (format.rvz ? method != 1 : method != 5);
    if (!known)
        return unsupported(result, error,
                           std::string(name) + " compression method " + std::to_string(method) + " is unknown");
    format.method = static_cast<Method>(method);
    if (discType > 2)
        return unsupported(result, error, std::string(name) + " disc type " + std::to_string(discType) + " is unknown");
    // A Wii disc opens for its raw data, where its header is, so that it is told for
    // what it is; its partitions are not decoded.
    const bool wii = discType == 2 || partitions != 0;
    if (!chunkAllowed(format.rvz, format.chunkSize))
        return damaged(result, error,
                       "a chunk size of " + std::to_string(format.chunkSize) + " bytes, which " + name +
                           " does not allow");
    if (format.chunkSize > CHUNK_MAX)
        return unsupported(result, error,
                           "chunks of " + std::to_string(format.chunkSize) + " bytes are larger than this launcher reads");
    if (format.method == Method::Lzma && (propertyCount < 5 || format.properties[0] >= 225))
        return damaged(result, error, "the LZMA properties are not valid");
    if (format.method == Method::Lzma2 && (propertyCount < 1 || format.properties[0] > 40))
        return damaged(result, error, "the LZMA2 properties are not valid");
    // A GameCube disc has no partitions: the hash is that of no bytes at all.
    std::vector<std::uint8_t> partitionTable;
    if (partitions != 0) {
        if (partitions > PARTITIONS_MAX || partitionSize != PARTITION_ENTRY_SIZE)
            return damaged(result, error, "the partition table claims " + std::to_string(partitions) +
                                              " entries of " + std::to_string(partitionSize) + " bytes");
        const std::uint64_t size = partitions * PARTITION_ENTRY_SIZE;
        if (!BigEndianReader::fits(partitionOffset, size, fileSize))
            return damaged(result, error, "the partition table lies past the end of the file");
        partitionTable.resize(static_cast<std::size_t>(size));
        if (file.readAt(partitionOffset, partitionTable.data(), size) != size)
            return damaged(result, error, "");
    }
    if (!sha1Matches(partitionTable, disc.data() + 0xA0))
        return damaged(result, error, "the hash of the partition table is wrong");
    if (discSize > DISC_SIZE_MAX)
        return damaged(result, error, "a disc size of " + std::to_string(discSize) + " bytes is not possible");

    // The tables can hold no more entries than the disc has blocks or groups.
    const std::uint64_t chunk = format.chunkSize;
    if (rawCount == 0 || rawCount > ceilDivide(discSize, BLOCK))
        return damaged(result, error, "the raw data table claims " + std::to_string(rawCount) + " entries");
    if (groupCount > ceilDivide(discSize, chunk) + rawCount + 2 * std::uint64_t(partitions))
        return damaged(result, error, "the group table claims " + std::to_string(groupCount) + " entries");
    std::vector<std::uint8_t> rawTable;
    if (!readTable(file, fileSize, format, "the raw data table", rawOffset, rawStored, rawCount * RAW_ENTRY_SIZE,
                   rawTable, result, error))
        return false;
    const std::uint64_t groupEntrySize = format.rvz ? 12 : 8;
    std::vector<std::uint8_t> groupTable;
    if (!readTable(file, fileSize, format, "the group table", groupOffset, groupStored, groupCount * groupEntrySize,
                   groupTable, result, error))
        return false;

    layout.groups.resize(groupCount);
    for (std::uint32_t i = 0; i < groupCount; ++i) {
        const std::uint8_t* entry = &groupTable[i * groupEntrySize];
        Group& group = layout.groups[i];
        group.offset = static_cast<std::uint64_t>(be32(entry)) * 4;
        const std::uint32_t size = be32(entry + 4);
        group.stored = format.rvz ? size & 0x7FFFFFFF : size;
        group.compressed = format.rvz ? (size >> 31) != 0 : true;
        group.packed = format.rvz ? be32(entry + 8) : 0;
        if (group.stored == 0)
            continue;
        const std::string what = "group " + std::to_string(i);
        if (!BigEndianReader::fits(group.offset, group.stored, fileSize))
            return damaged(result, error, what + " lies past the end of the file");
        if (group.stored > storedLimit(chunk) || group.packed > storedLimit(chunk))
            return damaged(result, error,
                           what + " claims " + std::to_string(std::max(group.stored, group.packed)) +
                               " bytes, more than a chunk of " + std::to_string(chunk) + " can take");
    }

    // The entries cover the disc from its start to its end, in order, each with the
    // groups its length needs; a Wii disc's partitions lie between them.
    std::uint64_t covered = 0;
    for (std::uint32_t i = 0; i < rawCount; ++i) {
        BigEndianReader entry({&rawTable[i * RAW_ENTRY_SIZE], RAW_ENTRY_SIZE});
        std::uint64_t start = 0, size = 0;
        std::uint32_t firstGroup = 0, groups = 0;
        (void)entry.readU64(start);
        (void)entry.readU64(size);
        (void)entry.readU32(firstGroup);
        (void)entry.readU32(groups);
        const std::string what = "raw data entry " + std::to_string(i);
        if (size > discSize || start > discSize - size)
            return damaged(result, error, what + " reaches past the end of the disc");
        const std::uint64_t end = start + size;
        // Every entry starts on a block: the first one's 0x80 means the disc's start.
        start &= ~(BLOCK - 1);
        if ((wii ? start < covered : start != covered) || end <= start)
            return damaged(result, error, what + " does not follow the one before it");
        if (groups != ceilDivide(end - start, chunk) || firstGroup > groupCount || groups > groupCount - firstGroup)
            return damaged(result, error, what + " has the wrong groups");
        for (std::uint32_t k = 0; k < groups; ++k) {
            const std::uint64_t groupStart = start + k * chunk;
            layout.spans.push_back({groupStart, static_cast<std::uint32_t>(std::min(chunk, end - groupStart)),
                                    firstGroup + k});
        }
        covered = end;
    }
    if (!wii && covered != discSize)
        return damaged(result, error, "the raw data entries end at " + std::to_string(covered) +
                                          ", not at the end of the disc");

    info.format = name;
    info.method = methodTitle(format.method);
    info.level = static_cast<int>(level); // signed in RVZ: zstd has negative levels
    info.chunkSize = format.chunkSize;
    info.fileSize = fileSize;
    return true;
}

} // namespace

std::unique_ptr<ContainerReader> openWiaReader(const ImageSource& file, std::uint64_t fileSize,
                                               ContainerOpen& result, std::string& error)
{
    Layout layout;
    std::uint64_t discSize = 0;
    std::array<std::uint8_t, DHEAD_SIZE> dhead{};
    ContainerInfo info;
    if (!openLayout(file, fileSize, layout, discSize, dhead, info, result, error))
        return nullptr;
    result = ContainerOpen::Opened;
    return std::make_unique<WiaReader>(file, std::move(layout), discSize, dhead.data(), std::move(info));
}

} // namespace gravik
