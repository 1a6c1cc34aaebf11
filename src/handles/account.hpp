// The record behind aa_account.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "core/create2.hpp"
#include "crypto/keccak.hpp"
#include "handles/context.hpp"
#include "primitives/address.hpp"
#include "signers/handle.hpp"
#include "utils/alloc.hpp"

struct aa_account {
    aa_context* context;                     // borrowed
    aa_signer* signer;                       // borrowed
    vantor::signers::Signer validatorSigner;  // bound to the signer handle's state
    std::uint32_t index;
    std::uint8_t version;
    vantor::Address owner;
    vantor::Address address;
    // The init code every operation built for this account carries, and its
    // digest, when they could be computed at creation.
    bool initCodeKnown = false;
    std::array<std::uint8_t, vantor::core::kInitCodeSize> initCode{};
    vantor::crypto::Digest initCodeDigest{};
};

namespace vantor::handles {

// Computes the account's init code and its digest, without allocating; a
// deployment setting that does not parse leaves them unknown.
void knowInitCode(aa_account& account) noexcept;

// The account's init code in a block of exactly its size from `a`: a copy of
// the one computed at creation, else built anew (and failing as building
// does).
std::expected<std::span<const std::uint8_t>, core::InitCodeFailure> initCodeOf(const aa_account& account,
                                                                               Allocator a) noexcept;

// How a failure to build it is reported: the status, and the message (none
// for a meta-factory address that does not parse).
inline aa_status initCodeStatus(core::InitCodeFailure f) noexcept {
    return f == core::InitCodeFailure::OutOfMemory ? AA_ERR_OUT_OF_MEMORY : AA_ERR_ENCODING;
}
inline const char* initCodeMessage(core::InitCodeFailure f) noexcept {
    return f == core::InitCodeFailure::FactoryCalldata ? "failed to build factory calldata" : nullptr;
}

}  // namespace vantor::handles
