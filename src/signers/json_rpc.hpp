// A signer that asks a node or wallet endpoint to sign through "personal_sign"
// and "eth_sign". Requests always go through the built-in HTTP client to the
// signer's own URL, never through a context's transport.
#pragma once

#include <string_view>

#include "signers/signer.hpp"
#include "utils/alloc.hpp"

namespace vantor::signers {

struct JsonRpcSigner {
    Allocator allocator;
    std::string_view url;  // owned copy; empty owns nothing
    Address address;       // declared by the host

    static Address getAddressImpl(void* context) noexcept;
    static Result<Signature> signHashImpl(void* context, const Digest& digest) noexcept;
    static Result<Signature> signMessageImpl(void* context, std::span<const std::uint8_t> message) noexcept;

    Signer asSigner() noexcept;
    void release() noexcept;

    // One signing request; failures: the client's, InvalidResponse,
    // InvalidSignature, OutOfMemory.
    Result<Signature> rpcSign(std::string_view method, std::span<const std::uint8_t> data) const noexcept;
};

// Reads r || s || v from a node's signature text: optional prefix, then at
// least 130 hex digits (the rest ignored); v kept as sent.
Result<Signature> parseSignatureText(std::string_view text) noexcept;

}  // namespace vantor::signers
