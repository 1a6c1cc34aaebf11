// Whether a signature is valid for an address, whatever signs for it: a
// plain key, a deployed smart account (ERC-1271) or one not yet deployed
// whose signature is wrapped with its factory call (ERC-6492), asked of the
// library's validator in one deployless eth_call.
#pragma once

#include <span>

#include "crypto/keccak.hpp"
#include "handles/context.hpp"
#include "primitives/address.hpp"
#include "utils/outcome.hpp"

namespace vantor::send {

[[nodiscard]] Outcome<bool> verifySignature(aa_context& ctx, const Address& address, const crypto::Digest& hash,
                                            std::span<const std::uint8_t> signature) noexcept;

}  // namespace vantor::send
