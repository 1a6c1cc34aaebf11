#include "utils/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vantor::utf8 {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The length of the well-formed character at the start of `s`, or 0 with
// `bad` set to the length of its maximal invalid subpart (at least 1).
std::size_t character(std::string_view s, std::size_t& bad) noexcept {
    const auto b0 = static_cast<std::uint8_t>(s[0]);
    if (b0 < 0x80) return 1;
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xbf;  // range of the second byte
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        len = 2;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        len = 3;
        if (b0 == 0xe0) lo = 0xa0;  // no overlong forms
        if (b0 == 0xed) hi = 0x9f;  // no surrogates
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        len = 4;
        if (b0 == 0xf0) lo = 0x90;  // no overlong forms
        if (b0 == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0;
        const bool fits = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xbf);
        if (i >= s.size() || !fits) {
            bad = i;
            return 0;
        }
    }
    return len;
}

}  // namespace

std::string_view prefix(std::string_view text, std::size_t max) noexcept {
    if (text.size() <= max) return text;
    std::size_t end = max;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    return text.substr(0, end);
}

std::size_t copyValid(std::string_view text, char* out, std::size_t cap) noexcept {
    const std::size_t room = cap - 1;
    std::size_t n = 0;
    while (!text.empty()) {
        std::size_t bad = 0;
        const std::size_t len = character(text, bad);
        const char* from = len != 0 ? text.data() : kReplacement;
        const std::size_t width = len != 0 ? len : sizeof kReplacement - 1;
        if (n + width > room) break;
        std::memcpy(out + n, from, width);
        n += width;
        text.remove_prefix(len != 0 ? len : bad);
    }
    out[n] = '\0';
    return n;
}

}  // namespace vantor::utf8
