/*
 * Computes SHA-256 with one of four block compression functions chosen at run time. The plain
 * sha256Init, Update and Final use the form held in one process-wide atomic, picked on first use
 * and changeable through useForm; the sha256_internal overloads take a form explicitly. updateWith
 * and finalWith hold the buffering and padding every form shares: partial input waits in the
 * context's 64-byte block, whole blocks go straight to the compress function, and the last block
 * carries 0x80 and the big-endian bit count. A context needs sha256Init before its first update
 * and again before reuse after Final.
 */
#include "disc/sha256.h"

#include "disc/sha256_internal.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace gravik {

namespace sha256_internal {

namespace {

void updateWith(CompressFunction compress, Sha256Context& context, const void* data, std::uint64_t count)
{
    auto bytes = static_cast<const std::uint8_t*>(data);
    context.bitCount += count * 8;
    // Example: with 10 bytes buffered and 100 arriving, 54 fill the block and it is compressed; no
    // whole block follows, and the last 46 are buffered.
    if (context.blockFill != 0) {
        const std::uint64_t take = std::min<std::uint64_t>(64 - context.blockFill, count);
        std::memcpy(context.block.data() + context.blockFill, bytes, take);
        context.blockFill += take;
        bytes += take;
        count -= take;
        // Input too short to fill the block only stays buffered.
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
    // The marker always fits, since blockFill stays below 64 between calls.
    context.block[context.blockFill++] = 0x80;
    // With more than 56 bytes used, the 8-byte length no longer fits. Example: 60 bytes buffered
    // become 61, the block is zero-filled and compressed, and the length goes into a fresh block
    // of zeros.
    if (context.blockFill > 56) {
        std::memset(context.block.data() + context.blockFill, 0, 64 - context.blockFill);
        compress(context.state, context.block.data(), 1);
        context.blockFill = 0;
    }
    if (context.blockFill < 56)
        std::memset(context.block.data() + context.blockFill, 0, 56 - context.blockFill);
    // The length in bits, most significant byte first, fills bytes 56 to 63.
    for (int i = 0; i < 8; ++i)
        context.block[56 + i] = static_cast<std::uint8_t>(context.bitCount >> (56 - 8 * i));
    compress(context.state, context.block.data(), 1);
    context.blockFill = 0;

    Sha256Digest digest;
    // The eight state words are written big-endian to form the 32-byte digest.
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<std::uint8_t>(context.state[i] >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(context.state[i] >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(context.state[i] >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(context.state[i]);
    }
    return digest;
}

// The form whose name, in any case, is `name` ("sha-ni" and "shani" alike).
std::optional<Form> formNamed(std::string_view name)
{
    const struct {
        std::string_view name;
        Form form;
    } NAMES[] = {{"portable", Form::Portable}, {"ssse3", Form::Ssse3}, {"avx2", Form::Avx2},
                 {"sha-ni", Form::ShaNi}, {"shani", Form::ShaNi}};
    // Only `name` is lowered, because the table is already lower case. The two-range std::equal
    // also requires equal lengths.
    const auto sameName = [name](std::string_view lowerCase) {
        return std::equal(name.begin(), name.end(), lowerCase.begin(), lowerCase.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    };
    for (const auto& entry : NAMES)
        if (sameName(entry.name))
            return entry.form;
    return std::nullopt;
}

// The one place where the form is chosen: the fastest the processor can run, unless
// GRAVIK_SHA256_FORM names another one it can run, so that a whole run can be checked
// with each form. The variable can only choose among forms this processor has: an
// unknown or unsupported name is ignored.
Form startingForm()
{
    if (const char* named = std::getenv("GRAVIK_SHA256_FORM")) {
        const std::optional<Form> form = formNamed(named);
        if (form && formSupported(*form))
            return *form;
    }
    // Tried from SHA-NI down to SSSE3; portable runs on any processor.
    for (Form form : {Form::ShaNi, Form::Avx2, Form::Ssse3})
        if (formSupported(form))
            return form;
    return Form::Portable;
}

// Chosen at the first use; useForm may name another later. Relaxed is enough: a
// form is a whole choice, and every form leaves the same state behind.
std::atomic<Form>& currentForm()
{
    // A function-local static is initialized once, on the first call, so the environment variable
    // is read only then.
    static std::atomic<Form> form{startingForm()};
    return form;
}

CompressFunction selectedCompress()
{
    // Read at every call rather than kept in the context, so a useForm applies even to a hash
    // already under way.
    return compressFunction(currentForm().load(std::memory_order_relaxed));
}

} // namespace

bool formSupported(Form form)
{
    // The processor is asked once per form.
    static const bool ssse3 = processorHasSsse3();
    static const bool avx2 = processorHasAvx2();
    static const bool shaNi = processorHasShaNi();
    switch (form) {
    case Form::Portable:
        return true;
    case Form::Ssse3:
        return ssse3;
    case Form::Avx2:
        return avx2;
    case Form::ShaNi:
        return shaNi;
    }
    // Reached only with a value outside the enumerators.
    return false;
}

Form selectedForm()
{
    return currentForm().load(std::memory_order_relaxed);
}

bool useForm(Form form)
{
    // An unsupported form leaves the current choice as it was.
    if (!formSupported(form))
        return false;
    currentForm().store(form, std::memory_order_relaxed);
    return true;
}

const char* formName(Form form)
{
    switch (form) {
    case Form::Portable:
        return "portable";
    case Form::Ssse3:
        return "SSSE3";
    case Form::Avx2:
        return "AVX2";
    case Form::ShaNi:
        return "SHA-NI";
    }
    return "portable";
}

bool useFormNamed(std::string_view name, std::string& error)
{
    const std::optional<Form> form = formNamed(name);
    // Two failures get different messages: a name that matches no form, and a known form this
    // processor lacks.
    if (!form) {
        error = "no SHA-256 form is called \"" + std::string(name) + "\"";
        return false;
    }
    if (useForm(*form))
        return true;
    error = std::string("this processor lacks the ") + formName(*form) + " form";
    return false;
}

CompressFunction compressFunction(Form form)
{
    switch (form) {
    case Form::Portable:
        return compressPortable;
    case Form::Ssse3:
        return compressSsse3;
    case Form::Avx2:
        return compressAvx2;
    case Form::ShaNi:
        return compressShaNi;
    }
    return compressPortable;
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
    // Sets the standard initial state with nothing buffered and no bits counted.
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
    // Each byte becomes two lowercase hex digits, high nibble first, giving 64 characters.
    for (std::uint8_t byte : digest) {
        hex += HEX[byte >> 4];
        hex += HEX[byte & 0x0f];
    }
    return hex;
}

} // namespace gravik
