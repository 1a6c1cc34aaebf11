#include "core/paymaster.hpp"

#include "core/apply.hpp"
#include "core/bundler.hpp"
#include "core/userop.hpp"
#include "json/owned.hpp"
#include "utils/arena.hpp"
#include "utils/hex.hpp"

namespace vantor::core {

namespace {

struct Common {
    Address paymaster;
    std::span<std::uint8_t> data;
};

// One request; on success `result` holds the reply's result for the caller's
// optional keys.
Result<Common> request(json_rpc::Client& client, Allocator a, std::string_view method, const json::Value& userOp,
                       std::string_view entryPoint, std::uint64_t chainId, const json::Value* context,
                       U128* postOp) noexcept {
    char chain[66];
    const std::size_t chain_len = formatQuantity(U256::fromU64(chainId), chain);
    json::Value items[4] = {userOp, json::Value::borrowString(entryPoint),
                            json::Value::borrowString({chain, chain_len}), context ? *context : json::Value{}};
    auto result = client.call(method, json::Value::borrowArray(items, context ? 4 : 3));
    if (!result) return fail(result.error());
    const json::OwnedValue value(client.allocator, *result);
    if (!value->isObject()) return fail(Failure::UnexpectedResponse);
    auto read = readPaymasterResult(a, value.get());
    if (!read) return fail(read.error());
    if (postOp != nullptr) *postOp = read->postOpGasLimit;
    return Common{read->paymaster, read->data};
}

}  // namespace

Result<PaymasterStub> getPaymasterStubData(json_rpc::Client& client, Allocator a, const json::Value& userOp,
                                           std::string_view entryPoint, std::uint64_t chainId,
                                           const json::Value* context) noexcept {
    PaymasterStub stub;
    auto r = request(client, a, "pm_getPaymasterStubData", userOp, entryPoint, chainId, context,
                     &stub.paymasterPostOpGasLimit);
    if (!r) return fail(r.error());
    stub.paymaster = r->paymaster;
    stub.paymasterData = r->data;
    return stub;
}

Result<PaymasterData> getPaymasterData(json_rpc::Client& client, Allocator a, const json::Value& userOp,
                                       std::string_view entryPoint, std::uint64_t chainId,
                                       const json::Value* context) noexcept {
    auto r = request(client, a, "pm_getPaymasterData", userOp, entryPoint, chainId, context, nullptr);
    if (!r) return fail(r.error());
    return PaymasterData{r->data, r->paymaster};
}

}  // namespace vantor::core
