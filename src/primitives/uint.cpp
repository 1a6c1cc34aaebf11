#include "primitives/uint.hpp"

#include <initializer_list>

namespace vantor {

U256 U256::fromBigEndian(const std::uint8_t bytes[32]) noexcept {
    U256 r;
    for (int i = 0; i < 32; ++i) {
        const int limb = 3 - i / 8;
        r.limb[limb] = (r.limb[limb] << 8) | bytes[i];
    }
    return r;
}

void U256::toBigEndian(std::uint8_t out[32]) const noexcept {
    for (int i = 0; i < 32; ++i) {
        const int limb = 3 - i / 8;
        const int shift = 8 * (7 - i % 8);
        out[i] = static_cast<std::uint8_t>(this->limb[limb] >> shift);
    }
}

bool addOneFifth(U128 a, U128& out) noexcept { return !__builtin_add_overflow(a, a / 5, &out); }

bool addOneFifth(const U256& a, U256& out) noexcept {
    // Long division by 5, most significant limb first.
    U256 fifth;
    U128 rem = 0;
    for (int i = 3; i >= 0; --i) {
        const U128 cur = (rem << 64) | a.limb[i];
        fifth.limb[i] = static_cast<std::uint64_t>(cur / 5);
        rem = cur % 5;
    }
    std::uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
        const U128 sum = static_cast<U128>(a.limb[i]) + fifth.limb[i] + carry;
        out.limb[i] = static_cast<std::uint64_t>(sum);
        carry = static_cast<std::uint64_t>(sum >> 64);
    }
    return carry == 0;
}

void u128ToBigEndian(U128 v, std::uint8_t out[16]) noexcept {
    for (int i = 15; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

U128 u128FromBigEndian(const std::uint8_t in[16]) noexcept {
    U128 v = 0;
    for (int i = 0; i < 16; ++i) v = (v << 8) | in[i];
    return v;
}

std::size_t u256HexDigits(const U256& v, char out[64]) noexcept {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::uint8_t be[32];
    v.toBigEndian(be);
    std::size_t n = 0;
    bool started = false;
    for (std::uint8_t b : be) {
        for (int shift : {4, 0}) {
            const unsigned nibble = (b >> shift) & 0xf;
            if (!started && nibble == 0) continue;
            started = true;
            out[n++] = kDigits[nibble];
        }
    }
    if (n == 0) out[n++] = '0';
    return n;
}

}  // namespace vantor
