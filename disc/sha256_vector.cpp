// The SHA-256 compression for x86-64 processors without the SHA extensions: the
// message schedule is computed four words at a time in vector registers, the 64
// rounds stay scalar.
//
// The schedule needs W[t-2] and W[t-1] for sigma1, so four new words come in two
// halves: the first two from the previous vector, the other two from those first
// two. Each vector of schedule words gets its round constants added and is stored,
// and the rounds read W[t] + K[t] from there, four groups behind the schedule, so the
// vector work fills the slots the scalar round chain leaves free.
//
// The AVX2 form runs two blocks side by side, one in each 128-bit half of the 256-bit
// registers, in sha256_avx2.cpp. A single block left over, and the whole of the SSSE3
// form, use the same steps on 128-bit registers here. Rounds without schedule work
// beside them load the next block's first words, so that those are stored long before
// the next rounds read them.
//
// Only these two files use these instructions, and here only in functions marked with
// the target attribute; formSupported says which of them the processor has.

#include "disc/sha256_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

#if defined(__x86_64__)
// In sha256_rounds_x86.cpp: compress 2 * pairs blocks (pairs at least 1), or the
// blocks (at least one), into the state.
extern "C" void gravik_sha256_avx2_pairs(std::uint32_t* state, const std::uint8_t* data, std::uint64_t pairs);
extern "C" void gravik_sha256_ssse3_blocks(std::uint32_t* state, const std::uint8_t* data, std::uint64_t blocks);
#endif

#define GRAVIK_SSSE3_TARGET __attribute__((target("ssse3")))
#define GRAVIK_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2")))
// The rounds and block steps always go into the forms' loops: so the state stays in
// registers, and the rounds are built for the form's target (rorx with BMI2), at -O2 too.
#define GRAVIK_ALWAYS_INLINE __attribute__((always_inline))

namespace gravik::sha256_internal {

namespace {

// CPUID leaf 1, ECX; leaf 7 sub-leaf 0, EBX.
constexpr unsigned CPUID1_ECX_SSSE3 = 1u << 9;
constexpr unsigned CPUID1_ECX_OSXSAVE = 1u << 27;
constexpr unsigned CPUID1_ECX_AVX = 1u << 28;
constexpr unsigned CPUID7_EBX_BMI1 = 1u << 3;
constexpr unsigned CPUID7_EBX_AVX2 = 1u << 5;
constexpr unsigned CPUID7_EBX_BMI2 = 1u << 8;
// XCR0: the system saves the SSE and the upper AVX halves of the registers.
constexpr unsigned XCR0_SSE_AND_AVX = 0x6;

// ---- Scalar rounds ----------------------------------------------------------------

inline std::uint32_t rotr(std::uint32_t x, unsigned n)
{
    return (x >> n) | (x << (32 - n));
}

// Keeps a value as computed: the compiler may not fold the sum it came from into
// the sums that use it, so the order of additions below stays as written.
GRAVIK_ALWAYS_INLINE inline std::uint32_t kept(std::uint32_t x)
{
    __asm__("" : "+r"(x));
    return x;
}

// Two ways to order one round's additions. Compact is fewest instructions; it suits
// the SSSE3 form, whose rotations each take a copy and a shift pair. ShortChains adds
// everything that does not depend on the newest e and a first, so that each new e and
// a is only two or three additions after its inputs; with rorx (AVX2's BMI2) the
// extra instructions fit in free slots and the chain is what counts.
enum class RoundShape { Compact, ShortChains };

// One round on the variables as the caller names them; `wk` is W[t] + K[t]. It writes
// only the new e (into d) and the new a (into h). Ch(e, f, g) is (e & f) + (~e & g),
// whose two parts never share a bit, so it joins the sum as two independent terms.
// Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)), and b ^ c of one round is a ^ b of the
// round before, carried in `bc`. Maj is also (b & c) + (a & (b ^ c)), whose first
// part does not wait for the new a.
template <RoundShape shape>
GRAVIK_ALWAYS_INLINE inline void shaRound(std::uint32_t a, std::uint32_t b, std::uint32_t& d, std::uint32_t e,
                                          std::uint32_t f, std::uint32_t g, std::uint32_t& h, std::uint32_t& bc,
                                          std::uint32_t wk)
{
    if constexpr (shape == RoundShape::Compact) {
        const std::uint32_t t1 = h + wk + (~e & g) + (e & f) + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25));
        const std::uint32_t ab = a ^ b;
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + (b ^ (ab & bc));
        bc = ab;
        d += t1;
        h = t1 + t2;
    } else {
        const std::uint32_t hk = h + wk;
        const std::uint32_t dhk = kept(d + hk);
        const std::uint32_t ch = (~e & g) ^ (e & f);
        const std::uint32_t sigma1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const std::uint32_t t1 = kept(kept(hk + ch) + sigma1);
        d = kept(dhk + ch) + sigma1;
        const std::uint32_t bXorC = bc;
        const std::uint32_t bAndC = kept(b & ~bXorC);
        bc = a ^ b;
        h = kept(kept(t1 + bAndC) + (a & bXorC)) + (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22));
    }
}

