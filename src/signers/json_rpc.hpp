// A signer that asks a node or wallet endpoint to sign through "personal_sign"
// and "eth_sign". Requests always go through the built-in HTTP client to the
// signer's own URL, never through a context's transport.
#pragma once

#include <string_view>

#include "http/client.hpp"
#include "signers/signer.hpp"
#include "utils/alloc.hpp"

namespace vantor::signers {

struct JsonRpcSigner {
    Allocator allocator;
    std::string_view url;  // owned copy; empty owns nothing
    Address address;       // declared by the host

    static Address getAddressImpl(void* context) noexcept;
    [[nodiscard]] static Result<Signature> signHashImpl(void* context, const Digest& digest) noexcept;
    [[nodiscard]] static Result<Signature> signMessageImpl(void* context, std::span<const std::uint8_t> message) noexcept;

    Signer asSigner() noexcept;
    void release() noexcept;

    // One signing request, under the limits and cancel hook of `http` (null:
    // none) on a fresh connection; failures: the client's, InvalidResponse,
    // InvalidSignature, OutOfMemory.
    [[nodiscard]] Result<Signature> rpcSign(std::string_view method, std::span<const std::uint8_t> data,
                              const http::Settings* http = nullptr) const noexcept;
};

// A JSON-RPC signer lent to one operation: its requests run under the
// operation's time limits and cancel hook.
struct BoundJsonRpcSigner {
    const JsonRpcSigner* signer = nullptr;
    http::Settings http;  // the operation's, without its connection pool
};

// The interface `s` signs with inside an operation whose HTTP settings are
// `http`: a JSON-RPC signer's is rebound to `storage` (which must outlive the
// result), so its requests obey the operation's timeouts and cancel hook, on
// a fresh connection of their own; any other signer's is `s` as it is. Every
// failure of a rebound signer is RpcError, but a cancel, which stays
// Cancelled.
Signer underOperation(const Signer& s, const http::Settings& http, BoundJsonRpcSigner& storage) noexcept;

// Reads r || s || v from a node's signature text: optional prefix, then at
// least 130 hex digits (the rest ignored); v kept as sent.
[[nodiscard]] Result<Signature> parseSignatureText(std::string_view text) noexcept;

}  // namespace vantor::signers
