// Hex quantities as JSON-RPC carries them: an optional "0x"/"0X" prefix, then
// hex digits in either case (leading zeros count; nothing left reads as 0).
#pragma once

#include <cstddef>
#include <string_view>

#include "primitives/uint.hpp"
#include "utils/failure.hpp"

namespace vantor {

// At most `max_digits` digits (`max_digits` is at most 64). Failures:
// Overflow (too many digits) and InvalidCharacter.
[[nodiscard]] Result<U256> parseQuantity(std::string_view text, std::size_t max_digits) noexcept;

// At most 32 digits, as a 128-bit value.
[[nodiscard]] Result<U128> parseQuantity128(std::string_view text) noexcept;

}  // namespace vantor
