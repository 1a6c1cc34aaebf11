#include "core/paymaster.hpp"

#include "core/apply.hpp"
#include "core/bundler.hpp"
#include "core/userop.hpp"
#include "json/owned.hpp"
#include "utils/arena.hpp"
#include "utils/byte_buffer.hpp"
#include "utils/hex.hpp"

namespace vantor::core {

namespace {

struct Common {
    Address paymaster;
    std::span<std::uint8_t> data;
};

// The params array as compact text, in `a`: the same bytes the JSON writer
// puts for the array of the operation's tree and the other params.
Result<std::string_view> writeParams(Allocator a, const UserOpParam& userOp, std::string_view entryPoint,
                                     std::uint64_t chainId, const json::Value* context) noexcept {
    std::string_view op = userOp.text;
    if (userOp.tree != nullptr) {
        auto written = json::write(a, *userOp.tree);
        if (!written) return fail(written.error());
        op = *written;
    }
    // The entry point is the host's text where the host calls the
    // middleware: written as the writer escapes a string.
    auto ep = json::write(a, json::Value::borrowString(entryPoint));
    if (!ep) return fail(ep.error());
    char chain[66];
    const std::size_t chain_len = formatQuantity(U256::fromU64(chainId), chain);
    std::string_view ctx;
    if (context != nullptr) {
        auto written = json::write(a, *context);
        if (!written) return fail(written.error());
        ctx = *written;
    }
    ByteBuffer params(a);
    params.reserve(op.size() + ep->size() + chain_len + ctx.size() + 8);
    params.push('[');
    params.append(op);
    params.push(',');
    params.append(*ep);
    params.append(",\"");
    params.append({chain, chain_len});
    params.push('"');
    if (context != nullptr) {
        params.push(',');
        params.append(ctx);
    }
    params.push(']');
    return params.take();
}

// One request; on success `result` holds the reply's result for the caller's
// optional keys.
Result<Common> request(json_rpc::Client& client, Allocator a, std::string_view method, const UserOpParam& userOp,
                       std::string_view entryPoint, std::uint64_t chainId, const json::Value* context,
                       U128* postOp) noexcept {
    Result<json::Value> result = fail(Failure::OutOfMemory);
    {
        // The params text lives only as long as the request.
        Arena scratch(client.callScratch.vt != nullptr ? client.callScratch : client.allocator);
        auto params = writeParams(scratch.allocator(), userOp, entryPoint, chainId, context);
        if (!params) {
            ++client.nextId;  // as a request whose params cannot be written
            return fail(params.error());
        }
        result = client.callWithParams(method, *params);
    }
    if (!result) return fail(result.error());
    const json::OwnedValue value(client.allocator, *result);
    if (!value->isObject()) return fail(Failure::UnexpectedResponse);
    auto read = readPaymasterResult(a, value.get());
    if (!read) return fail(read.error());
    if (postOp != nullptr) *postOp = read->postOpGasLimit;
    return Common{read->paymaster, read->data};
}

}  // namespace

Result<PaymasterStub> getPaymasterStubData(json_rpc::Client& client, Allocator a, const UserOpParam& userOp,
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

Result<PaymasterData> getPaymasterData(json_rpc::Client& client, Allocator a, const UserOpParam& userOp,
                                       std::string_view entryPoint, std::uint64_t chainId,
                                       const json::Value* context) noexcept {
    auto r = request(client, a, "pm_getPaymasterData", userOp, entryPoint, chainId, context, nullptr);
    if (!r) return fail(r.error());
    return PaymasterData{r->data, r->paymaster};
}

}  // namespace vantor::core
