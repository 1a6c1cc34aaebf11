// Waiting for a user operation's receipt: eth_getUserOperationReceipt at a
// fixed interval until a non-null result, or until the budget is spent by
// the sleeps and the time the requests take.
#pragma once

#include <cstdint>
#include <string_view>

#include "handles/account.hpp"
#include "utils/outcome.hpp"

namespace vantor::send {

// The receipt as compact JSON text from the context's allocator (the 0
// defaults already applied by the caller: both values are non-zero).
[[nodiscard]] Outcome<std::string_view> waitForReceipt(const aa_account& account, const std::uint8_t hash[32],
                                         std::uint32_t timeoutMs, std::uint32_t pollIntervalMs) noexcept;

}  // namespace vantor::send
