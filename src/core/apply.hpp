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

// An ERC-7677 paymaster result: "paymaster" and "paymasterData" (both
// required hex strings) and the optional limits (0 where absent or
// unreadable).
struct PaymasterResult {
    Address paymaster;
    std::span<std::uint8_t> data;  // from the caller's allocator
    U128 verificationGasLimit = 0;
    U128 postOpGasLimit = 0;
};

// Reads a result object. Failures: MissingField, UnexpectedResponse (a
// member that is not a string), the address reader's, the hex reader's,
// OutOfMemory.
[[nodiscard]] Result<PaymasterResult> readPaymasterResult(Allocator a, const json::Value& obj) noexcept;

// 52 + n bytes from `a`.
[[nodiscard]] Result<std::span<std::uint8_t>> packPaymasterAndData(Allocator a, const Address& paymaster, U128 verificationGasLimit,
                                                     U128 postOpGasLimit, std::span<const std::uint8_t> data) noexcept;

}  // namespace vantor::core
