// The one-call send, with and without options. Every intermediate value lives
// in one arena over the context's allocator, released on every return path;
// only the 32-byte hash reaches the host.
#include <cstring>

#include "c_api/last_error.hpp"
#include "c_api/send_options.hpp"
#include "json_rpc/rpc_error.hpp"
#include "c_api/with_endpoint.hpp"
#include "send/pipeline.hpp"
#include "utils/arena.hpp"

namespace send = vantor::send;
using vantor::capi::report;

namespace {

aa_status sendCalls(const aa_account& account, const aa_call* calls, size_t calls_len, const send::Options& options,
                    uint8_t* out_hash) noexcept {
    // Room for a usual send in one block.
    vantor::Arena arena(account.context->allocator, 16 * 1024);
    const vantor::Allocator a = arena.allocator();
    return vantor::capi::withEndpoint(
        *account.context, a, AA_ERR_RPC, vantor::capi::kSendBuildMessage, vantor::capi::kSendClientMessage,
        [&](vantor::json_rpc::Client& client) {
            send::Pipeline pipeline(account, client, a, a, options);
            if (auto st = pipeline.prepare(calls, calls_len); !st) return report(st.error());
            auto hash = pipeline.submit();
            if (!hash) return report(hash.error());
            std::memcpy(out_hash, hash->data(), hash->size());
            return AA_OK;
        });
}

}  // namespace

extern "C" {

AA_API aa_status aa_send_userop(const aa_account* account, const aa_call* calls, size_t calls_len,
                                uint8_t* out_user_op_hash) {
    vantor::json_rpc::clearRpcError();
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (calls == nullptr || calls_len == 0) return AA_ERR_INVALID_CALLS;
    if (out_user_op_hash == nullptr) return AA_ERR_NULL_ARGUMENT;
    return sendCalls(*account, calls, calls_len, send::Options{}, out_user_op_hash);
}

AA_API aa_status aa_send_userop_with(const aa_account* account, const aa_call* calls, size_t calls_len,
                                     const aa_send_options* options, uint8_t* out_user_op_hash) {
    vantor::json_rpc::clearRpcError();
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (calls == nullptr || calls_len == 0) return AA_ERR_INVALID_CALLS;
    if (out_user_op_hash == nullptr) return AA_ERR_NULL_ARGUMENT;
    send::Options o;
    if (const aa_status st = vantor::capi::readSendOptions(options, o); st != AA_OK) return st;
    return sendCalls(*account, calls, calls_len, o, out_user_op_hash);
}

}  // extern "C"
