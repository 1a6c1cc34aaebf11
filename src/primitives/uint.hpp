// Fixed-width unsigned integers for the user-operation fields: 128-bit gas
// values (the compiler's unsigned __int128) and a small 256-bit type for the
// nonce and the pre-verification gas.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantor {

using U128 = unsigned __int128;

// 256-bit unsigned integer; limb[0] is the least significant 64 bits.
struct U256 {
    std::uint64_t limb[4] = {0, 0, 0, 0};

    static constexpr U256 fromU64(std::uint64_t v) noexcept { return U256{{v, 0, 0, 0}}; }
    static constexpr U256 fromU128(U128 v) noexcept {
        return U256{{static_cast<std::uint64_t>(v), static_cast<std::uint64_t>(v >> 64), 0, 0}};
    }
    static U256 fromBigEndian(const std::uint8_t bytes[32]) noexcept;
    void toBigEndian(std::uint8_t out[32]) const noexcept;

    constexpr bool isZero() const noexcept { return (limb[0] | limb[1] | limb[2] | limb[3]) == 0; }
    constexpr U128 low128() const noexcept { return (static_cast<U128>(limb[1]) << 64) | limb[0]; }
    friend constexpr bool operator==(const U256&, const U256&) = default;
};

// a + floor(a * pct / 100) in full width (for pct 20, the default gas
// buffer added to estimates), or with `roundUp` a + ceil(a * pct / 100) (a
// fee raised for a replacement). False when the sum does not fit the type.
bool addPercent(U128 a, std::uint32_t pct, U128& out, bool roundUp = false) noexcept;
bool addPercent(const U256& a, std::uint32_t pct, U256& out) noexcept;

// Big-endian byte forms of a 128-bit value (16 bytes) and a 64-bit value.
void u128ToBigEndian(U128 v, std::uint8_t out[16]) noexcept;
U128 u128FromBigEndian(const std::uint8_t in[16]) noexcept;

// Writes the value as lowercase hex digits without leading zeros ("0" for
// zero) into `out`, which must hold 64 characters; returns the digit count.
std::size_t u256HexDigits(const U256& v, char out[64]) noexcept;

}  // namespace vantor
