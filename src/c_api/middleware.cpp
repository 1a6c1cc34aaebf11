// The built-in middleware: gas prices from the hosted service or from any
// node, and paymaster sponsorship.
#include <cstring>

#include "c_api/last_error.hpp"
#include "c_api/with_endpoint.hpp"
#include "core/gas.hpp"
#include "core/paymaster.hpp"
#include "json_rpc/rpc_error.hpp"
#include "utils/arena.hpp"

using vantor::capi::setLastError;
using vantor::capi::withEndpoint;
namespace core = vantor::core;
namespace json = vantor::json;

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

// Sponsorship result of either phase, with the data in the C heap.
struct Sponsorship {
    vantor::Address paymaster;
    std::span<std::uint8_t> data;
    vantor::U128 postOp = 0;
};

// Both phases of the built-in paymaster middleware over `client`, whose
// allocator is an arena of this call.
aa_status sponsor(aa_context& ctx, vantor::json_rpc::Client& client, const uint8_t* user_op_json,
                  size_t user_op_json_len, const char* entry_point, uint64_t chain_id, int32_t is_final,
                  aa_paymaster_result& out) noexcept {
    const vantor::Allocator a = client.allocator;
    auto user_op = json::parse(a, {reinterpret_cast<const char*>(user_op_json), user_op_json_len});
    if (!user_op) {
        setLastError({"failed to parse UserOp JSON in paymaster middleware"});
        return AA_ERR_PAYMASTER;
    }
    const std::string_view ep = entry_point == nullptr ? std::string_view{} : std::string_view(entry_point);

    const json::Value* pm_context = ctx.has_paymaster_context ? &ctx.paymaster_context : nullptr;
    Sponsorship s;
    if (is_final == 0) {
        auto stub = core::getPaymasterStubData(client, a, *user_op, ep, chain_id, pm_context);
        if (!stub) return vantor::capi::stepFailed(AA_ERR_PAYMASTER, "pm_getPaymasterStubData failed: ", stub.error());
        s = Sponsorship{stub->paymaster, stub->paymasterData, stub->paymasterPostOpGasLimit};
    } else {
        auto data = core::getPaymasterData(client, a, *user_op, ep, chain_id, pm_context);
        if (!data) return vantor::capi::stepFailed(AA_ERR_PAYMASTER, "pm_getPaymasterData failed: ", data.error());
        s = Sponsorship{data->paymaster, data->paymasterData, 0};
    }
    // The host receives its own exact block of the data, from the context's
    // allocator.
    auto handed = ctx.allocator.dupBytes(s.data);
    if (!handed) return AA_ERR_OUT_OF_MEMORY;
    std::memcpy(out.paymaster, s.paymaster.bytes.data(), 20);
    out.paymaster_verification_gas_limit = 0;
    out.paymaster_post_op_gas_limit = static_cast<std::uint64_t>(s.postOp);
    out.paymaster_data = handed->data();
    out.paymaster_data_len = handed->size();
    return AA_OK;
}

}  // namespace

extern "C" {

AA_API aa_status aa_gas_vantor(aa_context* ctx, aa_gas_price* out) {
    vantor::json_rpc::clearRpcError();
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    if (out == nullptr) return AA_ERR_NULL_ARGUMENT;
    return withEndpoint(*ctx, ctx->allocator, AA_ERR_RPC, kGasBuildMessage, kGasClientMessage,
                        [&](vantor::json_rpc::Client& client) {
                            auto price = core::fetchFastGasPrice(client);
                            if (!price) {
                                if (price.error().problem == core::GasPriceProblem::Request) {
                                    return vantor::capi::stepFailed(
                                        AA_ERR_RPC, "vantor_getUserOperationGasPrice failed: ", price.error().request);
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
    return withEndpoint(*ctx, ctx->allocator, AA_ERR_RPC, kGasBuildMessage, kGasClientMessage,
                        [&](vantor::json_rpc::Client& client) {
                            auto price = core::fetchNodeGasPrice(client);
                            if (!price) {
                                if (price.error().failure) {
                                    return vantor::capi::stepFailed(AA_ERR_RPC, price.error().message,
                                                                    *price.error().failure);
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
    // Everything but the data handed over lives in this arena.
    vantor::Arena arena(ctx->allocator);
    return withEndpoint(*ctx, arena.allocator(), AA_ERR_PAYMASTER, "failed to build RPC URL for paymaster",
                        "failed to create RPC client for paymaster", [&](vantor::json_rpc::Client& client) {
                            return sponsor(*ctx, client, user_op_json, user_op_json_len, entry_point, chain_id,
                                           is_final, *out);
                        });
}

}  // extern "C"
