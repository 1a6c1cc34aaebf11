// Text helpers of the HTTP client: ASCII case and HTTP white space.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantor::http::detail {

// Independent of the locale; bytes outside A to Z, including non-ASCII ones, come back unchanged.
inline char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

inline bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns a view into the same characters, so it lives no longer than the input. " a b\r\n" gives
// "a b", and white space alone gives an empty view.
inline std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace vantor::http::detail
