/*
 * Computes the SHA-256, SHA-1, MD5 and CRC32 of a whole disc image in one sequential read.
 * streamChunks hands each piece to one consumer, which feeds all four digests before the next
 * piece arrives. The OpenSSL contexts are owned by unique_ptr with a deleter that frees them on
 * every return. Each finished digest is turned into lowercase hex.
 */
#include "disc/image_digests.h"

#include "base/error.h"
#include "disc/chunk_stream.h"
#include "disc/sha256.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

namespace gravik {

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

DigestContext startDigest(const EVP_MD* kind)
{
    DigestContext context(EVP_MD_CTX_new());
    // A context whose init fails is dropped, so a null result covers both allocation and init
    // failure, and the caller needs one check.
    if (context && EVP_DigestInit_ex(context.get(), kind, nullptr) != 1)
        context.reset();
    return context;
}

std::string finishDigest(EVP_MD_CTX* context)
{
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty string stands for a digest that could not be finished.
    if (EVP_DigestFinal_ex(context, bytes, &length) != 1)
        return {};
    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first, then low: the byte 0x3c gives "3c".
        hex += HEX[bytes[i] >> 4];
        hex += HEX[bytes[i] & 0xF];
    }
    return hex;
}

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

    // Small pieces, so that the four digests read each one from the nearest caches.
    const std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[READ_PIECE]());
    // The one READ_PIECE buffer, passed to streamChunks as a list of a single span.
    const std::span<std::uint8_t> buffer[1] = {{memory.get(), READ_PIECE}};
    const ChunkConsumer digest = [&](std::uint64_t, std::span<const std::uint8_t> chunk, std::string& failure) {
        sha256Update(sha256, chunk.data(), chunk.size());
        // Any update failure ends the stream with this message, and no digest is written into
        // `digests`.
        if (EVP_DigestUpdate(sha1.get(), chunk.data(), chunk.size()) != 1 ||
            EVP_DigestUpdate(md5.get(), chunk.data(), chunk.size()) != 1)
            return fail(failure, "Could not compute the SHA-1 and MD5 digests.");
        crc = crc32(crc, chunk.data(), static_cast<uInt>(chunk.size()));
        return true;
    };
    if (!streamChunks(image, 0, image.size(), buffer, WHOLE_IMAGE_READ_FAILED, digest, percentProgress(progress), {},
                      error, CHUNK_SIZE))
        return false;

    digests.sha256 = digestToHex(sha256Final(sha256));
    digests.sha1 = finishDigest(sha1.get());
    digests.md5 = finishDigest(md5.get());
    char crcText[9];
    // The mask keeps 32 bits where uLong is wider. %08lx pads with zeros, so 0x1a2b gives
    // "00001a2b". Nine bytes hold the eight digits and the terminator.
    std::snprintf(crcText, sizeof crcText, "%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFul));
    digests.crc32 = crcText;
    return true;
}

} // namespace gravik
