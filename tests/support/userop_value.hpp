// The user operation's RPC object built as a JSON value with the JSON
// builders: the reference the library's direct text writer is checked
// against.
#pragma once

#include <span>
#include <string_view>

#include "core/userop.hpp"
#include "json/value.hpp"
#include "primitives/quantity.hpp"
#include "utils/hex.hpp"

namespace test {

namespace userop_value {

using namespace vantor;
using Bytes = std::span<const std::uint8_t>;

inline Status addQuantity(json::ObjectBuilder& obj, std::string_view key, const U256& v) noexcept {
    char text[66];  // "0x" and 64 digits
    // formatQuantity returns the number of characters it wrote, which bounds the view; the buffer
    // has no terminator to rely on.
    return obj.addString(key, std::string_view(text, core::formatQuantity(v, text)));
}

// Allocates the hex text from `a` and hands it to the builder, which releases it. Pass the
// allocator the builder was made with.
inline Status addBytes(json::ObjectBuilder& obj, std::string_view key, Bytes bytes, Allocator a) noexcept {
    auto text = hex::bytesToHex(a, bytes);
    if (!text) return fail(text.error());
    auto s = obj.add(key, json::Value::borrowString(*text));
    if (!s) return s;  // the builder released the text with the value
    return {};
}

inline Status addAddress(json::ObjectBuilder& obj, std::string_view key, const Address& addr) noexcept {
    // "0x" and 40 digits fill the buffer exactly, so sizeof text is also the length.
    char text[42];
    addr.writeHex(text);
    return obj.addString(key, std::string_view(text, sizeof text));
}

}  // namespace userop_value

// The RPC object with the given signature, every string and table from `a`.
inline vantor::Result<vantor::json::Value> toJsonValue(const vantor::core::UserOp& op, vantor::Allocator a,
                                                       std::span<const std::uint8_t> signature) noexcept {
    using namespace userop_value;
    json::ObjectBuilder obj(a);
    // Each later step runs only while s holds, so the first failure skips the rest and its error
    // is the one returned at the end.
    Status s = addAddress(obj, "sender", op.sender);
    if (s) s = addQuantity(obj, "nonce", op.nonce);
    // initCode is the 20-byte factory address followed by its calldata: 24 bytes give a factory
    // and 4 bytes of factoryData, exactly 20 give empty factoryData. Anything shorter leaves both
    // keys out.
    if (s && op.initCode.size() >= 20) {
        s = addAddress(obj, "factory", Address::fromBytes(op.initCode.data()));
        if (s) s = addBytes(obj, "factoryData", op.initCode.subspan(20), a);
    }
    if (s) s = addBytes(obj, "callData", op.callData, a);
    if (s) s = addQuantity(obj, "callGasLimit", U256::fromU128(op.callGasLimit));
    if (s) s = addQuantity(obj, "verificationGasLimit", U256::fromU128(op.verificationGasLimit));
    // Already a 256-bit value, unlike the 128-bit gas fields around it, so it needs no widening.
    if (s) s = addQuantity(obj, "preVerificationGas", op.preVerificationGas);
    if (s) s = addQuantity(obj, "maxFeePerGas", U256::fromU128(op.maxFeePerGas));
    if (s) s = addQuantity(obj, "maxPriorityFeePerGas", U256::fromU128(op.maxPriorityFeePerGas));
    // The four paymaster keys appear together or not at all, depending on whether paymasterAndData
    // is long enough to split.
    if (s && core::PaymasterFields::fits(op.paymasterAndData)) {
        const core::PaymasterFields pm(op.paymasterAndData);
        s = addAddress(obj, "paymaster", pm.paymaster());
        if (s) s = addQuantity(obj, "paymasterVerificationGasLimit", U256::fromU128(pm.verificationGasLimit()));
        if (s) s = addQuantity(obj, "paymasterPostOpGasLimit", U256::fromU128(pm.postOpGasLimit()));
        if (s) s = addBytes(obj, "paymasterData", pm.data(), a);
    }
    // Taken from the argument and not from op, so the same operation can be written with different
    // signatures.
    if (s) s = addBytes(obj, "signature", signature, a);
    if (!s) return vantor::fail(s.error());
    return obj.finish();
}

}  // namespace test
