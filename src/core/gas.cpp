/*
 * Gets gas fees over JSON-RPC by two routes that both end in a FastGasPrice of 64-bit numbers. One
 * makes a single request to the hosted method and reads finished fees from its "fast" object. The
 * other makes two standard requests, the tip first and the latest block second, and computes the
 * maximum fee from both. Either route stops at the first reply it cannot use and returns a failure
 * that tells which step it was.
 */
#include "core/gas.hpp"

#include "core/apply.hpp"
#include "core/bundler.hpp"
#include "json/owned.hpp"
#include "primitives/quantity.hpp"

namespace vantor::core {

std::expected<FastGasPrice, GasPriceFailure> fetchFastGasPrice(json_rpc::Client& client) noexcept {
    using Unexpected = std::unexpected<GasPriceFailure>;
    auto result = client.callWithParams("vantor_getUserOperationGasPrice", "[]");
    if (!result) return Unexpected(GasPriceFailure{GasPriceProblem::Request, result.error()});
    const json::OwnedValue value(client.allocator, *result);
    if (!value->isObject()) return Unexpected(GasPriceFailure{GasPriceProblem::NotAnObject});
    const json::Value* fast = value->find("fast");
    if (fast == nullptr) return Unexpected(GasPriceFailure{GasPriceProblem::MissingFast});
    if (!fast->isObject()) return Unexpected(GasPriceFailure{GasPriceProblem::FastNotAnObject});
    const auto max_fee = readHexField(*fast, "maxFeePerGas", kDigits128);
    if (!max_fee) return Unexpected(GasPriceFailure{GasPriceProblem::MissingMaxFee});
    const auto priority = readHexField(*fast, "maxPriorityFeePerGas", kDigits128);
    if (!priority) return Unexpected(GasPriceFailure{GasPriceProblem::MissingPriorityFee});
    return FastGasPrice{max_fee->limb[0], priority->limb[0]};
}

namespace {

// Keeps a malformed fee apart from a well-formed one that is too big, because fetchNodeGasPrice
// reports the two with different messages.
enum class FeeRead { Ok, Unreadable, TooLarge };

// A fee as a hex quantity string that fits 64 bits.
FeeRead readFee(const json::Value* v, std::uint64_t& out) noexcept {
    if (v == nullptr || !v->isString()) return FeeRead::Unreadable;
    // Parsed with room for 256 bits, not 64, so that a value such as 2^64 still parses and is then
    // found too large by the upper-limb test, instead of passing for malformed text.
    auto q = parseQuantity(v->str(), kDigits256);
    // More digits than a 256-bit value has: beyond 64 bits too.
    if (!q) return q.error() == Failure::Overflow ? FeeRead::TooLarge : FeeRead::Unreadable;
    if ((q->limb[1] | q->limb[2] | q->limb[3]) != 0) return FeeRead::TooLarge;
    out = q->limb[0];
    return FeeRead::Ok;
}

}  // namespace

std::expected<FastGasPrice, NodeGasFailure> fetchNodeGasPrice(json_rpc::Client& client) noexcept {
    using Unexpected = std::unexpected<NodeGasFailure>;
    auto tip_result = client.call("eth_maxPriorityFeePerGas", json::Value::borrowArray(nullptr, 0));
    if (!tip_result) return Unexpected(NodeGasFailure{"eth_maxPriorityFeePerGas failed: ", tip_result.error()});
    std::uint64_t tip = 0;
    // Declared outside the block so that it outlives the reply: the tip's OwnedValue ends with the
    // block, before the second request is made.
    FeeRead read;
    {
        const json::OwnedValue value(client.allocator, *tip_result);
        read = readFee(&value.get(), tip);
    }
    if (read == FeeRead::Unreadable) return Unexpected(NodeGasFailure{"eth_maxPriorityFeePerGas: unexpected response"});
    if (read == FeeRead::TooLarge)
        return Unexpected(NodeGasFailure{"eth_maxPriorityFeePerGas failed: ", Failure::Overflow});

    json::Value items[2] = {json::Value::borrowString("latest"), json::Value::fromBool(false)};
    auto block_result = client.call("eth_getBlockByNumber", json::Value::borrowArray(items, 2));
    if (!block_result) return Unexpected(NodeGasFailure{"eth_getBlockByNumber failed: ", block_result.error()});
    const json::OwnedValue block(client.allocator, *block_result);
    if (!block->isObject()) return Unexpected(NodeGasFailure{"eth_getBlockByNumber: unexpected response"});
    std::uint64_t base = 0;
    // An Unreadable fee returns at once, while TooLarge leaves base at 0 and is caught below
    // together with an overflowing sum.
    read = readFee(block->find("baseFeePerGas"), base);
    if (read == FeeRead::Unreadable) return Unexpected(NodeGasFailure{"eth_getBlockByNumber: missing baseFeePerGas"});

    // 2 x base + tip in 128 bits, then checked against 64.
    const U128 max_fee = 2 * static_cast<U128>(base) + tip;
    // With base 30 and tip 2 the result is 62; a base of 2^63 already doubles to 2^64 and is
    // refused, though the base alone fits.
    if (read == FeeRead::TooLarge || (max_fee >> 64) != 0)
        return Unexpected(NodeGasFailure{"eth_getBlockByNumber failed: ", Failure::Overflow});
    return FastGasPrice{static_cast<std::uint64_t>(max_fee), tip};
}

}  // namespace vantor::core
