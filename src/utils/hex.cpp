#include "utils/hex.hpp"

#include <array>
#include <cstring>

namespace vantor::hex {

std::string_view stripPrefix(std::string_view text) noexcept {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    return text;
}

std::size_t decodedLength(std::string_view text) noexcept {
    const std::size_t d = stripPrefix(text).size();
    return d / 2 + d % 2;
}

bool decodeInto(std::string_view text, std::uint8_t* out) noexcept {
    const std::string_view digits = stripPrefix(text);
    std::size_t pos = 0;
    if (digits.size() % 2 == 1) {
        const int v = digitValue(digits[0]);
        if (v < 0) return false;
        *out++ = static_cast<std::uint8_t>(v);
        pos = 1;
    }
    for (; pos < digits.size(); pos += 2) {
        const int hi = digitValue(digits[pos]);
        const int lo = digitValue(digits[pos + 1]);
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

}  // namespace

void writeDigits(std::span<const std::uint8_t> bytes, char* out) noexcept {
    for (std::uint8_t b : bytes) {
        std::memcpy(out, &kPairs[2 * b], 2);
        out += 2;
    }
}

Result<std::string_view> bytesToHex(Allocator a, std::span<const std::uint8_t> bytes) noexcept {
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
