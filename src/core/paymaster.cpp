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

// The params array as compact text in pieces, each written in `a` where it
// is not already text: the same bytes the JSON writer puts for the array of
// the operation's tree and the other params. `chain` holds the chain id's
// digits; `parts` receives the pieces and their number is returned.
constexpr std::size_t kMaxParamParts = 10;

Result<std::size_t> writeParams(Allocator a, const UserOpParam& userOp, std::string_view entryPoint,
                                std::uint64_t chainId, const json::Value* context, char (&chain)[66],
                                std::string_view (&parts)[kMaxParamParts]) noexcept {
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
    const std::size_t chain_len = formatQuantity(U256::fromU64(chainId), chain);
    std::size_t n = 0;
    parts[n++] = "[";
    parts[n++] = op;
    parts[n++] = ",";
    parts[n++] = *ep;
    parts[n++] = ",\"";
    parts[n++] = {chain, chain_len};
    parts[n++] = "\"";
    if (context != nullptr) {
        auto written = json::write(a, *context);
        if (!written) return fail(written.error());
        parts[n++] = ",";
        parts[n++] = *written;
    }
    parts[n++] = "]";
    return n;
}

// One request; on success `result` holds the reply's result for the caller's
// optional keys.
Result<Common> request(json_rpc::Client& client, Allocator a, std::string_view method, const UserOpParam& userOp,
                       std::string_view entryPoint, std::uint64_t chainId, const json::Value* context,
                       U128* postOp) noexcept {
    Result<json::Value> result = fail(Failure::OutOfMemory);
    {
        // The params text lives only as long as the request.
        Arena scratch(client.scratchParent());
        char chain[66];
        std::string_view parts[kMaxParamParts];
        auto n = writeParams(scratch.allocator(), userOp, entryPoint, chainId, context, chain, parts);
        if (!n) {
            client.skipId();  // as a request whose params cannot be written
            return fail(n.error());
        }
        result = client.callWithParams(method, std::span<const std::string_view>(parts, *n));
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
