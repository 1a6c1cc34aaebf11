#include "primitives/uint.hpp"

#include <bit>
#include <cstring>

namespace vantor {

namespace {

// A 64-bit word from / to 8 bytes, most significant first.
std::uint64_t loadBigEndian64(const std::uint8_t* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    return v;
}

void storeBigEndian64(std::uint64_t v, std::uint8_t* p) noexcept {
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    std::memcpy(p, &v, 8);
}

}  // namespace

U256 U256::fromBigEndian(const std::uint8_t bytes[32]) noexcept {
    U256 r;
    for (int i = 0; i < 4; ++i) r.limb[3 - i] = loadBigEndian64(bytes + 8 * i);
    return r;
}

void U256::toBigEndian(std::uint8_t out[32]) const noexcept {
    for (int i = 0; i < 4; ++i) storeBigEndian64(limb[3 - i], out + 8 * i);
}

bool addPercent(U128 a, std::uint32_t pct, U128& out, bool roundUp) noexcept {
    // a + floor(a * pct / 100) without forming a * pct: a = 100q + r.
    const U128 q = a / 100;
    const U128 part = ((a % 100) * pct + (roundUp ? 99 : 0)) / 100;
    U128 extra;
    if (__builtin_mul_overflow(q, static_cast<U128>(pct), &extra)) return false;
    if (__builtin_add_overflow(extra, part, &extra)) return false;
    return !__builtin_add_overflow(a, extra, &out);
}

bool addPercent(const U256& a, std::uint32_t pct, U256& out) noexcept {
    // q = a / 100 and r = a % 100, most significant limb first.
    U256 q;
    U128 rem = 0;
    for (int i = 3; i >= 0; --i) {
        const U128 cur = (rem << 64) | a.limb[i];
        q.limb[i] = static_cast<std::uint64_t>(cur / 100);
        rem = cur % 100;
    }
    // extra = q * pct + floor(r * pct / 100), then a + extra; a carry out of
    // the top limb means the value does not fit.
    U256 extra;
    U128 carry = rem * pct / 100;
    for (int i = 0; i < 4; ++i) {
        const U128 cur = static_cast<U128>(q.limb[i]) * pct + carry;
        extra.limb[i] = static_cast<std::uint64_t>(cur);
        carry = cur >> 64;
    }
    if (carry != 0) return false;
    for (int i = 0; i < 4; ++i) {
        const U128 sum = static_cast<U128>(a.limb[i]) + extra.limb[i] + carry;
        out.limb[i] = static_cast<std::uint64_t>(sum);
        carry = sum >> 64;
    }
    return carry == 0;
}

void u128ToBigEndian(U128 v, std::uint8_t out[16]) noexcept {
    storeBigEndian64(static_cast<std::uint64_t>(v >> 64), out);
    storeBigEndian64(static_cast<std::uint64_t>(v), out + 8);
}

U128 u128FromBigEndian(const std::uint8_t in[16]) noexcept {
    return (static_cast<U128>(loadBigEndian64(in)) << 64) | loadBigEndian64(in + 8);
}

std::size_t u256HexDigits(const U256& v, char out[64]) noexcept {
    static constexpr char kDigits[] = "0123456789abcdef";
    int top = 3;
    while (top > 0 && v.limb[top] == 0) --top;
    // The top limb without its leading zero digits (one digit for zero), then
    // sixteen digits for each limb below it.
    const std::uint64_t high = v.limb[top];
    const int high_digits = high == 0 ? 1 : (67 - std::countl_zero(high)) / 4;
    std::size_t n = 0;
    for (int d = high_digits - 1; d >= 0; --d) out[n++] = kDigits[(high >> (4 * d)) & 0xf];
    for (int limb = top - 1; limb >= 0; --limb) {
        for (int d = 15; d >= 0; --d) out[n++] = kDigits[(v.limb[limb] >> (4 * d)) & 0xf];
    }
    return n;
}

}  // namespace vantor
