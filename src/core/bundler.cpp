/*
 * Builds the params of Ethereum JSON-RPC requests as text, sends them through the caller's client
 * and turns the replies into typed values. Two local helpers cover the common shapes, an operation
 * with its EntryPoint and an address at "latest", while readNonce assembles its own eth_call.
 * Failures surface in a fixed order: the client's error, then a reply of the wrong JSON type, then
 * unreadable contents. Reply text belongs to a value local to each call, so results are converted
 * or copied before returning.
 */
#include "core/bundler.hpp"

#include <algorithm>
#include <cstring>

#include "core/apply.hpp"
#include "core/userop.hpp"
#include "json/owned.hpp"
#include "primitives/abi.hpp"
#include "primitives/quantity.hpp"
#include "utils/hex.hpp"

namespace vantor::core {

namespace {

// getNonce(address,uint192)
constexpr std::uint8_t kGetNonceSelector[4] = {0x35, 0x56, 0x7e, 0x1a};

// Params [userOp, EntryPoint] of the two bundler methods that take an operation.
Result<json::Value> callWithUserOp(json_rpc::Client& client, std::string_view method, std::string_view userOp,
                                   std::string_view entryPoint) noexcept {
    // The pieces join into [USEROP,"ENTRYPOINT"]. The operation goes in unquoted because it is
    // already JSON, and the entry point is not escaped, so it must be plain address text.
    const std::string_view parts[] = {"[", userOp, ",\"", entryPoint, "\"]"};
    return client.callWithParams(method, parts);
}

// Empty input passes, which lets the callers treat a bare "0x" as an address without code.
bool onlyHexDigits(std::string_view digits) noexcept {
    for (char c : digits) {
        if (hex::digitValue(c) < 0) return false;
    }
    return true;
}

// The EIP-7702 delegation designator that precedes the delegate's address.
constexpr std::uint8_t kDelegationPrefix[3] = {0xef, 0x01, 0x00};

// A method whose params are ["ADDRESS","latest"]; its result must be a string,
// whose text `read` takes.
template <class Read>
auto callWithAddress(json_rpc::Client& client, std::string_view method, const Address& address, Read read) noexcept
    -> decltype(read(std::string_view{})) {
    constexpr std::string_view kTail = R"(","latest"])";
    // The array is sized exactly: 2 opening characters, 42 of "0x" address text and 11 of tail
    // make 55. There is no terminating zero, so the length is passed along with it.
    char params[2 + 42 + kTail.size()] = {'[', '"'};
    address.writeHex(params + 2);
    std::copy(kTail.begin(), kTail.end(), params + 2 + 42);
    auto result = client.callWithParams(method, {params, sizeof params});
    if (!result) return fail(result.error());
    // The string handed to read is borrowed from this local value, so read must return something
    // that does not point into it.
    const json::OwnedValue value(client.allocator, *result);
    if (!value->isString()) return fail(Failure::UnexpectedResponse);
    return read(value->str());
}

}  // namespace

// params_ points at item_ and item_ at text_, all inside this object, which is why copying is
// deleted: a copy would still refer to the original's members. Borrowing text_ before it is filled
// works because only its address and length are taken; the body then writes "0x" and 64 digits, 66
// characters in all.
HashParams::HashParams(const std::uint8_t hash[32]) noexcept
    : item_(json::Value::borrowString({text_, sizeof text_})), params_(json::Value::borrowArray(&item_, 1)) {
    text_[0] = '0';
    text_[1] = 'x';
    hex::writeDigits({hash, 32}, text_ + 2);
}

Result<U256> readNonce(json_rpc::Client& client, const Address& sender, const U256& key,
                       std::string_view entryPoint) noexcept {
    // The call data is 4 selector bytes and two 32-byte words, the sender at 4 and the key at 36.
    // Starting from zeros supplies the padding that is not written later.
    std::uint8_t data[68] = {};
    std::memcpy(data, kGetNonceSelector, 4);
    abi::putAddress(data + 4, sender);
    // The uint192 key word: the key's low 24 bytes, big-endian.
    std::uint8_t word[32];
    key.toBigEndian(word);
    // Skipping 8 bytes on both sides drops the key's upper 64 bits and leaves bytes 36 to 43 zero,
    // as the ABI requires for a uint192.
    std::memcpy(data + 36 + 8, word + 8, 24);
    // [{"to":ENTRYPOINT,"data":DATA},"latest"], as the JSON writer would
    // put it: every string is plain hex.
    constexpr std::string_view kHead = R"([{"to":")";
    constexpr std::string_view kData = R"(","data":"0x)";
    constexpr std::string_view kTail = R"("},"latest"])";
    // The params buffer is sized from one EntryPoint text, so this keeps it right for the other
    // one too.
    static_assert(kEntryPointText.size() == kEntryPointV08Text.size());
    char params[kHead.size() + kEntryPointText.size() + kData.size() + 2 * sizeof data + kTail.size()];
    // The length is checked before copying because a longer text would overrun the buffer and a
    // shorter one would leave its end unwritten.
    if (entryPoint.size() != kEntryPointText.size()) return fail(Failure::InvalidValue);
    char* p = params;
    p = std::copy(kHead.begin(), kHead.end(), p);
    p = std::copy(entryPoint.begin(), entryPoint.end(), p);
    p = std::copy(kData.begin(), kData.end(), p);
    hex::writeDigits(data, p);
    p += 2 * sizeof data;
    std::copy(kTail.begin(), kTail.end(), p);

    auto result = client.callWithParams("eth_call", {params, sizeof params});
    if (!result) return fail(result.error());
    const json::OwnedValue value(client.allocator, *result);
    if (!value->isString()) return fail(Failure::UnexpectedResponse);
    // 64 hex digits are the full 256 bits of the returned word.
    return parseQuantity(value->str(), 64);
}

