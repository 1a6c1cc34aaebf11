// Helpers for laying out 32-byte ABI words: unsigned integers big-endian and
// right-aligned, addresses after 12 zero bytes. Callers zero their buffers
// first, so only the significant bytes are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "primitives/address.hpp"
#include "primitives/uint.hpp"

namespace vantor::abi {

inline constexpr std::size_t kWord = 32;

// x rounded up to a multiple of 32; false when that overflows.
inline bool padToWord(std::size_t x, std::size_t& out) noexcept {
    if (x > SIZE_MAX - (kWord - 1)) return false;
    out = (x + kWord - 1) / kWord * kWord;
    return true;
}

inline void putUint(std::uint8_t* word, std::uint64_t v) noexcept {
    for (int i = 31; i >= 24; --i) {
        word[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

inline void putU256(std::uint8_t* word, const U256& v) noexcept { v.toBigEndian(word); }

inline void putAddress(std::uint8_t* word, const Address& a) noexcept { std::memcpy(word + 12, a.bytes.data(), 20); }

}  // namespace vantor::abi
