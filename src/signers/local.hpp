// A signer over a secp256k1 private key held in memory, signing with
// libsecp256k1 (RFC 6979 nonces, low-s). The key and the signing context are
// wiped by whoever releases the state (see wipe()).
#pragma once

#include <cstddef>
#include <cstdint>

#include "signers/signer.hpp"

namespace vantor::signers {

struct LocalSigner {
    // Room for the signing context (libsecp256k1 0.2 needs 208 bytes).
    static constexpr std::size_t kContextSize = 384;

    std::uint8_t privateKey[32];
    Address address;
    // The signing context, created and randomized once by init() in this
    // storage. Signing only reads it, so several threads may sign with one
    // signer. It is created where it stays: the state is never copied.
    alignas(16) unsigned char context[kContextSize];

    // Whether `key` is a scalar in [1, n-1], the first check init() makes.
    static bool keyInRange(const std::uint8_t key[32]) noexcept;

    // Checks the key and derives its address into `out`. Failure kinds:
    // InvalidPrivateKey, FailedInitialize, ErrorInvalidKey, ErrorSignFailed,
    // InvalidRecoveryID, RecoverFailed. On failure `out` holds no key and no
    // context.
    [[nodiscard]] static Status init(LocalSigner& out, const std::uint8_t key[32]) noexcept;

    static Address getAddressImpl(void* context) noexcept;
    [[nodiscard]] static Result<Signature> signHashImpl(void* context, const Digest& digest) noexcept;
    [[nodiscard]] static Result<Signature> signMessageImpl(void* context, std::span<const std::uint8_t> message) noexcept;

    Signer asSigner() noexcept;
    void wipe() noexcept;
};

}  // namespace vantor::signers
