// The account's ECDSA validator: signs a user-operation hash as an EIP-191
// personal message through the account's signer, the form the on-chain
// validator accepts.
#pragma once

#include "signers/signer.hpp"

namespace vantor::validators {

struct EcdsaValidator {
    signers::Signer signer;

    // The signer's 65 bytes unchanged, or SigningFailed whatever the signer
    // reported, but a cancel of the host's (Cancelled).
    [[nodiscard]] Result<signers::Signature> signUserOpImpl(const crypto::Digest& userOpHash) const noexcept;
};

}  // namespace vantor::validators
