#include "core/bundler.hpp"

#include <cstring>

#include "core/apply.hpp"
#include "core/userop.hpp"
#include "json/owned.hpp"
#include "primitives/abi.hpp"
#include "primitives/quantity.hpp"
#include "utils/byte_buffer.hpp"
#include "utils/hex.hpp"

namespace vantor::core {

namespace {

// getNonce(address,uint192)
constexpr std::uint8_t kGetNonceSelector[4] = {0x35, 0x56, 0x7e, 0x1a};

// Params [userOp, EntryPoint] of the two bundler methods that take an operation.
Result<json::Value> callWithUserOp(json_rpc::Client& client, std::string_view method, std::string_view userOp) noexcept {
    ByteBuffer params(client.allocator);
    params.reserve(userOp.size() + kEntryPointText.size() + 5);
    params.push('[');
    params.append(userOp);
    params.append(",\"");
    params.append(kEntryPointText);
    params.append("\"]");
    auto text = params.take();
    if (!text) return fail(text.error());
    auto result = client.callWithParams(method, *text);
    client.allocator.freeText(*text);
    return result;
}

}  // namespace

Result<U256> readNonce(json_rpc::Client& client, Allocator, const Address& sender, const U256& key) noexcept {
    std::uint8_t data[68] = {};
    std::memcpy(data, kGetNonceSelector, 4);
    abi::putAddress(data + 4, sender);
    // The uint192 key word: the key's low 24 bytes, big-endian.
    std::uint8_t word[32];
    key.toBigEndian(word);
    std::memcpy(data + 36 + 8, word + 8, 24);
    char data_text[2 + 2 * sizeof data];
    data_text[0] = '0';
    data_text[1] = 'x';
    hex::writeDigits(data, data_text + 2);

    json::Member call[2] = {
        {"to", json::Value::borrowString(kEntryPointText)},
        {"data", json::Value::borrowString({data_text, sizeof data_text})},
    };
    json::Value call_object;
    call_object.kind = json::Kind::Object;
    call_object.object.items = call;
    call_object.object.len = 2;
    json::Value items[2] = {call_object, json::Value::borrowString("latest")};

    auto result = client.call("eth_call", json::Value::borrowArray(items, 2));
    if (!result) return fail(result.error());
    const json::OwnedValue value(client.allocator, *result);
    if (!value->isString()) return fail(Failure::UnexpectedResponse);
    return parseQuantity(value->str(), 64);
}

Result<bool> hasCode(json_rpc::Client& client, const Address& address) noexcept {
    char address_text[42];
    address.writeHex(address_text);
    json::Value items[2] = {json::Value::borrowString({address_text, sizeof address_text}),
                            json::Value::borrowString("latest")};
    auto result = client.call("eth_getCode", json::Value::borrowArray(items, 2));
    if (!result) return fail(result.error());
    const json::OwnedValue value(client.allocator, *result);
    if (!value->isString()) return fail(Failure::UnexpectedResponse);
    const std::string_view digits = hex::stripPrefix(value->str());
    for (char c : digits) {
        if (hex::digitValue(c) < 0) return fail(Failure::InvalidHexCharacter);
    }
    return !digits.empty();
}

Result<GasEstimate> estimateUserOperationGas(json_rpc::Client& client, Allocator, std::string_view userOp) noexcept {
    auto result = callWithUserOp(client, "eth_estimateUserOperationGas", userOp);
    if (!result) return fail(result.error());
    const json::OwnedValue value(client.allocator, *result);
    if (!value->isObject()) return fail(Failure::UnexpectedResponse);

    // Presence of all three first, then their types.
    const json::Value* call = value->find("callGasLimit");
    const json::Value* verification = value->find("verificationGasLimit");
    const json::Value* pre = value->find("preVerificationGas");
    if (call == nullptr || verification == nullptr || pre == nullptr) return fail(Failure::MissingField);
    if (!call->isString() || !verification->isString() || !pre->isString()) return fail(Failure::UnexpectedResponse);

    GasEstimate e;
    const auto verification_limit = readHexField(value.get(), "paymasterVerificationGasLimit", kDigits128);
    const auto post_op_limit = readHexField(value.get(), "paymasterPostOpGasLimit", kDigits128);
    e.paymasterVerificationGasLimit = verification_limit ? verification_limit->low128() : 0;
    e.paymasterPostOpGasLimit = post_op_limit ? post_op_limit->low128() : 0;

    auto c = parseQuantity128(call->str());
    if (!c) return fail(c.error());
    auto v = parseQuantity128(verification->str());
    if (!v) return fail(v.error());
    auto p = parseQuantity(pre->str(), 64);
    if (!p) return fail(p.error());
    e.callGasLimit = *c;
    e.verificationGasLimit = *v;
    e.preVerificationGas = *p;
    return e;
}

Result<std::string_view> sendUserOperation(json_rpc::Client& client, Allocator a, std::string_view userOp) noexcept {
    auto result = callWithUserOp(client, "eth_sendUserOperation", userOp);
    if (!result) return fail(result.error());
    const json::OwnedValue value(client.allocator, *result);
    if (!value->isString()) return fail(Failure::UnexpectedResponse);
    return a.dupText(value->str());
}

}  // namespace vantor::core