struct Working {
    std::uint32_t a, b, c, d, e, f, g, h;
};

// Four rounds from four stored W + K words. The variables' names turn by one each
// round, so by four after a group: groups alternate between the two namings.
template <RoundShape shape>
GRAVIK_ALWAYS_INLINE inline void evenGroup(Working& s, std::uint32_t& bc, const std::uint32_t* wk)
{
    shaRound<shape>(s.a, s.b, s.d, s.e, s.f, s.g, s.h, bc, wk[0]);
    shaRound<shape>(s.h, s.a, s.c, s.d, s.e, s.f, s.g, bc, wk[1]);
    shaRound<shape>(s.g, s.h, s.b, s.c, s.d, s.e, s.f, bc, wk[2]);
    shaRound<shape>(s.f, s.g, s.a, s.b, s.c, s.d, s.e, bc, wk[3]);
}

template <RoundShape shape>
GRAVIK_ALWAYS_INLINE inline void oddGroup(Working& s, std::uint32_t& bc, const std::uint32_t* wk)
{
    shaRound<shape>(s.e, s.f, s.h, s.a, s.b, s.c, s.d, bc, wk[0]);
    shaRound<shape>(s.d, s.e, s.g, s.h, s.a, s.b, s.c, bc, wk[1]);
    shaRound<shape>(s.c, s.d, s.f, s.g, s.h, s.a, s.b, bc, wk[2]);
    shaRound<shape>(s.b, s.c, s.e, s.f, s.g, s.h, s.a, bc, wk[3]);
}

GRAVIK_ALWAYS_INLINE inline void addState(Working& s, const Working& saved)
{
    s.a += saved.a;
    s.b += saved.b;
    s.c += saved.c;
    s.d += saved.d;
    s.e += saved.e;
    s.f += saved.f;
    s.g += saved.g;
    s.h += saved.h;
}

// ---- The schedule on 128-bit registers (one block) --------------------------------

GRAVIK_SSSE3_TARGET inline __m128i byteSwap128()
{
    return _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
}

GRAVIK_SSSE3_TARGET inline __m128i constants128(int group)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(ROUND_CONSTANTS.data() + 4 * group));
}

// sigma0(x) = rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3), with shifts, as SSE has no rotate.
GRAVIK_SSSE3_TARGET inline __m128i sigma0(__m128i x)
{
    const __m128i right = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(x, 7), _mm_srli_epi32(x, 18)), _mm_srli_epi32(x, 3));
    return _mm_xor_si128(right, _mm_xor_si128(_mm_slli_epi32(x, 25), _mm_slli_epi32(x, 14)));
}

// sigma1 of the two words in the even lanes of x (each also in the odd lane above it):
// a 64-bit shift of a word beside its copy is a rotation of it.
GRAVIK_SSSE3_TARGET inline __m128i sigma1Doubled(__m128i x)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(x, 17), _mm_srli_epi64(x, 19)), _mm_srli_epi32(x, 10));
}

// W[t..t+3] from w0 = W[t-16..t-13], w1 = W[t-12..t-9], w2 = W[t-8..t-5], w3 = W[t-4..t-1].
GRAVIK_SSSE3_TARGET inline __m128i nextWords(__m128i w0, __m128i w1, __m128i w2, __m128i w3)
{
    // Lanes 0 and 2 of a sigma1Doubled result to lanes 0 and 1, or to 2 and 3; zeros elsewhere.
    const __m128i toLow = _mm_set_epi64x(-1, 0x0b0a090803020100LL);
    const __m128i toHigh = _mm_set_epi64x(0x0b0a090803020100LL, -1);
    const __m128i next =
        _mm_add_epi32(_mm_add_epi32(w0, sigma0(_mm_alignr_epi8(w1, w0, 4))), _mm_alignr_epi8(w3, w2, 4));
    // W[t] and W[t+1] take sigma1 of W[t-2] and W[t-1]; W[t+2] and W[t+3] that of W[t] and W[t+1].
    const __m128i low = _mm_add_epi32(next, _mm_shuffle_epi8(sigma1Doubled(_mm_shuffle_epi32(w3, 0xFA)), toLow));
    return _mm_add_epi32(low, _mm_shuffle_epi8(sigma1Doubled(_mm_shuffle_epi32(low, 0x50)), toHigh));
}

GRAVIK_SSSE3_TARGET inline void storeWithConstants128(std::uint32_t* wk, __m128i words, int group)
{
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * group), _mm_add_epi32(words, constants128(group)));
}

// The first sixteen words of the block at `data`: into `w`, and with their constants into wk.
GRAVIK_SSSE3_TARGET GRAVIK_ALWAYS_INLINE inline void startOneBlock(const std::uint8_t* data, std::uint32_t* wk,
                                                                   __m128i (&w)[4])
{
    for (int i = 0; i < 4; ++i) {
        w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap128());
        storeWithConstants128(wk, w[i], i);
    }
}

