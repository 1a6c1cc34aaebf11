// The signing interface every signer kind implements: a context pointer and
// four operations. Signatures are 65 bytes r || s || v.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "crypto/keccak.hpp"
#include "primitives/address.hpp"
#include "utils/failure.hpp"

namespace vantor::signers {

using Signature = std::array<std::uint8_t, 65>;
using crypto::Digest;

struct Signer {
    void* context = nullptr;
    Address (*getAddress)(void* context) = nullptr;
    Result<Signature> (*signHash)(void* context, const Digest& digest) = nullptr;
    Result<Signature> (*signMessage)(void* context, std::span<const std::uint8_t> message) = nullptr;
    Result<Signature> (*signTypedDataHash)(void* context, const Digest& digest) = nullptr;
};

// The EIP-191 personal-message digest: Keccak-256 of "\x19Ethereum Signed
// Message:\n", the message length in decimal, and the message.
Digest personalMessageDigest(std::span<const std::uint8_t> message) noexcept;

}  // namespace vantor::signers
