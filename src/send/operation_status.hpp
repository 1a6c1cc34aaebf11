// Where a user operation stands: included (a receipt), pending at the
// bundler, or unknown to it.
#pragma once

#include <cstdint>

#include "handles/account.hpp"
#include "utils/outcome.hpp"

namespace vantor::send {

// AA_USEROP_INCLUDED, AA_USEROP_PENDING or AA_USEROP_UNKNOWN for the
// operation whose hash is `hash`, asked of the account's context's endpoint.
[[nodiscard]] Outcome<std::int32_t> readOperationStatus(const aa_account& account, const std::uint8_t hash[32]) noexcept;

}  // namespace vantor::send
