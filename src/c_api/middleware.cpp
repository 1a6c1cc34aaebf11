// The built-in middleware: gas prices from the hosted service or from any
// node, and paymaster sponsorship.
#include "c_api/last_error.hpp"
#include "c_api/with_endpoint.hpp"
#include "core/gas.hpp"
#include "json_rpc/rpc_error.hpp"
#include "send/sponsor.hpp"
#include "utils/arena.hpp"

using vantor::capi::setLastError;
using vantor::capi::withEndpoint;
namespace core = vantor::core;

namespace {

const char* gasPriceMessage(core::GasPriceProblem p) noexcept {
    switch (p) {
        case core::GasPriceProblem::NotAnObject:
            return "vantor_getUserOperationGasPrice: unexpected response";
        case core::GasPriceProblem::MissingFast:
            return "vantor_getUserOperationGasPrice: missing 'fast' field";
        case core::GasPriceProblem::FastNotAnObject:
            return "vantor_getUserOperationGasPrice: 'fast' is not an object";
        case core::GasPriceProblem::MissingMaxFee:
            return "vantor_getUserOperationGasPrice: missing maxFeePerGas";
        case core::GasPriceProblem::MissingPriorityFee:
            return "vantor_getUserOperationGasPrice: missing maxPriorityFeePerGas";
        case core::GasPriceProblem::Request:
            break;  // the caller reports the client's failure by name
    }
    return "vantor_getUserOperationGasPrice failed";
}

constexpr const char* kGasBuildMessage = "failed to build RPC URL for gas price";
constexpr const char* kGasClientMessage = "failed to create RPC client for gas price";

aa_status fill(aa_gas_price& out, const core::FastGasPrice& price) noexcept {
    out.max_fee_per_gas = price.maxFeePerGas;
    out.max_priority_fee_per_gas = price.maxPriorityFeePerGas;
    return AA_OK;
}

// The endpoint's URL comes from the context's allocator; the reply's result
// lives in an arena, released on return.
template <class Use>
aa_status withGasEndpoint(aa_context& ctx, Use&& use) noexcept {
    vantor::Arena arena(ctx.allocator);
    return withEndpoint(ctx, ctx.allocator, AA_ERR_RPC, kGasBuildMessage, kGasClientMessage,
                        [&](vantor::json_rpc::Client& client) {
                            client.allocator = arena.allocator();
                            return use(client);
                        });
}

}  // namespace

extern "C" {

AA_API aa_status aa_gas_vantor(aa_context* ctx, aa_gas_price* out) {
    vantor::json_rpc::clearRpcError();
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    if (out == nullptr) return AA_ERR_NULL_ARGUMENT;
    return withGasEndpoint(*ctx, [&](vantor::json_rpc::Client& client) {
        auto price = core::fetchFastGasPrice(client);
        if (!price) {
            if (price.error().problem == core::GasPriceProblem::Request) {
                return vantor::capi::stepFailed(AA_ERR_RPC, "vantor_getUserOperationGasPrice failed: ",
                                                price.error().request);
            }
            setLastError({gasPriceMessage(price.error().problem)});
            return AA_ERR_RPC;
        }
        return fill(*out, *price);
    });
}

AA_API aa_status aa_gas_node(aa_context* ctx, aa_gas_price* out) {
    vantor::json_rpc::clearRpcError();
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    if (out == nullptr) return AA_ERR_NULL_ARGUMENT;
    return withGasEndpoint(*ctx, [&](vantor::json_rpc::Client& client) {
        auto price = core::fetchNodeGasPrice(client);
        if (!price) {
            if (price.error().failure) {
                return vantor::capi::stepFailed(AA_ERR_RPC, price.error().message, *price.error().failure);
            }
            setLastError({price.error().message});
            return AA_ERR_RPC;
        }
        return fill(*out, *price);
    });
}

AA_API aa_status aa_paymaster_vantor(aa_context* ctx, const uint8_t* user_op_json, size_t user_op_json_len,
                                     const char* entry_point, uint64_t chain_id, int32_t is_final,
                                     aa_paymaster_result* out) {
    vantor::json_rpc::clearRpcError();
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    if (out == nullptr) return AA_ERR_NULL_ARGUMENT;
    if (user_op_json == nullptr) return AA_ERR_PAYMASTER;
    const auto sponsored = vantor::send::sponsor(*ctx, vantor::send::OpText::Host,
                                                 {reinterpret_cast<const char*>(user_op_json), user_op_json_len},
                                                 entry_point, chain_id, is_final, *out);
    if (!sponsored) return vantor::capi::report(sponsored.error());
    return AA_OK;
}

}  // extern "C"
