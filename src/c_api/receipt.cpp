// Waiting for a user operation's receipt: eth_getUserOperationReceipt at a
// fixed interval until a non-null result or the budget, counted in sleeps,
// runs out. No clock is read.
#include <cerrno>
#include <ctime>

#include "handles/account.hpp"
#include "send/endpoint.hpp"
#include "c_api/last_error.hpp"
#include "core/bundler.hpp"
#include "json/owned.hpp"
#include "json_rpc/rpc_error.hpp"
#include "utils/hex.hpp"

using vantor::capi::setLastError;
namespace json = vantor::json;

namespace {

constexpr uint32_t kDefaultTimeoutMs = 60000;
constexpr uint32_t kDefaultPollIntervalMs = 2000;

// A relative sleep that resumes for the remaining time after a signal.
void sleepMs(uint32_t ms) noexcept {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

// The same sleep in slices of at most the cancel poll interval while the
// host has a cancel hook; false when the hook stopped it.
bool sleepUnlessCancelled(uint32_t ms, const vantor::json_rpc::HttpSettings& http) noexcept {
    if (http.cancel == nullptr) {
        sleepMs(ms);
        return true;
    }
    constexpr uint32_t kSlice = vantor::json_rpc::kCancelPollMs;
    for (;;) {
        if (http.cancelled()) return false;
        if (ms == 0) return true;
        const uint32_t slice = ms < kSlice ? ms : kSlice;
        sleepMs(slice);
        ms -= slice;
    }
}

}  // namespace

extern "C" {

AA_API aa_status aa_wait_for_user_operation_receipt(const aa_account* account, const uint8_t* user_op_hash,
                                                    uint32_t timeout_ms, uint32_t poll_interval_ms,
                                                    uint8_t** out_receipt_json, size_t* out_receipt_json_len) {
    vantor::json_rpc::clearRpcError();
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (user_op_hash == nullptr || out_receipt_json == nullptr || out_receipt_json_len == nullptr)
        return AA_ERR_NULL_ARGUMENT;
    if (timeout_ms == 0) timeout_ms = kDefaultTimeoutMs;
    if (poll_interval_ms == 0) poll_interval_ms = kDefaultPollIntervalMs;
    char hash_text[66] = {'0', 'x'};
    vantor::hex::writeDigits({user_op_hash, 32}, hash_text + 2);

    aa_context& ctx = *account->context;
    const vantor::send::Endpoint endpoint(ctx, ctx.allocator);
    if (const auto* f = endpoint.failure()) {
        setLastError({*f == vantor::send::EndpointFailure::Build ? "failed to build RPC URL for receipt polling"
                                                                 : "failed to create RPC client for receipt polling"});
        return AA_ERR_RECEIPT;
    }
    vantor::json_rpc::Client client = endpoint.client(ctx);
    // The params borrow the hash text, so building them cannot fail.
    json::Value item = json::Value::borrowString({hash_text, sizeof hash_text});
    const json::Value params = json::Value::borrowArray(&item, 1);

    std::uint64_t elapsed = 0;
    for (;;) {
        auto result = client.call("eth_getUserOperationReceipt", params);
        if (result) {
            const json::OwnedValue receipt(client.allocator, *result);
            if (!receipt->isNull()) {
                auto text = json::write(ctx.allocator, receipt.get());
                if (!text) {
                    setLastError({"failed to serialize receipt JSON"});
                    return AA_ERR_JSON_SERIALIZE;
                }
                *out_receipt_json = reinterpret_cast<uint8_t*>(const_cast<char*>(text->data()));
                *out_receipt_json_len = text->size();
                return AA_OK;
            }
        } else if (result.error() != vantor::Failure::JsonRpcError) {
            return vantor::capi::stepFailed(AA_ERR_RECEIPT, "eth_getUserOperationReceipt failed: ", result.error());
        }
        if (!sleepUnlessCancelled(poll_interval_ms, ctx.http)) return vantor::capi::cancelledByHost();
        elapsed += poll_interval_ms;
        if (elapsed >= timeout_ms) {
            setLastError({"receipt polling timed out after ", timeout_ms, "ms"});
            return AA_ERR_RECEIPT_TIMEOUT;
        }
    }
}

}  // extern "C"
