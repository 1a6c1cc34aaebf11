// The record behind aa_account, and its whole life.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/authorization.hpp"
#include "core/create2.hpp"
#include "core/entry_point.hpp"
#include "crypto/keccak.hpp"
#include "handles/context.hpp"
#include "handles/signer.hpp"
#include "primitives/address.hpp"
#include "utils/alloc.hpp"
#include "utils/outcome.hpp"

// A Tessel account at its counterfactual address (EntryPoint v0.7), or the
// signer's own address delegating to a contract through EIP-7702
// (EntryPoint v0.8).
enum class AccountKind : std::uint8_t { Tessel, Eip7702 };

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
    AccountKind kind = AccountKind::Tessel;
    vantor::Address delegate{};  // an EIP-7702 account's
};

namespace vantor::handles {

// The account of the signer's address under a Tessel `version` and `index`
// (from the context's allocator), with its counterfactual address and, when
// the deployment settings parse, its init code and that code's digest.
[[nodiscard]] Outcome<aa_account*> createAccount(aa_context& ctx, aa_signer& signer, std::uint32_t version,
                                                 std::uint32_t index) noexcept;

// The EIP-7702 account of the signer's own address, delegating to
// `implementation20` (null: Simple7702Account), from the context's
// allocator.
[[nodiscard]] Outcome<aa_account*> createEip7702Account(aa_context& ctx, aa_signer& signer,
                                                        const std::uint8_t* implementation20) noexcept;

void destroyAccount(aa_account* account) noexcept;

// A signature of a Tessel account wrapped for verifiers (ERC-6492) with the
// account's factory call, in a C-heap block the host releases. An EIP-7702
// account has no factory: AA_ERR_INVALID_ARGUMENT.
[[nodiscard]] Outcome<std::span<std::uint8_t>> wrapSignature(const aa_account& account,
                                                             std::span<const std::uint8_t> signature) noexcept;

// The EntryPoint the account's operations go to.
inline const core::EntryPoint& entryPointOf(const aa_account& account) noexcept {
    return account.kind == AccountKind::Eip7702 ? core::kEntryPointV08Ref : core::kEntryPointV07Ref;
}

// Signs a user-operation hash through `signer` (the account's, maybe bound to
// an operation's bounds) as the account's validation expects: a Tessel
// account's validator takes the EIP-191 personal-message signature, an
// EIP-7702 delegate the plain signature of the hash in canonical form (low s,
// v 27 or 28). Failures: SigningFailed, Cancelled.
[[nodiscard]] Result<signers::Signature> signOperationHash(const aa_account& account, const signers::Signer& signer,
                                                           const crypto::Digest& hash) noexcept;

// The EIP-7702 authorization of an EIP-7702 account's delegation on the
// context's chain for transaction nonce `nonce`, signed with the account's
// signer (a JSON-RPC signer under the context's timeouts and cancel hook).
[[nodiscard]] Outcome<core::Authorization> signAuthorization(const aa_account& account, std::uint64_t nonce) noexcept;
// The same through `signer`, for an operation that has bound it already.
// Failures: SigningFailed, Cancelled, and InvalidValue, before any signature,
// for chain id 0 or a nonce EIP-7702 refuses.
[[nodiscard]] Result<core::Authorization> signAuthorizationWith(const aa_account& account, const signers::Signer& signer,
                                                                std::uint64_t nonce) noexcept;

// The account's init code in a block of exactly its size from `a`: a copy of
// the one computed at creation, else built anew. Failures: those of
// core::buildInitCode.
[[nodiscard]] Result<std::span<const std::uint8_t>> initCodeOf(const aa_account& account, Allocator a) noexcept;

}  // namespace vantor::handles
