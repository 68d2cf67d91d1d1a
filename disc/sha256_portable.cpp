// The portable SHA-256 compression (FIPS 180-4, section 6.2.2), plain C++.
//
// The 64 rounds are written out with fixed indices, so that the compiler keeps the
// working variables in registers and the sixteen-word message window at fixed
// places: each round names the variables rotated by one instead of moving them,
// and each schedule word replaces the one sixteen places before it.
//
// The sigma functions are written as nested rotations (rotr(x ^ rotr(x ^ rotr(x, 9), 11), 2)
// is rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22)): the baseline x86-64 rotate overwrites its
// operand, so three rotations of one value cost three copies of it, the nested form one.
// That takes an eighth of the instructions away; the longer chain of one sigma is
// hidden by the other half of the round, which runs beside it.

#include "disc/sha256_internal.h"

namespace gravik::sha256_internal {

namespace {

inline std::uint32_t rotr(std::uint32_t x, unsigned n)
{
    return (x >> n) | (x << (32 - n));
}

inline std::uint32_t loadBigEndian(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

inline std::uint32_t bigSigma0(std::uint32_t x)
{
    return rotr(x ^ rotr(x ^ rotr(x, 9), 11), 2);
}

inline std::uint32_t bigSigma1(std::uint32_t x)
{
    return rotr(x ^ rotr(x ^ rotr(x, 14), 5), 6);
}

inline std::uint32_t smallSigma0(std::uint32_t x)
{
    return rotr(x ^ rotr(x, 11), 7) ^ (x >> 3);
}

inline std::uint32_t smallSigma1(std::uint32_t x)
{
    return rotr(x ^ rotr(x, 2), 17) ^ (x >> 10);
}

// One round on the variables as the caller names them; it writes only the new e
// (into d) and the new a (into h). Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)), and
// b ^ c of one round is a ^ b of the round before, so it is carried in `bc`.
inline void shaRound(std::uint32_t a, std::uint32_t b, std::uint32_t& d, std::uint32_t e, std::uint32_t f,
                     std::uint32_t g, std::uint32_t& h, std::uint32_t& bc, std::uint32_t k, std::uint32_t w)
{
    const std::uint32_t t1 = h + bigSigma1(e) + (g ^ (e & (f ^ g))) + k + w;
    const std::uint32_t ab = a ^ b;
    const std::uint32_t t2 = bigSigma0(a) + (b ^ (ab & bc));
    bc = ab;
    d += t1;
    h = t1 + t2;
}

// Schedule word t (t >= 16) from the window that holds words t - 16 to t - 1.
inline std::uint32_t nextWord(const std::uint32_t (&w)[16], int t)
{
    return w[t & 15] + smallSigma0(w[(t + 1) & 15]) + w[(t + 9) & 15] + smallSigma1(w[(t + 14) & 15]);
}

} // namespace

void compressPortable(std::array<std::uint32_t, 8>& state, const std::uint8_t* data, std::uint64_t blockCount)
{
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (; blockCount > 0; --blockCount, data += 64) {
        const std::uint32_t savedA = a, savedB = b, savedC = c, savedD = d;
        const std::uint32_t savedE = e, savedF = f, savedG = g, savedH = h;
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = loadBigEndian(data + 4 * i);
        std::uint32_t bc = b ^ c;

#define GRAVIK_SHA256_ROUND(t, A, B, C, D, E, F, G, H)                                                   \
    do {                                                                                                 \
        if ((t) >= 16)                                                                                   \
            w[(t) & 15] = nextWord(w, (t));                                                              \
        shaRound(A, B, D, E, F, G, H, bc, ROUND_CONSTANTS[(t)], w[(t) & 15]);                            \
    } while (false)
        GRAVIK_SHA256_ROUND(0, a, b, c, d, e, f, g, h);
        GRAVIK_SHA256_ROUND(1, h, a, b, c, d, e, f, g);
        GRAVIK_SHA256_ROUND(2, g, h, a, b, c, d, e, f);
        GRAVIK_SHA256_ROUND(3, f, g, h, a, b, c, d, e);
        GRAVIK_SHA256_ROUND(4, e, f, g, h, a, b, c, d);
        GRAVIK_SHA256_ROUND(5, d, e, f, g, h, a, b, c);
        GRAVIK_SHA256_ROUND(6, c, d, e, f, g, h, a, b);
        GRAVIK_SHA256_ROUND(7, b, c, d, e, f, g, h, a);
        GRAVIK_SHA256_ROUND(8, a, b, c, d, e, f, g, h);
        GRAVIK_SHA256_ROUND(9, h, a, b, c, d, e, f, g);
        GRAVIK_SHA256_ROUND(10, g, h, a, b, c, d, e, f);
        GRAVIK_SHA256_ROUND(11, f, g, h, a, b, c, d, e);
        GRAVIK_SHA256_ROUND(12, e, f, g, h, a, b, c, d);
        GRAVIK_SHA256_ROUND(13, d, e, f, g, h, a, b, c);
        GRAVIK_SHA256_ROUND(14, c, d, e, f, g, h, a, b);
        GRAVIK_SHA256_ROUND(15, b, c, d, e, f, g, h, a);
        GRAVIK_SHA256_ROUND(16, a, b, c, d, e, f, g, h);
        GRAVIK_SHA256_ROUND(17, h, a, b, c, d, e, f, g);
        GRAVIK_SHA256_ROUND(18, g, h, a, b, c, d, e, f);
        GRAVIK_SHA256_ROUND(19, f, g, h, a, b, c, d, e);
        GRAVIK_SHA256_ROUND(20, e, f, g, h, a, b, c, d);
        GRAVIK_SHA256_ROUND(21, d, e, f, g, h, a, b, c);
        GRAVIK_SHA256_ROUND(22, c, d, e, f, g, h, a, b);
        GRAVIK_SHA256_ROUND(23, b, c, d, e, f, g, h, a);
        GRAVIK_SHA256_ROUND(24, a, b, c, d, e, f, g, h);
        GRAVIK_SHA256_ROUND(25, h, a, b, c, d, e, f, g);
        GRAVIK_SHA256_ROUND(26, g, h, a, b, c, d, e, f);
        GRAVIK_SHA256_ROUND(27, f, g, h, a, b, c, d, e);
        GRAVIK_SHA256_ROUND(28, e, f, g, h, a, b, c, d);
        GRAVIK_SHA256_ROUND(29, d, e, f, g, h, a, b, c);
        GRAVIK_SHA256_ROUND(30, c, d, e, f, g, h, a, b);
        GRAVIK_SHA256_ROUND(31, b, c, d, e, f, g, h, a);
        GRAVIK_SHA256_ROUND(32, a, b, c, d, e, f, g, h);
        GRAVIK_SHA256_ROUND(33, h, a, b, c, d, e, f, g);
        GRAVIK_SHA256_ROUND(34, g, h, a, b, c, d, e, f);
        GRAVIK_SHA256_ROUND(35, f, g, h, a, b, c, d, e);
        GRAVIK_SHA256_ROUND(36, e, f, g, h, a, b, c, d);
        GRAVIK_SHA256_ROUND(37, d, e, f, g, h, a, b, c);
        GRAVIK_SHA256_ROUND(38, c, d, e, f, g, h, a, b);
        GRAVIK_SHA256_ROUND(39, b, c, d, e, f, g, h, a);
        GRAVIK_SHA256_ROUND(40, a, b, c, d, e, f, g, h);
        GRAVIK_SHA256_ROUND(41, h, a, b, c, d, e, f, g);
        GRAVIK_SHA256_ROUND(42, g, h, a, b, c, d, e, f);
        GRAVIK_SHA256_ROUND(43, f, g, h, a, b, c, d, e);
        GRAVIK_SHA256_ROUND(44, e, f, g, h, a, b, c, d);
        GRAVIK_SHA256_ROUND(45, d, e, f, g, h, a, b, c);
        GRAVIK_SHA256_ROUND(46, c, d, e, f, g, h, a, b);
        GRAVIK_SHA256_ROUND(47, b, c, d, e, f, g, h, a);
        GRAVIK_SHA256_ROUND(48, a, b, c, d, e, f, g, h);
        GRAVIK_SHA256_ROUND(49, h, a, b, c, d, e, f, g);
        GRAVIK_SHA256_ROUND(50, g, h, a, b, c, d, e, f);
        GRAVIK_SHA256_ROUND(51, f, g, h, a, b, c, d, e);
        GRAVIK_SHA256_ROUND(52, e, f, g, h, a, b, c, d);
        GRAVIK_SHA256_ROUND(53, d, e, f, g, h, a, b, c);
        GRAVIK_SHA256_ROUND(54, c, d, e, f, g, h, a, b);
        GRAVIK_SHA256_ROUND(55, b, c, d, e, f, g, h, a);
        GRAVIK_SHA256_ROUND(56, a, b, c, d, e, f, g, h);
        GRAVIK_SHA256_ROUND(57, h, a, b, c, d, e, f, g);
        GRAVIK_SHA256_ROUND(58, g, h, a, b, c, d, e, f);
        GRAVIK_SHA256_ROUND(59, f, g, h, a, b, c, d, e);
        GRAVIK_SHA256_ROUND(60, e, f, g, h, a, b, c, d);
        GRAVIK_SHA256_ROUND(61, d, e, f, g, h, a, b, c);
        GRAVIK_SHA256_ROUND(62, c, d, e, f, g, h, a, b);
        GRAVIK_SHA256_ROUND(63, b, c, d, e, f, g, h, a);
#undef GRAVIK_SHA256_ROUND

        a += savedA;
        b += savedB;
        c += savedC;
        d += savedD;
        e += savedE;
        f += savedF;
        g += savedG;
        h += savedH;
    }
    state = {a, b, c, d, e, f, g, h};
}

} // namespace gravik::sha256_internal
