/*
 * Has a node judge a signature through an eth_call that names no target: its data is contract
 * creation code followed by the signer, the hash and the signature. validatorCallData builds that
 * data, and callValidator sends it and turns the reply into true, false or a failure.
 * wrapSignature stands apart and packs a signature with a factory address and factory data, closed
 * by a magic suffix. Both builders compute the exact length first and write into a zeroed block,
 * which supplies the padding.
 */
#include "core/signature_check.hpp"

#include <cstring>

#include "core/signature_validator_code.hpp"
#include "json/owned.hpp"
#include "json_rpc/rpc_error.hpp"
#include "primitives/abi.hpp"
#include "utils/byte_buffer.hpp"
#include "utils/hex.hpp"

namespace vantor::core {

namespace {

// 32 + pad(n): a bytes value's length word and its padded data; false on
// overflow.
bool bytesTailSize(std::size_t n, std::size_t& out) noexcept {
    std::size_t padded = 0;
    if (!abi::padToWord(n, padded) || padded > SIZE_MAX - abi::kWord) return false;
    out = abi::kWord + padded;
    return true;
}

// Writes a bytes value's length word and data at `out` (zeroed).
std::uint8_t* putBytesTail(std::uint8_t* out, std::span<const std::uint8_t> b) noexcept {
    abi::putUint(out, b.size());
    if (!b.empty()) std::memcpy(out + abi::kWord, b.data(), b.size());
    std::size_t size = 0;
    // The result can be ignored because both callers have already passed this length through the
    // same function to size the block.
    bytesTailSize(b.size(), size);
    return out + size;
}

// Whether the node's error reply says the call reverted: the code of a revert
// with data (3), or a message that says so ("execution reverted").
bool reverted() noexcept {
    json_rpc::RpcErrorView e{};
    // Reads the client's last recorded error, so it has to be asked before another request is
    // made.
    if (!json_rpc::lastRpcError(e)) return false;
    return e.code == 3 || std::string_view(e.message).find("revert") != std::string_view::npos;
}

}  // namespace

Result<std::span<std::uint8_t>> validatorCallData(Allocator a, const Address& signer, const crypto::Digest& hash,
                                                  std::span<const std::uint8_t> signature) noexcept {
    // creation code, signer, hash, offset of the signature, its tail
    constexpr std::size_t kHead = sizeof kSignatureValidatorCode + 3 * abi::kWord;
    std::size_t tail = 0;
    if (!bytesTailSize(signature.size(), tail) || tail > SIZE_MAX - kHead) return fail(Failure::OutOfMemory);
    const std::size_t len = kHead + tail;
    std::uint8_t* out = a.zeroedBytes(len);
    if (out == nullptr) return fail(Failure::OutOfMemory);
    std::memcpy(out, kSignatureValidatorCode, sizeof kSignatureValidatorCode);
    std::uint8_t* args = out + sizeof kSignatureValidatorCode;
    abi::putAddress(args, signer);
    std::memcpy(args + abi::kWord, hash.data(), 32);
    // The offset counts from the start of the arguments, not of the block: three words, or 96
    // bytes, lead to the signature's length word.
    abi::putUint(args + 2 * abi::kWord, 3 * abi::kWord);
    putBytesTail(args + 3 * abi::kWord, signature);
    return std::span<std::uint8_t>(out, len);
}

Result<std::span<std::uint8_t>> wrapSignature(Allocator a, std::span<const std::uint8_t> initCode,
                                              std::span<const std::uint8_t> signature) noexcept {
    // Needs an initCode of at least 20 bytes, since subspan is undefined beyond the end. Those
    // first 20 bytes are the factory's address and the rest is its data, which may be empty.
    const std::span<const std::uint8_t> factoryData = initCode.subspan(20);
    std::size_t dataTail = 0, signatureTail = 0;
    if (!bytesTailSize(factoryData.size(), dataTail) || !bytesTailSize(signature.size(), signatureTail))
        return fail(Failure::OutOfMemory);
    constexpr std::size_t kFixed = 3 * abi::kWord + sizeof kWrappedSignatureMagic;
    // The order matters: once the first test has passed, SIZE_MAX - kFixed - dataTail in the
    // second cannot wrap below zero.
    if (dataTail > SIZE_MAX - kFixed || signatureTail > SIZE_MAX - kFixed - dataTail) return fail(Failure::OutOfMemory);
    const std::size_t len = kFixed + dataTail + signatureTail;
    std::uint8_t* out = a.zeroedBytes(len);
    if (out == nullptr) return fail(Failure::OutOfMemory);
    abi::putAddress(out, Address::fromBytes(initCode.data()));
    abi::putUint(out + abi::kWord, 3 * abi::kWord);
    // The signature's tail follows the factory data's. With 100 bytes of factory data, padded to
    // 128, that tail takes 160 bytes and this offset is 96 + 160 = 256.
    abi::putUint(out + 2 * abi::kWord, 3 * abi::kWord + dataTail);
    std::uint8_t* p = putBytesTail(out + 3 * abi::kWord, factoryData);
    p = putBytesTail(p, signature);
    // The magic comes last, directly after the padded signature, and is not counted in either
    // offset.
    std::memcpy(p, kWrappedSignatureMagic, sizeof kWrappedSignatureMagic);
    return std::span<std::uint8_t>(out, len);
}

Result<bool> callValidator(json_rpc::Client& client, Allocator a, std::span<const std::uint8_t> data) noexcept {
    // [{"data":"0x…"},"latest"], as the JSON writer would put it.
    constexpr std::string_view kHead = R"([{"data":"0x)";
    constexpr std::string_view kTail = R"("},"latest"])";
    ByteBuffer params(a);
    params.reserve(kHead.size() + 2 * data.size() + kTail.size());
    params.append(kHead);
    params.appendHexDigits(data);
    params.append(kTail);
    auto text = params.take();
    if (!text) return fail(Failure::OutOfMemory);

    // A revert is the validator's answer, not a failure worth a warning line.
    const bool warns = client.warnOnErrorReply;
    // Switched off for this one request and put back straight after it, ahead of every return, so
    // the client keeps the caller's setting.
    client.warnOnErrorReply = false;
    auto result = client.callWithParams("eth_call", *text);
    client.warnOnErrorReply = warns;
    a.freeText(*text);
    if (!result) {
        if (result.error() == Failure::JsonRpcError) {
            if (reverted()) return false;
            // For an error other than a revert, the warning held back above is written here,
            // provided the caller had warnings on and the node sent a message.
            json_rpc::RpcErrorView e{};
            if (warns && json_rpc::lastRpcError(e) && e.message[0] != '\0')
                json_rpc::writeErrorWarning(client.http, a, "eth_call", e.message);
        }
        return fail(result.error());
    }
    const json::OwnedValue value(client.allocator, *result);
    if (!value->isString()) return fail(Failure::UnexpectedResponse);
    const std::string_view answer = hex::stripPrefix(value->str());
    // The answer must be a single byte: "0x01" is valid and "0x00" is not, while an empty result
    // or a full 32-byte word is an unexpected response.
    if (answer == "01") return true;
    if (answer == "00") return false;
    return fail(Failure::UnexpectedResponse);
}

}  // namespace vantor::core
