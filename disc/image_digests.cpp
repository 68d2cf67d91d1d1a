#include "disc/image_digests.h"

#include "base/error.h"
#include "disc/chunk_stream.h"
#include "disc/sha256.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace gravik {

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

DigestContext startDigest(const EVP_MD* kind)
{
    DigestContext context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), kind, nullptr) != 1)
        context.reset();
    return context;
}

std::string finishDigest(EVP_MD_CTX* context)
{
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, bytes, &length) != 1)
        return {};
    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += HEX[bytes[i] >> 4];
        hex += HEX[bytes[i] & 0xF];
    }
    return hex;
}

// Hands each piece read to every digest at once, a thread each, so that the four
// take the time of the slowest alone. The pieces are read into BUFFERS buffers in
// turn; a buffer is read into again only once every digest is done with it.
class DigestFanOut {
public:
    static constexpr std::size_t BUFFERS = 4;
    using Update = std::function<bool(std::span<const std::uint8_t>)>;

    explicit DigestFanOut(std::vector<Update> updates) : m_updates(std::move(updates)), m_done(m_updates.size(), 0)
    {
        for (std::size_t i = 0; i < m_updates.size(); ++i)
            m_threads.emplace_back([this, i] { work(i); });
    }

    ~DigestFanOut()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    DigestFanOut(const DigestFanOut&) = delete;
    DigestFanOut& operator=(const DigestFanOut&) = delete;

    // Piece number `published` is in `chunk`; returns once the buffer the next piece
    // goes into is free.
    void publish(std::span<const std::uint8_t> chunk)
    {
        std::unique_lock lock(m_mutex);
        m_chunks[m_published % BUFFERS] = chunk;
        ++m_published;
        m_wake.notify_all();
        m_free.wait(lock, [this] { return slowest() + BUFFERS > m_published; });
    }

    // Waits for every digest to take every piece; false when one of them failed.
    bool finish()
    {
        std::unique_lock lock(m_mutex);
        m_free.wait(lock, [this] { return slowest() == m_published; });
        return !m_failed;
    }

private:
    std::uint64_t slowest() const
    {
        std::uint64_t least = m_published;
        for (const std::uint64_t done : m_done)
            least = std::min(least, done);
        return least;
    }

    void work(std::size_t index)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || m_done[index] < m_published; });
            if (m_stop && m_done[index] == m_published)
                return;
            const std::span<const std::uint8_t> chunk = m_chunks[m_done[index] % BUFFERS];
            lock.unlock();
            const bool ok = m_updates[index](chunk);
            lock.lock();
            m_failed = m_failed || !ok;
            ++m_done[index];
            m_free.notify_all();
        }
    }

    std::vector<Update> m_updates;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_free;
    std::array<std::span<const std::uint8_t>, BUFFERS> m_chunks{};
    std::uint64_t m_published = 0;
    std::vector<std::uint64_t> m_done;
    bool m_failed = false;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace

bool computeImageDigests(const DiscImage& image, ImageDigests& digests, std::string& error,
                         const PercentCallback& progress)
{
    if (!image.sizeKnown())
        return fail(error, "Could not open the disc image.");

    Sha256Context sha256;
    sha256Init(sha256);
    const DigestContext sha1 = startDigest(EVP_sha1());
    const DigestContext md5 = startDigest(EVP_md5());
    if (!sha1 || !md5)
        return fail(error, "Could not start the SHA-1 and MD5 digests.");
    uLong crc = crc32(0L, Z_NULL, 0);

    const std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[DigestFanOut::BUFFERS * CHUNK_SIZE]());
    std::array<std::span<std::uint8_t>, DigestFanOut::BUFFERS> buffers;
    for (std::size_t i = 0; i < buffers.size(); ++i)
        buffers[i] = {memory.get() + i * CHUNK_SIZE, CHUNK_SIZE};
    bool read = false;
    bool digested = false;
    {
        DigestFanOut fanOut({
            [&sha256](std::span<const std::uint8_t> chunk) {
                sha256Update(sha256, chunk.data(), chunk.size());
                return true;
            },
            [&sha1](std::span<const std::uint8_t> chunk) {
                return EVP_DigestUpdate(sha1.get(), chunk.data(), chunk.size()) == 1;
            },
            [&md5](std::span<const std::uint8_t> chunk) {
                return EVP_DigestUpdate(md5.get(), chunk.data(), chunk.size()) == 1;
            },
            [&crc](std::span<const std::uint8_t> chunk) {
                crc = crc32(crc, chunk.data(), static_cast<uInt>(chunk.size()));
                return true;
            },
        });
        const ChunkConsumer digest = [&fanOut](std::uint64_t, std::span<const std::uint8_t> chunk, std::string&) {
            fanOut.publish(chunk);
            return true;
        };
        read = streamChunks(image, 0, image.size(), buffers, WHOLE_IMAGE_READ_FAILED, digest,
                            percentProgress(progress), {}, error);
        // Every thread is done with the buffers before they go.
        digested = fanOut.finish();
    }
    if (!read)
        return false;
    if (!digested)
        return fail(error, "Could not compute the SHA-1 and MD5 digests.");

    digests.sha256 = digestToHex(sha256Final(sha256));
    digests.sha1 = finishDigest(sha1.get());
    digests.md5 = finishDigest(md5.get());
    char crcText[9];
    std::snprintf(crcText, sizeof crcText, "%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFul));
    digests.crc32 = crcText;
    return true;
}

} // namespace gravik