// The 64 rounds of the block startOneBlock began, the rounds of each group while the
// schedule is four groups ahead. The last four groups have no schedule work beside
// them; they start the `next` block, if any, so that its first rounds do not wait
// for the stores of their words.
template <RoundShape shape>
GRAVIK_SSSE3_TARGET GRAVIK_ALWAYS_INLINE inline void roundsOfOneBlock(Working& s, std::uint32_t* wk,
                                                                      __m128i (&w)[4], const std::uint8_t* next)
{
    __m128i w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
    const Working saved = s;
    std::uint32_t bc = s.b ^ s.c;
    for (int group = 0; group < 12; group += 4) {
        w0 = nextWords(w0, w1, w2, w3);
        storeWithConstants128(wk, w0, group + 4);
        evenGroup<shape>(s, bc, wk + 4 * group);
        w1 = nextWords(w1, w2, w3, w0);
        storeWithConstants128(wk, w1, group + 5);
        oddGroup<shape>(s, bc, wk + 4 * (group + 1));
        w2 = nextWords(w2, w3, w0, w1);
        storeWithConstants128(wk, w2, group + 6);
        evenGroup<shape>(s, bc, wk + 4 * (group + 2));
        w3 = nextWords(w3, w0, w1, w2);
        storeWithConstants128(wk, w3, group + 7);
        oddGroup<shape>(s, bc, wk + 4 * (group + 3));
    }
    if (next != nullptr)
        startOneBlock(next, wk, w);
    for (int group = 12; group < 16; group += 2) {
        evenGroup<shape>(s, bc, wk + 4 * group);
        oddGroup<shape>(s, bc, wk + 4 * (group + 1));
    }
    addState(s, saved);
}

// ---- Processor checks -------------------------------------------------------------

std::uint64_t enabledRegisterState()
{
    unsigned eax = 0, edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (std::uint64_t(edx) << 32) | eax;
}

} // namespace

bool processorHasSsse3()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & CPUID1_ECX_SSSE3) != 0;
}

bool processorHasAvx2()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    // The processor has AVX and the system keeps the 256-bit registers across switches.
    if ((ecx & CPUID1_ECX_AVX) == 0 || (ecx & CPUID1_ECX_OSXSAVE) == 0)
        return false;
    if ((enabledRegisterState() & XCR0_SSE_AND_AVX) != XCR0_SSE_AND_AVX)
        return false;
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    constexpr unsigned NEEDED = CPUID7_EBX_AVX2 | CPUID7_EBX_BMI1 | CPUID7_EBX_BMI2;
    return (ebx & NEEDED) == NEEDED;
}

GRAVIK_SSSE3_TARGET void compressSsse3(std::array<std::uint32_t, 8>& state, const std::uint8_t* data,
                                       std::uint64_t blockCount)
{
#if defined(__x86_64__)
    if (blockCount > 0)
        gravik_sha256_ssse3_blocks(state.data(), data, blockCount);
#else
    Working s{state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7]};
    alignas(16) std::uint32_t wk[64];
    __m128i w[4];
    if (blockCount > 0)
        startOneBlock(data, wk, w);
    for (; blockCount > 0; --blockCount, data += 64)
        roundsOfOneBlock<RoundShape::Compact>(s, wk, w, blockCount > 1 ? data + 64 : nullptr);
    state = {s.a, s.b, s.c, s.d, s.e, s.f, s.g, s.h};
#endif
}

GRAVIK_AVX2_TARGET void compressAvx2(std::array<std::uint32_t, 8>& state, const std::uint8_t* data,
                                     std::uint64_t blockCount)
{
#if defined(__x86_64__)
    if (blockCount >= 2) {
        gravik_sha256_avx2_pairs(state.data(), data, blockCount / 2);
        data += blockCount / 2 * 128;
        blockCount %= 2;
    }
#endif
    Working s{state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7]};
    alignas(16) std::uint32_t wk[64];
    __m128i w[4];
    if (blockCount > 0)
        startOneBlock(data, wk, w);
    for (; blockCount > 0; --blockCount, data += 64)
        roundsOfOneBlock<RoundShape::ShortChains>(s, wk, w, blockCount > 1 ? data + 64 : nullptr);
    state = {s.a, s.b, s.c, s.d, s.e, s.f, s.g, s.h};
}

} // namespace gravik::sha256_internal

#else

namespace gravik::sha256_internal {

bool processorHasSsse3()
{
    return false;
}

bool processorHasAvx2()
{
    return false;
}

// Never selected on other processors; present so that every build links.
void compressSsse3(std::array<std::uint32_t, 8>& state, const std::uint8_t* data, std::uint64_t blockCount)
{
    compressPortable(state, data, blockCount);
}

void compressAvx2(std::array<std::uint32_t, 8>& state, const std::uint8_t* data, std::uint64_t blockCount)
{
    compressPortable(state, data, blockCount);
}

} // namespace gravik::sha256_internal

#endif
