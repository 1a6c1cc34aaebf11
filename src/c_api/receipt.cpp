// aa_wait_for_user_operation_receipt over the send module's polling, and
// aa_receipt_read over the receipt reader.
#include "c_api/last_error.hpp"
#include "core/receipt_reader.hpp"
#include "json_rpc/rpc_error.hpp"
#include "send/receipt.hpp"

namespace {

// Used when the host passes zero. With both defaults, 60000 / 2000 gives room for about 30 polling
// intervals.
constexpr uint32_t kDefaultTimeoutMs = 60000;
constexpr uint32_t kDefaultPollIntervalMs = 2000;

}  // namespace

extern "C" {

AA_API aa_status aa_wait_for_user_operation_receipt(const aa_account* account, const uint8_t* user_op_hash,
                                                    uint32_t timeout_ms, uint32_t poll_interval_ms,
                                                    uint8_t** out_receipt_json, size_t* out_receipt_json_len) {
    vantor::json_rpc::clearRpcError();
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (user_op_hash == nullptr || out_receipt_json == nullptr || out_receipt_json_len == nullptr)
        return AA_ERR_NULL_ARGUMENT;
    // Zero means "use the default" for either value, so a host cannot ask for no waiting by
    // passing 0; the smallest explicit timeout is 1 ms.
    if (timeout_ms == 0) timeout_ms = kDefaultTimeoutMs;
    if (poll_interval_ms == 0) poll_interval_ms = kDefaultPollIntervalMs;
    // Blocks the calling thread while it polls. On success the host is given the receipt's own
    // bytes, not a copy, and should rely on the returned length instead of a terminator.
    auto receipt = vantor::send::waitForReceipt(*account, user_op_hash, timeout_ms, poll_interval_ms);
    if (!receipt) return vantor::capi::report(receipt.error());
    *out_receipt_json = reinterpret_cast<uint8_t*>(const_cast<char*>(receipt->data()));
    *out_receipt_json_len = receipt->size();
    return AA_OK;
}

AA_API aa_status aa_receipt_read(const uint8_t* json, size_t json_len, aa_receipt* out) {
    if (out == nullptr) return AA_ERR_NULL_ARGUMENT;
    // Only out is checked here; the JSON pointer and length go to the reader as given. The reader
    // fills the host's record in place, so it should be read only after AA_OK.
    auto read = vantor::core::readReceipt(json, json_len, *out);
    if (!read) return vantor::capi::report(read.error());
    return AA_OK;
}

}  // extern "C"
