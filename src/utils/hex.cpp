/*
 * Converts between bytes and hex text. Decoding treats the 0x prefix as optional and sizes the
 * output with decodedLength before decodeInto fills it. Encoding goes through writeDigits, which
 * takes four bytes at a time on little-endian machines and uses a lookup table for the rest. The
 * Allocator versions return blocks that the caller must free through the same allocator.
 */
#include "utils/hex.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace vantor::hex {

std::string_view stripPrefix(std::string_view text) noexcept {
    if (hasPrefix(text)) text.remove_prefix(2);
    return text;
}

std::size_t decodedLength(std::string_view text) noexcept {
    const std::size_t d = stripPrefix(text).size();
    // An odd digit count rounds up: "0xabc" has three digits and needs 2 bytes.
    return d / 2 + d % 2;
}

bool decodeInto(std::string_view text, std::uint8_t* out) noexcept {
    const std::string_view digits = stripPrefix(text);
    std::size_t pos = 0;
    // An odd first digit becomes a byte of its own, so "abc" decodes to 0a bc, and an even number
    // of digits is left for the loop.
    if (digits.size() % 2 == 1) {
        const int v = digitValue(digits[0]);
        if (v < 0) return false;
        *out++ = static_cast<std::uint8_t>(v);
        pos = 1;
    }
    for (; pos < digits.size(); pos += 2) {
        const int hi = digitValue(digits[pos]);
        const int lo = digitValue(digits[pos + 1]);
        // Bytes written before a bad digit stay in the output, so its contents must not be used
        // after a false result.
        if (hi < 0 || lo < 0) return false;
        *out++ = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

Result<std::span<std::uint8_t>> hexToBytes(Allocator a, std::string_view text) noexcept {
    const std::size_t n = decodedLength(text);
    if (n == 0) return std::span<std::uint8_t>{};
    auto* out = static_cast<std::uint8_t*>(a.alloc(n, 1));
    if (out == nullptr) return fail(Failure::OutOfMemory);
    if (!decodeInto(text, out)) {
        a.free(out, n);
        return fail(Failure::InvalidHexCharacter);
    }
    return std::span<std::uint8_t>(out, n);
}

namespace {

// The two lowercase digits of every byte value.
constexpr auto kPairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> t{};
    for (int b = 0; b < 256; ++b) {
        t[2 * b] = digits[b >> 4];
        t[2 * b + 1] = digits[b & 15];
    }
    return t;
}();

// The 8 digits of 4 bytes at once, in the lanes of one 64-bit word: each byte
// moves to its own pair of lanes, each nibble to its own lane, and each lane
// becomes '0' + n, plus 39 more ('a' - '0' - 10) where n >= 10.
void writeFourBytes(const std::uint8_t* in, char* out) noexcept {
    std::uint32_t four;
    std::memcpy(&four, in, 4);
    std::uint64_t x = four;
    x = (x | x << 16) & 0x0000ffff0000ffffULL;
    x = (x | x << 8) & 0x00ff00ff00ff00ffULL;
    // The high nibble goes to the lower lane because its digit comes first in memory. Byte 0x2f
    // sits in its pair as 0x002f and becomes 0x0f02.
    x = ((x >> 4) & 0x000f000f000f000fULL) | ((x & 0x000f000f000f000fULL) << 8);
    // Adding 6 carries into bit 4 only from 10 up: 15 + 6 = 21 gives 1, 2 + 6 = 8 gives 0. So 0x2f
    // ends as 48 + 2 = '2' and 48 + 15 + 39 = 102 = 'f'.
    const std::uint64_t letters = ((x + 0x0606060606060606ULL) >> 4) & 0x0101010101010101ULL;
    x += 0x3030303030303030ULL + letters * 39;
    std::memcpy(out, &x, 8);
}

}  // namespace

void writeDigits(std::span<const std::uint8_t> bytes, char* out) noexcept {
    const std::uint8_t* in = bytes.data();
    std::size_t n = bytes.size();
    // The lanes match the text order only when the lowest byte is stored first; other machines use
    // the table throughout.
    if constexpr (std::endian::native == std::endian::little) {
        for (; n >= 4; n -= 4, in += 4, out += 8) writeFourBytes(in, out);
    }
    for (; n > 0; --n, ++in, out += 2) std::memcpy(out, &kPairs[2 * *in], 2);
}

Result<std::string_view> bytesToHex(Allocator a, std::span<const std::uint8_t> bytes) noexcept {
    // Keeps 2 + 2 * size from wrapping. Empty input still allocates the two characters "0x".
    if (bytes.size() > (SIZE_MAX - 2) / 2) return fail(Failure::OutOfMemory);
    const std::size_t len = 2 + 2 * bytes.size();
    auto* out = static_cast<char*>(a.alloc(len, 1));
    if (out == nullptr) return fail(Failure::OutOfMemory);
    out[0] = '0';
    out[1] = 'x';
    writeDigits(bytes, out + 2);
    return std::string_view(out, len);
}

}  // namespace vantor::hex
