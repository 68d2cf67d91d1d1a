// The SHA-256 compression with the x86 SHA extensions (SHA-NI).
//
// SHA256RNDS2 does two rounds on the state held as two vectors, ABEF and CDGH;
// SHA256MSG1 and SHA256MSG2 compute four schedule words at a time. Only this file
// uses these instructions, and only through functions marked with the target
// attribute, so the rest of the program is built for the baseline processor and
// the form is chosen at run time (formSupported).

#include "disc/sha256_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

#define GRAVIK_SHANI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace gravik::sha256_internal {

namespace {

// CPUID leaf 1, ECX; leaf 7 sub-leaf 0, EBX.
constexpr unsigned CPUID1_ECX_SSSE3 = 1u << 9;
constexpr unsigned CPUID1_ECX_SSE41 = 1u << 19;
constexpr unsigned CPUID7_EBX_SHA = 1u << 29;

} // namespace

bool processorHasShaNi()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    if ((ecx & CPUID1_ECX_SSSE3) == 0 || (ecx & CPUID1_ECX_SSE41) == 0)
        return false;
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & CPUID7_EBX_SHA) != 0;
}

namespace {

GRAVIK_SHANI_TARGET inline __m128i roundConstants(int group)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(ROUND_CONSTANTS.data() + 4 * group));
}

} // namespace

GRAVIK_SHANI_TARGET void compressShaNi(std::array<std::uint32_t, 8>& state, const std::uint8_t* data,
                                       std::uint64_t blockCount)
{
    // Turns each 32-bit word of a loaded block from big-endian into lane order.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    // From H0..H7 in memory to the ABEF and CDGH halves SHA256RNDS2 works on.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data()));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data() + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blockCount > 0; --blockCount, data += 64) {
        const __m128i savedAbef = abef;
        const __m128i savedCdgh = cdgh;
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), byteSwap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), byteSwap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), byteSwap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), byteSwap);
        __m128i kw;

        // Four rounds on the four schedule words in `cur`: SHA256RNDS2 takes the two
        // words in the low half of its third operand.
#define GRAVIK_SHANI_ROUNDS(group, cur)                                                                  \
    kw = _mm_add_epi32(cur, roundConstants(group));                                                     \
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, kw);                                                        \
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(kw, 0x0E))

        // The next four words from the sixteen before them: `next` already holds
        // SHA256MSG1 of its old value, to which W[t-7] and then the sigma-1 terms are added.
#define GRAVIK_SHANI_SCHEDULE(next, prev, cur)                                                           \
    next = _mm_sha256msg2_epu32(_mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4)), cur)

        GRAVIK_SHANI_ROUNDS(0, w0);
        GRAVIK_SHANI_ROUNDS(1, w1);
        w0 = _mm_sha256msg1_epu32(w0, w1);
        GRAVIK_SHANI_ROUNDS(2, w2);
        w1 = _mm_sha256msg1_epu32(w1, w2);
        GRAVIK_SHANI_ROUNDS(3, w3);
        GRAVIK_SHANI_SCHEDULE(w0, w2, w3);
        w2 = _mm_sha256msg1_epu32(w2, w3);
        GRAVIK_SHANI_ROUNDS(4, w0);
        GRAVIK_SHANI_SCHEDULE(w1, w3, w0);
        w3 = _mm_sha256msg1_epu32(w3, w0);
        GRAVIK_SHANI_ROUNDS(5, w1);
        GRAVIK_SHANI_SCHEDULE(w2, w0, w1);
        w0 = _mm_sha256msg1_epu32(w0, w1);
        GRAVIK_SHANI_ROUNDS(6, w2);
        GRAVIK_SHANI_SCHEDULE(w3, w1, w2);
        w1 = _mm_sha256msg1_epu32(w1, w2);
        GRAVIK_SHANI_ROUNDS(7, w3);
        GRAVIK_SHANI_SCHEDULE(w0, w2, w3);
        w2 = _mm_sha256msg1_epu32(w2, w3);
        GRAVIK_SHANI_ROUNDS(8, w0);
        GRAVIK_SHANI_SCHEDULE(w1, w3, w0);
        w3 = _mm_sha256msg1_epu32(w3, w0);
        GRAVIK_SHANI_ROUNDS(9, w1);
        GRAVIK_SHANI_SCHEDULE(w2, w0, w1);
        w0 = _mm_sha256msg1_epu32(w0, w1);
        GRAVIK_SHANI_ROUNDS(10, w2);
        GRAVIK_SHANI_SCHEDULE(w3, w1, w2);
        w1 = _mm_sha256msg1_epu32(w1, w2);
        GRAVIK_SHANI_ROUNDS(11, w3);
        GRAVIK_SHANI_SCHEDULE(w0, w2, w3);
        w2 = _mm_sha256msg1_epu32(w2, w3);
        GRAVIK_SHANI_ROUNDS(12, w0);
        GRAVIK_SHANI_SCHEDULE(w1, w3, w0);
        w3 = _mm_sha256msg1_epu32(w3, w0);
        GRAVIK_SHANI_ROUNDS(13, w1);
        GRAVIK_SHANI_SCHEDULE(w2, w0, w1);
        GRAVIK_SHANI_ROUNDS(14, w2);
        GRAVIK_SHANI_SCHEDULE(w3, w1, w2);
        GRAVIK_SHANI_ROUNDS(15, w3);
#undef GRAVIK_SHANI_SCHEDULE
#undef GRAVIK_SHANI_ROUNDS

        abef = _mm_add_epi32(abef, savedAbef);
        cdgh = _mm_add_epi32(cdgh, savedCdgh);
    }

    // Back from ABEF and CDGH to H0..H7.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), hgfe);
}

} // namespace gravik::sha256_internal

#else

namespace gravik::sha256_internal {

bool processorHasShaNi()
{
    return false;
}

// Never selected on other processors; present so that every build links.
void compressShaNi(std::array<std::uint32_t, 8>& state, const std::uint8_t* data, std::uint64_t blockCount)
{
    compressPortable(state, data, blockCount);
}

} // namespace gravik::sha256_internal

#endif
