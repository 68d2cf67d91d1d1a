#include "disc/image_digests.h"

#include "base/error.h"
#include "base/interrupt.h"
#include "disc/sha256.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace gravik {

namespace {

constexpr std::uint64_t BUFFER_SIZE = 1'048'576;
constexpr std::uint64_t NO_PERCENT_YET = 101;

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

} // namespace

bool computeImageDigests(const DiscImage& image, ImageDigests& digests, std::string& error,
                         const PercentCallback& progress)
{
    if (!image.sizeKnown())
        return fail(error, "Could not open the disc image.");
    const std::uint64_t size = image.size();

    Sha256Context sha256;
    sha256Init(sha256);
    const DigestContext sha1 = startDigest(EVP_sha1());
    const DigestContext md5 = startDigest(EVP_md5());
    if (!sha1 || !md5)
        return fail(error, "Could not start the SHA-1 and MD5 digests.");
    uLong crc = crc32(0L, Z_NULL, 0);

    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[BUFFER_SIZE]());
    std::uint64_t done = 0;
    std::uint64_t lastPercent = NO_PERCENT_YET;
    while (done < size) {
        if (interruptRequested())
            return fail(error, INTERRUPTED_MESSAGE);
        const std::uint64_t want = std::min(size - done, BUFFER_SIZE);
        if (image.readAt(done, buffer.get(), want) < want)
            return fail(error, "Could not read the whole image: it may be damaged, or the drive it is on is "
                               "returning read errors.");
        sha256Update(sha256, buffer.get(), want);
        if (EVP_DigestUpdate(sha1.get(), buffer.get(), want) != 1 ||
            EVP_DigestUpdate(md5.get(), buffer.get(), want) != 1)
            return fail(error, "Could not compute the SHA-1 and MD5 digests.");
        crc = crc32(crc, buffer.get(), static_cast<uInt>(want));
        done += want;
        if (progress) {
            const std::uint64_t percent = done * 100 / size;
            if (percent != lastPercent)
                progress(static_cast<unsigned>(percent));
            lastPercent = percent;
        }
    }

    digests.sha256 = digestToHex(sha256Final(sha256));
    digests.sha1 = finishDigest(sha1.get());
    digests.md5 = finishDigest(md5.get());
    char crcText[9];
    std::snprintf(crcText, sizeof crcText, "%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFul));
    digests.crc32 = crcText;
    return true;
}

} // namespace gravik
