/*
 * Converts between command-line text and big-endian byte numbers or raw bytes. Number parsing
 * builds the value digit by digit in a fixed-width buffer, so the buffer's width sets the overflow
 * limit; a caller's smaller maximum is checked afterwards. Parsers report bad input through an
 * empty optional or false, and the formatters accept input of any length.
 */
#include "values.hpp"

#include <algorithm>

namespace cli {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// value = value * base + digit over a big-endian number; false on overflow.
bool mulAdd(std::span<std::uint8_t> value, unsigned base, unsigned digit) {
    unsigned carry = digit;
    // Runs from the least significant byte up, so each carry enters the next higher byte: 25 * 10
    // + 6 = 256 leaves 0 here and carries 1. A carry left after the top byte means the value no
    // longer fits.
    for (std::size_t i = value.size(); i-- > 0;) {
        const unsigned v = value[i] * base + carry;
        value[i] = static_cast<std::uint8_t>(v & 0xff);
        carry = v >> 8;
    }
    return carry == 0;
}

// Digits in base 10, or base 16 after "0x", into a big-endian number.
bool parseNumber(std::string_view text, std::span<std::uint8_t> out) {
    unsigned base = 10;
    if (text.starts_with("0x")) {
        base = 16;
        text.remove_prefix(2);
    }
    // Rejects both an empty text and a bare "0x".
    if (text.empty()) return false;
    std::fill(out.begin(), out.end(), 0);
    for (const char c : text) {
        const int d = base == 16 ? hexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        // Overflow depends on the value, not the digit count, so leading zeros are accepted at any
        // length.
        if (d < 0 || !mulAdd(out, base, static_cast<unsigned>(d))) return false;
    }
    return true;
}

}  // namespace

std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t max) {
    std::array<std::uint8_t, 8> bytes{};
    if (!parseNumber(text, bytes)) return std::nullopt;
    std::uint64_t v = 0;
    for (const std::uint8_t b : bytes) v = (v << 8) | b;
    if (v > max) return std::nullopt;
    return v;
}

std::optional<vantor_aa::bytes32> parseU256(std::string_view text) {
    vantor_aa::bytes32 out{};
    if (!parseNumber(text, out)) return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text) {
    // An even total length means whole bytes, since the prefix is two characters; "0x" alone
    // yields an empty vector.
    if (!text.starts_with("0x") || text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out((text.size() - 2) / 2);
    if (!decodeHex(text.substr(2), out)) return std::nullopt;
    return out;
}

// Needs exactly two digits per output byte, without a prefix. On a bad digit, the bytes before it
// have already been written.
bool decodeHex(std::string_view digits, std::span<std::uint8_t> out) {
    if (digits.size() != out.size() * 2) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hexDigit(digits[2 * i]);
        const int lo = hexDigit(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "0x";
    out.reserve(2 + 2 * bytes.size());
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xf];
    }
    return out;
}

std::string toQuantity(std::span<const std::uint8_t> big_endian) {
    const std::string hex = toHex(big_endian);
    // The search starts at 2 to skip the prefix's own zero: "0x0a" becomes "0xa".
    const auto first = hex.find_first_not_of('0', 2);
    return first == std::string::npos ? "0x0" : "0x" + hex.substr(first);
}

std::string toDecimal(std::span<const std::uint8_t> big_endian) {
    std::vector<std::uint8_t> n(big_endian.begin(), big_endian.end());
    std::string digits;
    // Repeated division by 10, most significant byte first.
    while (std::any_of(n.begin(), n.end(), [](std::uint8_t b) { return b != 0; })) {
        unsigned rem = 0;
        for (std::uint8_t& b : n) {
            const unsigned cur = rem << 8 | b;
            // The quotient fits a byte because rem is at most 9: (9 * 256 + 255) / 10 = 255.
            b = static_cast<std::uint8_t>(cur / 10);
            rem = cur % 10;
        }
        digits += static_cast<char>('0' + rem);
    }
    if (digits.empty()) return "0";
    // Remainders come out lowest digit first: 256 collects "652", reversed here.
    return {digits.rbegin(), digits.rend()};
}

}  // namespace cli
