// Keccak-256 in portable C++ (no assembly, no intrinsics); about as fast as
// a hand-written x86-64 permutation when built with -O2.
//
// What makes the permutation fast:
//  - Lane complementing. Six lanes (1, 2, 8, 12, 17, 20) are kept inverted
//    while the rounds run. Then each row of chi needs one NOT instead of
//    five: x ^ (~y & z) becomes x ^ (y | z), x ^ (~y | z), ... according to
//    which of x, y, z are held inverted, and the outputs come out inverted
//    exactly where the next round expects them. The state is inverted on
//    entry and restored on exit; XOR commutes with the inversion, so input
//    blocks are XORed in as they are.
//  - Every lane index is a constant (rounds and lane loops written out), so
//    the compiler treats the 25 lanes as scalars: some in registers, the
//    rest in fixed stack slots, never an array indexed at run time.
//  - Rounds go from lanes `a` into lanes `e` and back, four per loop step,
//    so no lane is copied between rounds and the compiler can schedule
//    across round boundaries.
//  - Whole blocks are absorbed inside the permutation's frame: the lanes stay
//    in locals from one block to the next, and the input is read as whole
//    8-byte little-endian lanes (memcpy, one load).
#include "crypto/keccak.hpp"

#include <bit>
#include <cstring>
#include <utility>

namespace vantor::crypto {

namespace {

using u64 = std::uint64_t;

#if defined(__GNUC__)
#define VANTOR_KECCAK_INLINE inline __attribute__((always_inline))
#else
#define VANTOR_KECCAK_INLINE inline
#endif

constexpr std::size_t kRate = Keccak256::kRate;
constexpr std::size_t kRateLanes = kRate / 8;

constexpr u64 kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

VANTOR_KECCAK_INLINE u64 loadLane(const std::uint8_t* p) noexcept {
    u64 v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}

VANTOR_KECCAK_INLINE void storeLane(std::uint8_t* p, u64 v) noexcept {
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    std::memcpy(p, &v, 8);
}

// Calls f(0), ..., f(N - 1) written out, so that every lane index is a
// constant and the lanes can live in registers rather than in an array.
template <std::size_t N, class F>
VANTOR_KECCAK_INLINE void unrolled(F&& f) noexcept {
    [&]<std::size_t... I>(std::index_sequence<I...>) { (f(I), ...); }(std::make_index_sequence<N>{});
}

// Inverts the lanes kept complemented during the rounds (an involution).
VANTOR_KECCAK_INLINE void complementLanes(u64 (&a)[25]) noexcept {
    a[1] = ~a[1];
    a[2] = ~a[2];
    a[8] = ~a[8];
    a[12] = ~a[12];
    a[17] = ~a[17];
    a[20] = ~a[20];
}

// One round from `a` into `e`, both in complemented form. Lane (x, y) is
// a[x + 5y]; rho-pi moves it to (y, 2x + 3y) rotated by its offset, so each
// output row gathers a diagonal of the input.
VANTOR_KECCAK_INLINE void round(const u64 (&a)[25], u64 (&e)[25], u64 rc) noexcept {
    u64 c[5];
    unrolled<5>([&](std::size_t x) { c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20]; });
    const u64 d0 = c[4] ^ std::rotl(c[1], 1);
    const u64 d1 = c[0] ^ std::rotl(c[2], 1);
    const u64 d2 = c[1] ^ std::rotl(c[3], 1);
    const u64 d3 = c[2] ^ std::rotl(c[4], 1);
    const u64 d4 = c[3] ^ std::rotl(c[0], 1);
    u64 b0, b1, b2, b3, b4;

    b0 = a[0] ^ d0;
    b1 = std::rotl(a[6] ^ d1, 44);
    b2 = std::rotl(a[12] ^ d2, 43);
    b3 = std::rotl(a[18] ^ d3, 21);
    b4 = std::rotl(a[24] ^ d4, 14);
    e[0] = b0 ^ (b1 | b2) ^ rc;
    e[1] = b1 ^ (~b2 | b3);
    e[2] = b2 ^ (b3 & b4);
    e[3] = b3 ^ (b4 | b0);
    e[4] = b4 ^ (b0 & b1);

    b0 = std::rotl(a[3] ^ d3, 28);
    b1 = std::rotl(a[9] ^ d4, 20);
    b2 = std::rotl(a[10] ^ d0, 3);
    b3 = std::rotl(a[16] ^ d1, 45);
    b4 = std::rotl(a[22] ^ d2, 61);
    e[5] = b0 ^ (b1 | b2);
    e[6] = b1 ^ (b2 & b3);
    e[7] = b2 ^ (b3 | ~b4);
    e[8] = b3 ^ (b4 | b0);
    e[9] = b4 ^ (b0 & b1);

