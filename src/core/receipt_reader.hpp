// A user operation's receipt read from its JSON text into the host's
// aa_receipt record (aa_receipt_read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "json/value.hpp"
#include "primitives/uint.hpp"
#include "utils/outcome.hpp"
#include "vantor_aa.h"

namespace vantor::core {

// A receipt's quantity: "0x" and at most `maxDigits` hex digits, or a
// non-negative integer; nothing for anything else (absent included).
[[nodiscard]] std::optional<U256> readQuantity(const json::Value* v, std::size_t maxDigits) noexcept;

// Checks the record's size, then reads `json` (null fails): the required
// members, the optional "paymaster" and "reason" (revert data, decoded as
// revert::decodeLenient). On success `out` is cleared (struct_size kept) and
// filled; on failure it is untouched.
[[nodiscard]] Outcome<void> readReceipt(const std::uint8_t* json, std::size_t jsonLen, aa_receipt& out) noexcept;

}  // namespace vantor::core
