// The built-in middleware: gas prices from the hosted service or from any
// node, and paymaster sponsorship.
#include "c_api/last_error.hpp"
#include "json_rpc/rpc_error.hpp"
#include "send/gas_price.hpp"
#include "send/sponsor.hpp"

using vantor::capi::report;

extern "C" {

// The price is received in a local and copied to *out only on success, so a failed query leaves
// the host's record as it was.
AA_API aa_status aa_gas_vantor(aa_context* ctx, aa_gas_price* out) {
    vantor::json_rpc::clearRpcError();
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    if (out == nullptr) return AA_ERR_NULL_ARGUMENT;
    auto price = vantor::send::hostedGasPrice(*ctx);
    if (!price) return report(price.error());
    *out = *price;
    return AA_OK;
}

// Same contract as aa_gas_vantor, with the price taken from nodeGasPrice, so a host can swap one
// for the other without changing its error handling.
AA_API aa_status aa_gas_node(aa_context* ctx, aa_gas_price* out) {
    vantor::json_rpc::clearRpcError();
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    if (out == nullptr) return AA_ERR_NULL_ARGUMENT;
    auto price = vantor::send::nodeGasPrice(*ctx);
    if (!price) return report(price.error());
    *out = *price;
    return AA_OK;
}

AA_API aa_status aa_paymaster_vantor(aa_context* ctx, const uint8_t* user_op_json, size_t user_op_json_len,
                                     const char* entry_point, uint64_t chain_id, int32_t is_final,
                                     aa_paymaster_result* out) {
    vantor::json_rpc::clearRpcError();
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    if (out == nullptr) return AA_ERR_NULL_ARGUMENT;
    // A missing operation text counts as a paymaster failure, not as a null argument. entry_point
    // is not checked here and reaches sponsor even when null.
    if (user_op_json == nullptr) return AA_ERR_PAYMASTER;
    // The text is passed as pointer and length, so it needs no terminator. The result is filled in
    // place through out, so its contents after a failure are up to sponsor.
    auto sponsored = vantor::send::sponsor(*ctx, vantor::send::OpText::Host,
                                           {reinterpret_cast<const char*>(user_op_json), user_op_json_len},
                                           entry_point, chain_id, is_final, *out);
    if (!sponsored) return report(sponsored.error());
    return AA_OK;
}

}  // extern "C"
