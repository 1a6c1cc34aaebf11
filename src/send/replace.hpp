// Replacing a submitted operation that still waits: the same operation with
// both fees raised, sponsored and signed again, submitted under its nonce.
#pragma once

#include <cstdint>

#include "crypto/keccak.hpp"
#include "handles/account.hpp"
#include "handles/userop.hpp"
#include "utils/outcome.hpp"

namespace vantor::send {

// Submits the replacement of `userop` (fees at least `percent` above its own
// and at least the gas middleware's; 0 means 10) and, once the bundler took
// it, makes the record the replacement; the replacement's hash. On failure
// the record is unchanged.
[[nodiscard]] Outcome<crypto::Digest> replaceOperation(aa_userop& userop, const aa_account& account,
                                                       std::uint32_t percent) noexcept;

}  // namespace vantor::send
