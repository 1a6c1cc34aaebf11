// Sending a user operation: in one call with and without options, or
// prepared into a record and submitted apart; and replacing one that waits.
#include <cstring>

#include "c_api/last_error.hpp"
#include "json_rpc/rpc_error.hpp"
#include "send/replace.hpp"
#include "send/user_operation.hpp"

namespace send = vantor::send;
using vantor::capi::report;

extern "C" {

// Same path as aa_send_userop_with, using default options. An empty batch is refused before
// anything is sent, with the status also used for a null calls pointer.
AA_API aa_status aa_send_userop(const aa_account* account, const aa_call* calls, size_t calls_len,
                                uint8_t* out_user_op_hash) {
    vantor::json_rpc::clearRpcError();
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (calls == nullptr || calls_len == 0) return AA_ERR_INVALID_CALLS;
    if (out_user_op_hash == nullptr) return AA_ERR_NULL_ARGUMENT;
    auto hash = send::sendCalls(*account, calls, calls_len, send::Options{});
    if (!hash) return report(hash.error());
    // Copies the whole hash, so the host's buffer must hold hash->size() bytes; no length is
    // passed that could be checked.
    std::memcpy(out_user_op_hash, hash->data(), hash->size());
    return AA_OK;
}

AA_API aa_status aa_send_userop_with(const aa_account* account, const aa_call* calls, size_t calls_len,
                                     const aa_send_options* options, uint8_t* out_user_op_hash) {
    vantor::json_rpc::clearRpcError();
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (calls == nullptr || calls_len == 0) return AA_ERR_INVALID_CALLS;
    if (out_user_op_hash == nullptr) return AA_ERR_NULL_ARGUMENT;
    // options may be null as far as this function is concerned; readSendOptions judges it. Reading
    // comes before sendCalls, so a rejected options record means nothing was sent.
    auto o = send::readSendOptions(options);
    if (!o) return report(o.error());
    auto hash = send::sendCalls(*account, calls, calls_len, *o);
    if (!hash) return report(hash.error());
    std::memcpy(out_user_op_hash, hash->data(), hash->size());
    return AA_OK;
}

// Takes the same inputs as aa_send_userop_with but ends with a record instead of a hash. On
// success the record passes to the host, which can change it before aa_userop_send; on failure
// *out_userop is not written.
AA_API aa_status aa_prepare_userop(const aa_account* account, const aa_call* calls, size_t calls_len,
                                   const aa_send_options* options, aa_userop** out_userop) {
    vantor::json_rpc::clearRpcError();
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (calls == nullptr || calls_len == 0) return AA_ERR_INVALID_CALLS;
    if (out_userop == nullptr) return AA_ERR_NULL_ARGUMENT;
    auto o = send::readSendOptions(options);
    if (!o) return report(o.error());
    auto rec = send::prepareOperation(*account, calls, calls_len, *o);
    if (!rec) return report(rec.error());
    *out_userop = *rec;
    return AA_OK;
}

AA_API aa_status aa_userop_send(const aa_userop* userop, const aa_account* account, uint8_t* out_user_op_hash) {
    vantor::json_rpc::clearRpcError();
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (out_user_op_hash == nullptr) return AA_ERR_NULL_ARGUMENT;
    // The record is const, so a submission leaves it as it was and the host still owns it
    // afterwards, whether the call succeeded or not.
    auto hash = send::submitRecord(*userop, *account);
    if (!hash) return report(hash.error());
    std::memcpy(out_user_op_hash, hash->data(), hash->size());
    return AA_OK;
}

// Takes the record as non-const, unlike aa_userop_send, because replaceOperation may change it. A
// host should therefore not count on the old contents afterwards, even if the call fails.
AA_API aa_status aa_userop_replace(aa_userop* userop, const aa_account* account, uint32_t bump_percent,
                                   uint8_t* out_user_op_hash) {
    vantor::json_rpc::clearRpcError();
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (out_user_op_hash == nullptr) return AA_ERR_NULL_ARGUMENT;
    // bump_percent is forwarded without a range check, zero included; limits on it are for
    // replaceOperation to apply and come back as its fault.
    auto hash = send::replaceOperation(*userop, *account, bump_percent);
    if (!hash) return report(hash.error());
    std::memcpy(out_user_op_hash, hash->data(), hash->size());
    return AA_OK;
}

}  // extern "C"
