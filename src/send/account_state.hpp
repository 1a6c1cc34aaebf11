// Reading an account's state on chain: its nonce under a key, and whether it
// is deployed. Each call makes one request over a client of its own.
#pragma once

#include "handles/account.hpp"
#include "primitives/uint.hpp"
#include "utils/outcome.hpp"

namespace vantor::send {

// The EntryPoint nonce of the account under `key` (192 bits).
[[nodiscard]] Outcome<U256> readAccountNonce(const aa_account& account, const U256& key) noexcept;

// Whether the account has code at "latest".
[[nodiscard]] Outcome<bool> readDeployed(const aa_account& account) noexcept;

}  // namespace vantor::send
