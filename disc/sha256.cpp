#include "disc/sha256.h"

#include "disc/sha256_internal.h"

#include <algorithm>
#include <cstring>

namespace gravik {

namespace sha256_internal {

namespace {

void updateWith(CompressFunction compress, Sha256Context& context, const void* data, std::uint64_t count)
{
    auto bytes = static_cast<const std::uint8_t*>(data);
    context.bitCount += count * 8;
    if (context.blockFill != 0) {
        const std::uint64_t take = std::min<std::uint64_t>(64 - context.blockFill, count);
        std::memcpy(context.block.data() + context.blockFill, bytes, take);
        context.blockFill += take;
        bytes += take;
        count -= take;
        if (context.blockFill < 64)
            return;
        compress(context.state, context.block.data(), 1);
        context.blockFill = 0;
    }
    // Whole blocks are compressed straight from the caller's data.
    const std::uint64_t wholeBlocks = count / 64;
    if (wholeBlocks > 0) {
        compress(context.state, bytes, wholeBlocks);
        bytes += wholeBlocks * 64;
        count -= wholeBlocks * 64;
    }
    if (count > 0)
        std::memcpy(context.block.data(), bytes, count);
    context.blockFill = count;
}

Sha256Digest finalWith(CompressFunction compress, Sha256Context& context)
{
    context.block[context.blockFill++] = 0x80;
    if (context.blockFill > 56) {
        std::memset(context.block.data() + context.blockFill, 0, 64 - context.blockFill);
        compress(context.state, context.block.data(), 1);
        context.blockFill = 0;
    }
    if (context.blockFill < 56)
        std::memset(context.block.data() + context.blockFill, 0, 56 - context.blockFill);
    for (int i = 0; i < 8; ++i)
        context.block[56 + i] = static_cast<std::uint8_t>(context.bitCount >> (56 - 8 * i));
    compress(context.state, context.block.data(), 1);
    context.blockFill = 0;

    Sha256Digest digest;
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<std::uint8_t>(context.state[i] >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(context.state[i] >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(context.state[i] >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(context.state[i]);
    }
    return digest;
}

// Chosen once; every later call only loads the pointer.
CompressFunction selectedCompress()
{
    static const CompressFunction compress = compressFunction(selectedForm());
    return compress;
}

} // namespace

Form selectedForm()
{
    static const Form form = formSupported(Form::ShaNi) ? Form::ShaNi : Form::Portable;
    return form;
}

const char* formName(Form form)
{
    return form == Form::ShaNi ? "SHA-NI" : "portable";
}

CompressFunction compressFunction(Form form)
{
    return form == Form::ShaNi ? compressShaNi : compressPortable;
}

void sha256Update(Form form, Sha256Context& context, const void* data, std::uint64_t count)
{
    updateWith(compressFunction(form), context, data, count);
}

Sha256Digest sha256Final(Form form, Sha256Context& context)
{
    return finalWith(compressFunction(form), context);
}

} // namespace sha256_internal

namespace {

constexpr std::array<std::uint32_t, 8> INITIAL_STATE = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

} // namespace

void sha256Init(Sha256Context& context)
{
    context.state = INITIAL_STATE;
    context.bitCount = 0;
    context.blockFill = 0;
}

void sha256Update(Sha256Context& context, const void* data, std::uint64_t count)
{
    sha256_internal::updateWith(sha256_internal::selectedCompress(), context, data, count);
}

Sha256Digest sha256Final(Sha256Context& context)
{
    return sha256_internal::finalWith(sha256_internal::selectedCompress(), context);
}

std::string digestToHex(const Sha256Digest& digest)
{
    constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (std::uint8_t byte : digest) {
        hex += HEX[byte >> 4];
        hex += HEX[byte & 0x0f];
    }
    return hex;
}

} // namespace gravik
