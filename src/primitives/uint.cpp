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
