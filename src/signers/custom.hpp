// A signer that hands every operation to the host's callbacks.
#pragma once

#include "signers/signer.hpp"
#include "vantor_aa.h"

namespace vantor::signers {

struct CustomSigner {
    const aa_signer_callbacks* callbacks;  // the host's record, not a copy
    void* userData;

    static Address getAddressImpl(void* context) noexcept;
    [[nodiscard]] static Result<Signature> signHashImpl(void* context, const Digest& digest) noexcept;
    [[nodiscard]] static Result<Signature> signMessageImpl(void* context, std::span<const std::uint8_t> message) noexcept;
    [[nodiscard]] static Result<Signature> signTypedDataHashImpl(void* context, const Digest& digest) noexcept;

    Signer asSigner() noexcept;
};

}  // namespace vantor::signers
