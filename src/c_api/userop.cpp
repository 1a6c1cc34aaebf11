// The user-operation record: building, hashing, signing, its JSON text, and
// merging gas and paymaster results into it.
#include <cstring>

#include "c_api/last_error.hpp"
#include "handles/userop.hpp"
#include "json_rpc/rpc_error.hpp"

using vantor::capi::report;

namespace {

// Views the caller's bytes as text without copying, so the view lasts only as long as the caller's
// buffer. The length alone marks the end; no terminating zero is needed.
std::string_view textOf(const uint8_t* json, size_t len) noexcept { return {reinterpret_cast<const char*>(json), len}; }

}  // namespace

extern "C" {

AA_API aa_status aa_userop_build(const aa_account* account, const aa_call* calls, size_t calls_len,
                                 aa_userop** out_userop) {
    if (out_userop == nullptr) return AA_ERR_NULL_ARGUMENT;
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (calls == nullptr || calls_len == 0) return AA_ERR_INVALID_CALLS;
    // The output pointer is assigned only after this succeeds, so on failure the caller's variable
    // keeps its earlier value.
    auto built = vantor::handles::buildUserOp(*account, calls, calls_len);
    if (!built) return report(built.error());
    *out_userop = *built;
    return AA_OK;
}

AA_API aa_status aa_userop_destroy(aa_userop* userop) {
    // Null is answered with a status here, unlike free(). After a successful call the caller must
    // not use the pointer again.
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    vantor::handles::releaseUserOpRecord(userop);
    return AA_OK;
}

AA_API aa_status aa_userop_hash(const aa_userop* userop, const aa_account* account, uint8_t* out_user_op_hash) {
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    // The account must be non-null but is otherwise unused: the digest is computed from the record
    // alone.
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (out_user_op_hash == nullptr) return AA_ERR_NULL_ARGUMENT;
    const auto h = vantor::handles::userOpHash(*userop);
    // No buffer length is passed in, so the caller must provide room for the whole digest.
    std::memcpy(out_user_op_hash, h.data(), h.size());
    return AA_OK;
}

AA_API aa_status aa_userop_sign(aa_userop* userop, const aa_account* account) {
    // Clearing comes ahead of the null checks, so even a call refused there leaves no earlier RPC
    // error to be mistaken for its own.
    vantor::json_rpc::clearRpcError();  // a JSON-RPC signer may fill it
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    auto signed_op = vantor::handles::signUserOp(*userop, *account);
    if (!signed_op) return report(signed_op.error());
    return AA_OK;
}

AA_API aa_status aa_userop_set_signature(aa_userop* userop, const uint8_t* sig, size_t sig_len) {
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    if (sig == nullptr) return AA_ERR_NULL_ARGUMENT;
    auto set = vantor::handles::setSignature(*userop, {sig, sig_len});
    if (!set) return report(set.error());
    return AA_OK;
}

AA_API aa_status aa_userop_to_json(const aa_userop* userop, uint8_t** out_json, size_t* out_json_len) {
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    if (out_json == nullptr || out_json_len == nullptr) return AA_ERR_NULL_ARGUMENT;
    // The text is allocated on the C heap and handed over through out_json, so the caller owns it
    // afterwards. On failure neither output is written.
    auto text = vantor::core::toJsonText(userop->op, userop->signature, vantor::cHeap());
    // Running out of memory keeps its own status and the other failures share one. Neither goes
    // through report, unlike the errors of the neighbouring functions.
    if (!text) return text.error() == vantor::Failure::OutOfMemory ? AA_ERR_OUT_OF_MEMORY : AA_ERR_JSON_SERIALIZE;
    *out_json = reinterpret_cast<uint8_t*>(const_cast<char*>(text->data()));
    *out_json_len = text->size();
    return AA_OK;
}

AA_API aa_status aa_userop_apply_gas_json(aa_userop* userop, const uint8_t* json_text, size_t json_len) {
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    // Null text counts as unparsable input, not as a null argument. A non-null pointer with length
    // zero goes on as empty text.
    if (json_text == nullptr) return AA_ERR_JSON_PARSE;
    auto applied = vantor::handles::applyGasJson(*userop, textOf(json_text, json_len));
    if (!applied) return report(applied.error());
    return AA_OK;
}

AA_API aa_status aa_userop_apply_paymaster_json(aa_userop* userop, const uint8_t* json_text, size_t json_len) {
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    if (json_text == nullptr) return AA_ERR_JSON_PARSE;
    auto applied = vantor::handles::applyPaymasterJson(*userop, textOf(json_text, json_len));
    if (!applied) return report(applied.error());
    return AA_OK;
}

}  // extern "C"
