// aa_get_user_operation_status over the send module's status reads.
#include "c_api/last_error.hpp"
#include "json_rpc/rpc_error.hpp"
#include "send/operation_status.hpp"

extern "C" {

// The status is returned through out_status and the outcome of the read through the return value:
// AA_OK means only that a status was obtained, whatever it is. After a failure *out_status is
// unchanged.
AA_API aa_status aa_get_user_operation_status(const aa_account* account, const uint8_t* user_op_hash,
                                              int32_t* out_status) {
    vantor::json_rpc::clearRpcError();
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (user_op_hash == nullptr || out_status == nullptr) return AA_ERR_NULL_ARGUMENT;
    auto status = vantor::send::readOperationStatus(*account, user_op_hash);
    if (!status) return vantor::capi::report(status.error());
    *out_status = *status;
    return AA_OK;
}

}  // extern "C"
