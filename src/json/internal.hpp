// Pieces shared by the JSON reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantor::json::detail {

enum class NumberForm : std::uint8_t {
    Invalid,
    Incomplete,  // a proper prefix of a number, e.g. "-", "1.", "2e+"
    Integer,     // no fraction and no exponent
    Real,
};

constexpr bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Classifies `s` against the number grammar of RFC 8259:
//   -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
constexpr NumberForm classifyNumber(std::string_view s) noexcept {
    const std::size_t n = s.size();
    std::size_t i = 0;
    if (i < n && s[i] == '-') ++i;
    if (i == n) return NumberForm::Incomplete;
    if (s[i] == '0') {
        ++i;
    } else if (s[i] >= '1' && s[i] <= '9') {
        while (i < n && isDigit(s[i])) ++i;
    } else {
        return NumberForm::Invalid;
    }
    bool real = false;
    if (i < n && s[i] == '.') {
        ++i;
        if (i == n) return NumberForm::Incomplete;
        if (!isDigit(s[i])) return NumberForm::Invalid;
        while (i < n && isDigit(s[i])) ++i;
        real = true;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (i == n) return NumberForm::Incomplete;
        if (!isDigit(s[i])) return NumberForm::Invalid;
        while (i < n && isDigit(s[i])) ++i;
        real = true;
    }
    if (i != n) return NumberForm::Invalid;
    return real ? NumberForm::Real : NumberForm::Integer;
}

}  // namespace vantor::json::detail
