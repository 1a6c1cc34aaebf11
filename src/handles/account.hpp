// The record behind aa_account, and its whole life.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/create2.hpp"
#include "crypto/keccak.hpp"
#include "handles/context.hpp"
#include "handles/signer.hpp"
#include "primitives/address.hpp"
#include "utils/alloc.hpp"
#include "utils/outcome.hpp"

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

// The account of the signer's address under a Tessel `version` and `index`
// (from the context's allocator), with its counterfactual address and, when
// the deployment settings parse, its init code and that code's digest.
[[nodiscard]] Outcome<aa_account*> createAccount(aa_context& ctx, aa_signer& signer, std::uint32_t version,
                                                 std::uint32_t index) noexcept;

void destroyAccount(aa_account* account) noexcept;

// The account's init code in a block of exactly its size from `a`: a copy of
// the one computed at creation, else built anew. Failures: those of
// core::buildInitCode.
[[nodiscard]] Result<std::span<const std::uint8_t>> initCodeOf(const aa_account& account, Allocator a) noexcept;

}  // namespace vantor::handles
