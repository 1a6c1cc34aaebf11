/*
 * Signs by sending one JSON-RPC request to the signer's own URL and reading the signature from the
 * returned hex text. All requests meet in rpcSign: the plain interface calls it without HTTP
 * settings, the bound one with those of an operation. underOperation switches a signer from the
 * first to the second, using storage supplied by the caller.
 */
#include "signers/json_rpc.hpp"

#include "json/owned.hpp"
#include "json_rpc/client.hpp"
#include "utils/hex.hpp"

namespace vantor::signers {

Result<Signature> parseSignatureText(std::string_view text) noexcept {
    const std::string_view digits = hex::stripPrefix(text);
    // 130 digits are 65 bytes: 32 for r, 32 for s and 1 for v. A prefix plus 130 digits passes,
    // 128 digits are refused, and of 140 digits the last 10 are dropped.
    if (digits.size() < 130) return fail(Failure::InvalidSignature);
    Signature sig;
    if (!hex::decodeInto(digits.substr(0, 130), sig.data())) return fail(Failure::InvalidSignature);
    return sig;
}

Result<Signature> JsonRpcSigner::rpcSign(std::string_view method, std::span<const std::uint8_t> data,
                                         const http::Settings* http) const noexcept {
    json_rpc::Client client{allocator, url, 1, nullptr, nullptr, http};
    // Two prefix characters and 40 digits for 20 bytes, with no terminator, which is why the size
    // is passed along explicitly below.
    char address_text[42];
    address.writeHex(address_text);
    auto data_text = hex::bytesToHex(allocator, data);
    if (!data_text) return fail(data_text.error());

    // Both values only borrow their text, so `address_text` and `data_text` must stay alive until
    // the call has returned.
    const json::Value addr = json::Value::borrowString({address_text, sizeof address_text});
    const json::Value payload = json::Value::borrowString(*data_text);
    json::Value items[2] = {payload, addr};
    // The two methods take their parameters in opposite order: personal_sign wants the data first,
    // eth_sign the address.
    if (method != "personal_sign") {
        items[0] = addr;
        items[1] = payload;
    }
    auto result = client.call(method, json::Value::borrowArray(items, 2));
    // Freed before the result is looked at, so the failure path releases it too.
    allocator.freeText(*data_text);
    if (!result) return fail(result.error());
    const json::OwnedValue value(allocator, *result);
    if (!value->isString()) return fail(Failure::InvalidResponse);
    // The digits are decoded into the signature's own bytes, so the result does not depend on
    // `value`, which ends here.
    return parseSignatureText(value->str());
}

Address JsonRpcSigner::getAddressImpl(void* context) noexcept { return static_cast<JsonRpcSigner*>(context)->address; }

Result<Signature> JsonRpcSigner::signHashImpl(void* context, const Digest& digest) noexcept {
    auto sig = static_cast<const JsonRpcSigner*>(context)->rpcSign("eth_sign", digest);
    // Every cause, a cancel included, becomes RpcError on this unbound path; `reported` below is
    // what lets Cancelled through for bound signers.
    if (!sig) return fail(Failure::RpcError);
    return *sig;
}

Result<Signature> JsonRpcSigner::signMessageImpl(void* context, std::span<const std::uint8_t> message) noexcept {
    auto sig = static_cast<const JsonRpcSigner*>(context)->rpcSign("personal_sign", message);
    if (!sig) return fail(Failure::RpcError);
    return *sig;
}

namespace {

// A signer's failure as the interface reports it: RpcError, but a cancel.
Result<Signature> reported(Result<Signature> sig) noexcept {
    if (!sig && sig.error() != Failure::Cancelled) return fail(Failure::RpcError);
    return sig;
}

Result<Signature> boundSignHash(void* context, const Digest& digest) noexcept {
    const auto& b = *static_cast<const BoundJsonRpcSigner*>(context);
    return reported(b.signer->rpcSign("eth_sign", digest, &b.http));
}

Result<Signature> boundSignMessage(void* context, std::span<const std::uint8_t> message) noexcept {
    const auto& b = *static_cast<const BoundJsonRpcSigner*>(context);
    return reported(b.signer->rpcSign("personal_sign", message, &b.http));
}

Address boundGetAddress(void* context) noexcept { return static_cast<BoundJsonRpcSigner*>(context)->signer->address; }

}  // namespace

Signer underOperation(const Signer& s, const http::Settings& http, BoundJsonRpcSigner& storage) noexcept {
    // The function pointer identifies a JSON-RPC signer, and that is what makes the cast of
    // `s.context` below valid. A signer that is already rebound carries boundSignMessage and so
    // comes back unchanged.
    if (s.signMessage != &JsonRpcSigner::signMessageImpl) return s;
    storage.signer = static_cast<const JsonRpcSigner*>(s.context);
    // This is a copy, so clearing its pool leaves the operation's own settings as they are.
    storage.http = http;
    // The signer's requests go to its own endpoint: never over the
    // operation's pooled connections.
    storage.http.pool = nullptr;
    // boundSignHash fills the typed data slot as well, because a typed data hash is sent through
    // eth_sign like any other digest.
    return Signer{&storage, boundGetAddress, boundSignHash, boundSignMessage, boundSignHash};
}

Signer JsonRpcSigner::asSigner() noexcept {
    return Signer{this, getAddressImpl, signHashImpl, signMessageImpl, signHashImpl};
}

void JsonRpcSigner::release() noexcept {
    allocator.freeText(url);
    // An empty url owns nothing, so resetting it keeps the freed text from being used or freed
    // again.
    url = {};
}

}  // namespace vantor::signers
