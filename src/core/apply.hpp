// Merging gas and paymaster results into a user operation: the optional hex
// field rule and the packed paymasterAndData layout
// paymaster (20) || verification gas limit (16) || post-op gas limit (16) || data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "json/value.hpp"
#include "primitives/address.hpp"
#include "primitives/uint.hpp"
#include "utils/alloc.hpp"

namespace vantor::core {

inline constexpr std::size_t kDigits128 = 32;
inline constexpr std::size_t kDigits256 = 64;

// The value under `key` of object `obj` when it is a string holding a hex
// quantity of at most `max_digits` digits; absent otherwise (missing key,
// another JSON type, too many digits, a non-hex character).
std::optional<U256> readHexField(const json::Value& obj, std::string_view key, std::size_t max_digits) noexcept;

// 52 + n bytes from `a`.
Result<std::span<std::uint8_t>> packPaymasterAndData(Allocator a, const Address& paymaster, U128 verificationGasLimit,
                                                     U128 postOpGasLimit, std::span<const std::uint8_t> data) noexcept;

}  // namespace vantor::core
