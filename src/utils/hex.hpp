// Hex text <-> bytes. Input accepts an optional "0x"/"0X" prefix and either
// case; output is "0x" followed by two lowercase digits per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "utils/alloc.hpp"
#include "utils/failure.hpp"

namespace vantor::hex {

// Value of a hex digit, or -1.
inline int digitValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether `text` starts with "0x" or "0X".
inline bool hasPrefix(std::string_view text) noexcept {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// `text` without a leading "0x"/"0X" (only when at least two characters long).
std::string_view stripPrefix(std::string_view text) noexcept;

// Decodes hex text into bytes from `a`. An odd digit count reads the first
// digit alone as the low nibble of byte 0. Empty input (or a bare prefix)
// gives an empty result that owns nothing.
[[nodiscard]] Result<std::span<std::uint8_t>> hexToBytes(Allocator a, std::string_view text) noexcept;

// "0x" and 2n lowercase digits, in a block of exactly 2n + 2 bytes from `a`.
[[nodiscard]] Result<std::string_view> bytesToHex(Allocator a, std::span<const std::uint8_t> bytes) noexcept;

// Number of bytes `text` decodes to (an odd digit count rounds up).
std::size_t decodedLength(std::string_view text) noexcept;

// Decodes `text` into `out`, which holds decodedLength(text) bytes; false on a
// non-hex character (`out` is then partly written).
bool decodeInto(std::string_view text, std::uint8_t* out) noexcept;

// Writes the 2n lowercase digits of `bytes` (no prefix) to `out`.
void writeDigits(std::span<const std::uint8_t> bytes, char* out) noexcept;

}  // namespace vantor::hex
