// The host's aa_authorization records: reading one, its digest, and filling
// one with an account's signed authorization.
#pragma once

#include "core/authorization.hpp"
#include "crypto/keccak.hpp"
#include "handles/account.hpp"
#include "utils/outcome.hpp"
#include "vantor_aa.h"

namespace vantor::handles {

// The authorization a record holds, checked as one to send: the record's
// size, a parity of 0 or 1, r in [1, n - 1], s in [1, n / 2] and a nonce
// below 2^64 - 1. Its chain id is the caller's to compare.
[[nodiscard]] Outcome<core::Authorization> readAuthorization(const aa_authorization& record) noexcept;

// The digest the record's authorization signs (only its size is checked).
[[nodiscard]] Outcome<crypto::Digest> authorizationDigest(const aa_authorization& record) noexcept;

// Fills `out` (whose size is checked first) with the account's authorization
// for transaction nonce `nonce`; struct_size is left as it is.
[[nodiscard]] Outcome<void> signAuthorizationInto(const aa_account& account, std::uint64_t nonce,
                                                  aa_authorization& out) noexcept;

}  // namespace vantor::handles
