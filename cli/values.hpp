// Reading the command line's numbers and byte strings into the records the
// library takes, and writing its results back as text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantor_aa.hpp"

namespace cli {

// An unsigned integer in decimal or as "0x" hex, at most `max`.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t max = UINT64_MAX);

// A 256-bit value (e.g. wei) in decimal or as "0x" hex, big-endian; nothing
// when malformed or beyond 2^256 - 1.
std::optional<vantor_aa::bytes32> parseU256(std::string_view text);

// "0x" followed by exactly 2 * N hex digits (either case).
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parseFixedHex(std::string_view text);

// "0x" followed by an even number of hex digits (none for empty data).
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text);

// Hex digits into bytes; false on a non-hex character. out.size() * 2 digits.
bool decodeHex(std::string_view digits, std::span<std::uint8_t> out);

// "0x" and two lowercase digits per byte.
std::string toHex(std::span<const std::uint8_t> bytes);

// A big-endian unsigned value as a hex quantity ("0x0", "0x2a") and in decimal.
std::string toQuantity(std::span<const std::uint8_t> big_endian);
std::string toDecimal(std::span<const std::uint8_t> big_endian);

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parseFixedHex(std::string_view text) {
    if (!text.starts_with("0x") || text.size() != 2 + 2 * N) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    if (!decodeHex(text.substr(2), out)) return std::nullopt;
    return out;
}

}  // namespace cli
