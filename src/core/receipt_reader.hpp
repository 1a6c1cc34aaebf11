// A user operation's receipt read from its JSON text into the host's
// aa_receipt record (aa_receipt_read).
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/outcome.hpp"
#include "vantor_aa.h"

namespace vantor::core {

// Checks the record's size, then reads `json` (null fails): the required
// members, the optional "paymaster" and "reason" (revert data, decoded as
// revert::decodeLenient). On success `out` is cleared (struct_size kept) and
// filled; on failure it is untouched.
[[nodiscard]] Outcome<void> readReceipt(const std::uint8_t* json, std::size_t jsonLen, aa_receipt& out) noexcept;

}  // namespace vantor::core
