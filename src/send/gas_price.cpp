/*
 * Gets gas fees in two ways: hostedGasPrice asks a service for ready-made fees, while nodeGasPrice
 * derives them from a node's tip and latest base fee. Both run inside withGasClient, which sets up
 * the endpoint, the client and an arena for results, and returns before any request if there is no
 * URL. readFee separates unreadable fees from those that are too large, so nodeGasPrice can report
 * them differently. The first failure ends the operation, and no partial price is returned.
 */
#include "send/gas_price.hpp"

#include "core/apply.hpp"
#include "json/owned.hpp"
#include "primitives/quantity.hpp"
#include "send/endpoint.hpp"
#include "send/messages.hpp"
#include "utils/arena.hpp"

namespace vantor::send {

namespace {

// The messages of both gas services.
constexpr const char* kBuildUrl = "failed to build RPC URL for gas price";
constexpr const char* kCreateClient = "failed to create RPC client for gas price";
constexpr Messages kHosted{AA_ERR_RPC, kBuildUrl, kCreateClient, "vantor_getUserOperationGasPrice failed: "};
constexpr const char* kHostedNotAnObject = "vantor_getUserOperationGasPrice: unexpected response";
constexpr const char* kHostedMissingFast = "vantor_getUserOperationGasPrice: missing 'fast' field";
constexpr const char* kHostedFastNotAnObject = "vantor_getUserOperationGasPrice: 'fast' is not an object";
constexpr const char* kHostedMissingMaxFee = "vantor_getUserOperationGasPrice: missing maxFeePerGas";
constexpr const char* kHostedMissingPriorityFee = "vantor_getUserOperationGasPrice: missing maxPriorityFeePerGas";
constexpr Messages kTip{AA_ERR_RPC, kBuildUrl, kCreateClient, "eth_maxPriorityFeePerGas failed: "};
constexpr const char* kTipUnreadable = "eth_maxPriorityFeePerGas: unexpected response";
constexpr Messages kBlock{AA_ERR_RPC, kBuildUrl, kCreateClient, "eth_getBlockByNumber failed: "};
constexpr const char* kBlockNotAnObject = "eth_getBlockByNumber: unexpected response";
constexpr const char* kBlockMissingBaseFee = "eth_getBlockByNumber: missing baseFeePerGas";

// Runs `use(client)` over a client of the context's endpoint: the URL in the
// context's allocator, the replies' results in an arena released on return.
template <class Use>
Outcome<aa_gas_price> withGasClient(aa_context& ctx, Use&& use) noexcept {
    Arena arena(ctx.allocator);
    const Endpoint endpoint(ctx, ctx.allocator);
    // kHosted can serve both services here because its URL and client texts are the same as those
    // of kTip and kBlock; only the request text differs.
    if (auto f = endpoint.failure()) return failed(kHosted, *f);
    json_rpc::Client client = endpoint.client(ctx);
    // Replaces the context allocator that endpoint.client put in, so results go to the arena. The
    // price is returned by value and does not depend on the arena.
    client.allocator = arena.allocator();
    return use(client);
}

enum class FeeRead { Ok, Unreadable, TooLarge };

// A fee as a hex quantity string that fits 64 bits.
FeeRead readFee(const json::Value* v, std::uint64_t& out) noexcept {
    // A missing field arrives as null and counts as unreadable, as does a value of another type,
    // such as a plain JSON number.
    if (v == nullptr || !v->isString()) return FeeRead::Unreadable;
    auto q = parseQuantity(v->str(), core::kDigits256);
    // More digits than a 256-bit value has: beyond 64 bits too.
    if (!q) return q.error() == Failure::Overflow ? FeeRead::TooLarge : FeeRead::Unreadable;
    // 0xffffffffffffffff passes; 0x10000000000000000 sets limb[1] and is too large.
    if ((q->limb[1] | q->limb[2] | q->limb[3]) != 0) return FeeRead::TooLarge;
    out = q->limb[0];
    return FeeRead::Ok;
}

}  // namespace

Outcome<aa_gas_price> hostedGasPrice(aa_context& ctx) noexcept {
    return withGasClient(ctx, [](json_rpc::Client& client) -> Outcome<aa_gas_price> {
        auto result = client.callWithParams("vantor_getUserOperationGasPrice", "[]");
        if (!result) return failed(kHosted, result.error());
        const json::OwnedValue value(client.allocator, *result);
        if (!value->isObject()) return stop(AA_ERR_RPC, kHostedNotAnObject);
        const json::Value* fast = value->find("fast");
        if (fast == nullptr) return stop(AA_ERR_RPC, kHostedMissingFast);
        if (!fast->isObject()) return stop(AA_ERR_RPC, kHostedFastNotAnObject);
        const auto max_fee = core::readHexField(*fast, "maxFeePerGas", core::kDigits128);
        if (!max_fee) return stop(AA_ERR_RPC, kHostedMissingMaxFee);
        const auto priority = core::readHexField(*fast, "maxPriorityFeePerGas", core::kDigits128);
        if (!priority) return stop(AA_ERR_RPC, kHostedMissingPriorityFee);
        return aa_gas_price{max_fee->limb[0], priority->limb[0]};
    });
}

Outcome<aa_gas_price> nodeGasPrice(aa_context& ctx) noexcept {
    return withGasClient(ctx, [](json_rpc::Client& client) -> Outcome<aa_gas_price> {
        auto tip_result = client.call("eth_maxPriorityFeePerGas", json::Value::borrowArray(nullptr, 0));
        if (!tip_result) return failed(kTip, tip_result.error());
        std::uint64_t tip = 0;
        FeeRead read;
        {
            // The inner scope ends this value's life before the second request; only tip and read
            // are needed later.
            const json::OwnedValue value(client.allocator, *tip_result);
            read = readFee(&value.get(), tip);
        }
        if (read == FeeRead::Unreadable) return stop(AA_ERR_RPC, kTipUnreadable);
        if (read == FeeRead::TooLarge) return failed(kTip, Failure::Overflow);

        // The false asks for transaction hashes instead of whole transactions, which keeps the
        // reply smaller; only the base fee is read from it.
        json::Value items[2] = {json::Value::borrowString("latest"), json::Value::fromBool(false)};
        auto block_result = client.call("eth_getBlockByNumber", json::Value::borrowArray(items, 2));
        if (!block_result) return failed(kBlock, block_result.error());
        const json::OwnedValue block(client.allocator, *block_result);
        if (!block->isObject()) return stop(AA_ERR_RPC, kBlockNotAnObject);
        std::uint64_t base = 0;
        read = readFee(block->find("baseFeePerGas"), base);
        // A block without a base fee, as on a chain without EIP-1559, ends here because readFee
        // treats null as unreadable.
        if (read == FeeRead::Unreadable) return stop(AA_ERR_RPC, kBlockMissingBaseFee);

        // 2 x base + tip in 128 bits, then checked against 64.
        const U128 max_fee = 2 * static_cast<U128>(base) + tip;
        // A base of 100 and a tip of 5 give 205. The sum of 64-bit inputs cannot wrap 128 bits, so
        // the shift catches any excess. base stays 0 when readFee says TooLarge, so the sum alone
        // could pass and read must be tested as well.
        if (read == FeeRead::TooLarge || (max_fee >> 64) != 0) return failed(kBlock, Failure::Overflow);
        return aa_gas_price{static_cast<std::uint64_t>(max_fee), tip};
    });
}

}  // namespace vantor::send