Result<bool> hasCode(json_rpc::Client& client, const Address& address) noexcept {
    return callWithAddress(client, "eth_getCode", address, [](std::string_view text) -> Result<bool> {
        // "0x" strips to nothing and gives false, while "0xef01" leaves four digits and gives
        // true. An odd digit count is accepted here, unlike in readCodeState, since nothing is
        // decoded.
        const std::string_view digits = hex::stripPrefix(text);
        if (!onlyHexDigits(digits)) return fail(Failure::InvalidHexCharacter);
        return !digits.empty();
    });
}

Result<CodeState> readCodeState(json_rpc::Client& client, const Address& address) noexcept {
    return callWithAddress(client, "eth_getCode", address, [](std::string_view text) -> Result<CodeState> {
        const std::string_view digits = hex::stripPrefix(text);
        if (!onlyHexDigits(digits)) return fail(Failure::InvalidHexCharacter);
        if (digits.size() % 2 != 0) return fail(Failure::UnexpectedResponse);
        CodeState state;
        if (digits.empty()) return state;
        // The kind is set to Other first, so the early returns below report ordinary code.
        // Delegation replaces it only after both the length, 46 digits for 23 bytes, and the
        // prefix match.
        state.kind = CodeState::Other;
        // Only the 23 bytes of a designator are worth decoding.
        if (digits.size() != 2 * (sizeof kDelegationPrefix + 20)) return state;
        std::uint8_t code[sizeof kDelegationPrefix + 20];
        if (!hex::decodeInto(digits, code)) return fail(Failure::InvalidHexCharacter);
        if (std::memcmp(code, kDelegationPrefix, sizeof kDelegationPrefix) != 0) return state;
        state.kind = CodeState::Delegation;
        state.delegate = Address::fromBytes(code + sizeof kDelegationPrefix);
        return state;
    });
}

Result<std::uint64_t> readTransactionCount(json_rpc::Client& client, const Address& address) noexcept {
    return callWithAddress(client, "eth_getTransactionCount", address, [](std::string_view text) -> Result<std::uint64_t> {
        // At most 16 hex digits means at most 64 bits, so the lowest limb holds the whole count:
        // "0x10" gives 16.
        auto count = parseQuantity(text, 16);
        if (!count) return fail(count.error());
        return count->limb[0];
    });
}

Result<GasEstimate> estimateUserOperationGas(json_rpc::Client& client, std::string_view userOp,
                                             std::string_view entryPoint) noexcept {
    auto result = callWithUserOp(client, "eth_estimateUserOperationGas", userOp, entryPoint);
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
    // The paymaster limits are optional, so an absent or unreadable one becomes 0 instead of
    // failing the estimate as the three required fields do.
    const auto verification_limit = readHexField(value.get(), "paymasterVerificationGasLimit", kDigits128);
    const auto post_op_limit = readHexField(value.get(), "paymasterPostOpGasLimit", kDigits128);
    e.paymasterVerificationGasLimit = verification_limit ? verification_limit->low128() : 0;
    e.paymasterPostOpGasLimit = post_op_limit ? post_op_limit->low128() : 0;

    auto c = parseQuantity128(call->str());
    if (!c) return fail(c.error());
    auto v = parseQuantity128(verification->str());
    if (!v) return fail(v.error());
    // This field is 256 bits wide in GasEstimate, hence 64 digits, whereas the two limits above
    // must fit in 128 bits.
    auto p = parseQuantity(pre->str(), 64);
    if (!p) return fail(p.error());
    e.callGasLimit = *c;
    e.verificationGasLimit = *v;
    e.preVerificationGas = *p;
    return e;
}

Result<std::string_view> sendUserOperation(json_rpc::Client& client, Allocator a, std::string_view userOp,
                                           std::string_view entryPoint) noexcept {
    auto result = callWithUserOp(client, "eth_sendUserOperation", userOp, entryPoint);
    if (!result) return fail(result.error());
    const json::OwnedValue value(client.allocator, *result);
    if (!value->isString()) return fail(Failure::UnexpectedResponse);
    // The copy is needed because the reply's text goes away with the local value; the caller's
    // allocator provides the block that outlives this call.
    return a.dupText(value->str());
}

}  // namespace vantor::core
