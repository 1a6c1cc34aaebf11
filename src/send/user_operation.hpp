// Sending a user operation: in one call, or prepared into a record and
// submitted apart. Each runs over a client of the context's endpoint of its
// own, every intermediate value in one arena released on return.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/keccak.hpp"
#include "handles/account.hpp"
#include "handles/userop.hpp"
#include "send/options.hpp"
#include "utils/outcome.hpp"

namespace vantor::send {

// Every step of a send and the submission; the operation's hash.
[[nodiscard]] Outcome<crypto::Digest> sendCalls(const aa_account& account, const aa_call* calls, std::size_t callsLen,
                                                const Options& options) noexcept;

// Every step up to the final paymaster data into a new record (from the
// context's allocator; release with handles::releaseUserOpRecord), with a
// zero signature.
[[nodiscard]] Outcome<aa_userop*> prepareOperation(const aa_account& account, const aa_call* calls,
                                                   std::size_t callsLen, const Options& options) noexcept;

// eth_sendUserOperation of the record as it stands; the record's hash.
[[nodiscard]] Outcome<crypto::Digest> submitRecord(const aa_userop& userop, const aa_account& account) noexcept;

}  // namespace vantor::send
