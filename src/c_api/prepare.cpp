// Preparing an operation and submitting it apart: everything a send does up
// to the final paymaster data into a record, then eth_sendUserOperation of a
// record as it stands.
#include <cstring>

#include "c_api/last_error.hpp"
#include "c_api/send_options.hpp"
#include "c_api/with_endpoint.hpp"
#include "handles/userop.hpp"
#include "json_rpc/rpc_error.hpp"
#include "send/pipeline.hpp"
#include "utils/arena.hpp"

namespace send = vantor::send;
using vantor::capi::kSendBuildMessage;
using vantor::capi::kSendClientMessage;
using vantor::capi::report;
using vantor::capi::withEndpoint;

namespace {

// Stands in the prepared record until a signature is set; aa_userop_send submits whatever
// signature the record holds at that time.
constexpr std::uint8_t kZeroSignature[65] = {};

// Runs the pipeline's preparation into `rec`: its arrays in the record's
// arena, everything else in a scratch arena released here.
aa_status prepareInto(aa_userop& rec, const aa_account& account, const aa_call* calls, size_t calls_len,
                      const send::Options& options) noexcept {
    aa_context& ctx = *account.context;
    // Declared before the client and pipeline that use it, so it outlives both.
    vantor::Arena scratch_arena(ctx.allocator);
    const vantor::Allocator scratch = scratch_arena.allocator();
    const vantor::Allocator keep = rec.arena.allocator();
    return withEndpoint(ctx, scratch, AA_ERR_RPC, kSendBuildMessage, kSendClientMessage,
                        [&](vantor::json_rpc::Client& client) {
                            // The order of the two allocators matters: what the finished operation
                            // points to must come from keep. Anything taken from scratch is gone
                            // when prepareInto returns.
                            send::Pipeline pipeline(account, client, keep, scratch, options);
                            if (auto st = pipeline.prepare(calls, calls_len); !st) return report(st.error());
                            // Copied before the record is touched, so running out of memory here
                            // leaves its operation, hashes and signature unassigned.
                            auto signature = keep.dupBytes(kZeroSignature);
                            if (!signature) return AA_ERR_OUT_OF_MEMORY;
                            // The results are taken out while the pipeline still exists; it is
                            // destroyed when this lambda returns.
                            rec.op = pipeline.op();
                            rec.hashes = pipeline.hashes();  // its arrays are the record's
                            rec.signature = *signature;
                            rec.chainId = ctx.chain_id;
                            return AA_OK;
                        });
}

}  // namespace

extern "C" {

AA_API aa_status aa_prepare_userop(const aa_account* account, const aa_call* calls, size_t calls_len,
                                   const aa_send_options* options, aa_userop** out_userop) {
    vantor::json_rpc::clearRpcError();
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (calls == nullptr || calls_len == 0) return AA_ERR_INVALID_CALLS;
    if (out_userop == nullptr) return AA_ERR_NULL_ARGUMENT;
    send::Options o;
    // Options are read before the record is allocated, so a rejected options record leaves nothing
    // to release.
    if (const aa_status st = vantor::capi::readSendOptions(options, o); st != AA_OK) return st;
    aa_userop* rec = vantor::handles::newUserOpRecord(account->context->allocator);
    if (rec == nullptr) return AA_ERR_OUT_OF_MEMORY;
    // The record belongs to this function until preparation succeeds. On failure it is released
    // together with its arena, and *out_userop is not written, so the host never receives a
    // half-filled handle.
    if (const aa_status st = prepareInto(*rec, *account, calls, calls_len, o); st != AA_OK) {
        vantor::handles::releaseUserOpRecord(rec);
        return st;
    }
    *out_userop = rec;
    return AA_OK;
}

AA_API aa_status aa_userop_send(const aa_userop* userop, const aa_account* account, uint8_t* out_user_op_hash) {
    vantor::json_rpc::clearRpcError();
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (out_user_op_hash == nullptr) return AA_ERR_NULL_ARGUMENT;
    // Holds only what the submission needs; the record is const here and its own arena is not
    // used.
    vantor::Arena arena(account->context->allocator);
    const vantor::Allocator a = arena.allocator();
    return withEndpoint(*account->context, a, AA_ERR_RPC, kSendBuildMessage, kSendClientMessage,
                        [&](vantor::json_rpc::Client& client) {
                            // The stored signature is sent unchanged: nothing here signs the
                            // operation, so it must have been signed beforehand.
                            auto sent = send::submitOperation(client, a, userop->op, userop->signature);
                            if (!sent) return report(sent.error());
                            // The hash handed back is computed from the record, not taken from the
                            // service's reply, and is written only after the submission was
                            // accepted.
                            const auto hash = vantor::handles::userOpHash(*userop);
                            std::memcpy(out_user_op_hash, hash.data(), hash.size());
                            return AA_OK;
                        });
}

}  // extern "C"
