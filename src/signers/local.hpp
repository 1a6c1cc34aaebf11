// A signer over a secp256k1 private key held in memory, signing with
// libsecp256k1 (RFC 6979 nonces, low-s). The key is wiped by whoever releases
// the state (see wipe()).
#pragma once

#include <cstdint>

#include "signers/signer.hpp"

namespace vantor::signers {

struct LocalSigner {
    std::uint8_t privateKey[32];
    Address address;

    // Checks the key and derives its address into `out`. Failure kinds:
    // InvalidPrivateKey, FailedInitialize, ErrorInvalidKey, ErrorSignFailed,
    // InvalidRecoveryID, RecoverFailed. On failure `out` holds no key.
    static Status init(LocalSigner& out, const std::uint8_t key[32]) noexcept;

    static Address getAddressImpl(void* context) noexcept;
    static Result<Signature> signHashImpl(void* context, const Digest& digest) noexcept;
    static Result<Signature> signMessageImpl(void* context, std::span<const std::uint8_t> message) noexcept;

    Signer asSigner() noexcept;
    void wipe() noexcept;
};

}  // namespace vantor::signers