    b0 = std::rotl(a[1] ^ d1, 1);
    b1 = std::rotl(a[7] ^ d2, 6);
    b2 = std::rotl(a[13] ^ d3, 25);
    b3 = std::rotl(a[19] ^ d4, 8);
    b4 = std::rotl(a[20] ^ d0, 18);
    e[10] = b0 ^ (b1 | b2);
    e[11] = b1 ^ (b2 & b3);
    e[12] = b2 ^ (~b3 & b4);
    e[13] = ~b3 ^ (b4 | b0);
    e[14] = b4 ^ (b0 & b1);

    b0 = std::rotl(a[4] ^ d4, 27);
    b1 = std::rotl(a[5] ^ d0, 36);
    b2 = std::rotl(a[11] ^ d1, 10);
    b3 = std::rotl(a[17] ^ d2, 15);
    b4 = std::rotl(a[23] ^ d3, 56);
    e[15] = b0 ^ (b1 & b2);
    e[16] = b1 ^ (b2 | b3);
    e[17] = b2 ^ (~b3 | b4);
    e[18] = ~b3 ^ (b4 & b0);
    e[19] = b4 ^ (b0 | b1);

    b0 = std::rotl(a[2] ^ d2, 62);
    b1 = std::rotl(a[8] ^ d3, 55);
    b2 = std::rotl(a[14] ^ d4, 39);
    b3 = std::rotl(a[15] ^ d0, 41);
    b4 = std::rotl(a[21] ^ d1, 2);
    e[20] = b0 ^ (~b1 & b2);
    e[21] = ~b1 ^ (b2 | b3);
    e[22] = b2 ^ (b3 & b4);
    e[23] = b3 ^ (b4 | b0);
    e[24] = b4 ^ (b0 & b1);
}

// The 24 rounds on lanes in complemented form.
VANTOR_KECCAK_INLINE void rounds(u64 (&a)[25]) noexcept {
    u64 e[25];
    for (int r = 0; r < 24; r += 4) {
        round(a, e, kRoundConstants[r]);
        round(e, a, kRoundConstants[r + 1]);
        round(a, e, kRoundConstants[r + 2]);
        round(e, a, kRoundConstants[r + 3]);
    }
}

// XORs `n` whole blocks from `in` into the state, permuting after each.
void absorbBlocks(u64 st[25], const std::uint8_t* in, std::size_t n) noexcept {
    u64 a[25];
    unrolled<25>([&](std::size_t i) { a[i] = st[i]; });
    complementLanes(a);
    for (; n > 0; --n, in += kRate) {
        unrolled<kRateLanes>([&](std::size_t i) { a[i] ^= loadLane(in + 8 * i); });
        rounds(a);
    }
    complementLanes(a);
    unrolled<25>([&](std::size_t i) { st[i] = a[i]; });
}

// XORs `n` bytes into the state from byte offset `at` (at + n <= kRate).
void absorbBytes(u64 st[25], std::size_t at, const std::uint8_t* p, std::size_t n) noexcept {
    while (n > 0 && at % 8 != 0) {
        st[at / 8] ^= u64{*p++} << (8 * (at % 8));
        ++at;
        --n;
    }
    for (; n >= 8; n -= 8, p += 8, at += 8) st[at / 8] ^= loadLane(p);
    for (std::size_t i = 0; i < n; ++i) st[at / 8] ^= u64{p[i]} << (8 * i);
}

}  // namespace

void keccakF1600(std::uint64_t st[25]) noexcept {
    u64 a[25];
    unrolled<25>([&](std::size_t i) { a[i] = st[i]; });
    complementLanes(a);
    rounds(a);
    complementLanes(a);
    unrolled<25>([&](std::size_t i) { st[i] = a[i]; });
}

void Keccak256::absorb(const void* data, std::size_t len) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (fill_ != 0) {
        const std::size_t take = len < kRate - fill_ ? len : kRate - fill_;
        absorbBytes(state_, fill_, p, take);
        fill_ += take;
        p += take;
        len -= take;
        if (fill_ < kRate) return;
        keccakF1600(state_);
        fill_ = 0;
    }
    if (len >= kRate) {
        const std::size_t blocks = len / kRate;
        absorbBlocks(state_, p, blocks);
        p += blocks * kRate;
        len -= blocks * kRate;
    }
    if (len > 0) {
        absorbBytes(state_, 0, p, len);
        fill_ = len;
    }
}

Digest Keccak256::finish() noexcept {
    state_[fill_ / 8] ^= u64{0x01} << (8 * (fill_ % 8));
    state_[kRateLanes - 1] ^= u64{0x80} << 56;
    keccakF1600(state_);
    Digest out;
    for (std::size_t i = 0; i < 4; ++i) storeLane(out.data() + 8 * i, state_[i]);
    return out;
}

Digest hash(const void* data, std::size_t len) noexcept {
    Keccak256 k;
    k.absorb(data, len);
    return k.finish();
}

}  // namespace vantor::crypto
