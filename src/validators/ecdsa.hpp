// The ways an account's validation takes a user-operation signature: a Tessel
// account's ECDSA validator signs the hash as an EIP-191 personal message
// through the account's signer, the form the on-chain validator accepts; an
// EIP-7702 delegate takes the plain signature of the hash.
#pragma once

#include "signers/signer.hpp"

namespace vantor::validators {

struct EcdsaValidator {
    signers::Signer signer;

    // The signer's 65 bytes unchanged, or SigningFailed whatever the signer
    // reported, but a cancel of the host's (Cancelled).
    [[nodiscard]] Result<signers::Signature> signUserOpImpl(const crypto::Digest& userOpHash) const noexcept;
};

// The validation of an EIP-7702 delegate (the v0.8 contracts'
// Simple7702Account): the owner's plain signature of the hash, no prefix, in
// canonical form.
struct DelegateValidator {
    signers::Signer signer;

    // The signer's signHash with a high s brought low and v as 27 or 28;
    // SigningFailed for a signature that cannot be (or whatever the signer
    // reported), but a cancel of the host's (Cancelled).
    [[nodiscard]] Result<signers::Signature> signUserOpImpl(const crypto::Digest& userOpHash) const noexcept;
};

}  // namespace vantor::validators
