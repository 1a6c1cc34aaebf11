/*
 * Takes a batch of calls through the send pipeline, either in one go or in two steps with a record
 * in between. sendCalls prepares and submits within one arena and returns only the hash.
 * prepareOperation fills a new record, which submitRecord can send later. That split relies on
 * memory ownership: arrays the record refers to come from the record's arena, while working data
 * ends with each call.
 */
#include "send/user_operation.hpp"

#include "send/endpoint.hpp"
#include "send/messages.hpp"
#include "send/pipeline.hpp"
#include "utils/arena.hpp"

namespace vantor::send {

namespace {

constexpr std::uint8_t kZeroSignature[65] = {};

// Runs the pipeline's preparation into `rec`: its arrays in the record's
// arena, everything else in a scratch arena released here.
Outcome<void> prepareInto(aa_userop& rec, const aa_account& account, const aa_call* calls, std::size_t callsLen,
                          const Options& options) noexcept {
    aa_context& ctx = *account.context;
    Arena scratch_arena(ctx.allocator);
    const Allocator scratch = scratch_arena.allocator();
    const Allocator keep = rec.arena.allocator();
    const Endpoint endpoint(ctx, scratch);
    if (auto f = endpoint.failure()) return failed(kSendEndpoint, *f);
    json_rpc::Client client = endpoint.client(ctx);
    Pipeline pipeline(account, client, keep, scratch, options);
    if (auto st = pipeline.prepare(calls, callsLen); !st) return st;
    // The constant is copied so that the record's signature, like its other arrays, lies in the
    // record's own arena.
    auto signature = keep.dupBytes(kZeroSignature);
    if (!signature) return stop(AA_ERR_OUT_OF_MEMORY);
    // The fields are assigned once every step that can fail is done, and the operation's arrays
    // stay valid after the pipeline is gone because they came from `keep`.
    rec.op = pipeline.op();
    rec.hashes = pipeline.hashes();  // its arrays are the record's
    rec.signature = *signature;
    rec.chainId = ctx.chain_id;
    // Kept as a pointer, which submitRecord and replaceOperation read through later, so the object
    // returned by entryPointOf must outlive the record.
    rec.entryPoint = &handles::entryPointOf(account);
    return {};
}

}  // namespace

Outcome<crypto::Digest> sendCalls(const aa_account& account, const aa_call* calls, std::size_t callsLen,
                                  const Options& options) noexcept {
    aa_context& ctx = *account.context;
    // Room for a usual send in one block.
    Arena arena(ctx.allocator, 16 * 1024);
    const Allocator a = arena.allocator();
    const Endpoint endpoint(ctx, a);
    if (auto f = endpoint.failure()) return failed(kSendEndpoint, *f);
    json_rpc::Client client = endpoint.client(ctx);
    // One arena fills both the keep and the scratch role, since nothing but the hash leaves this
    // call.
    Pipeline pipeline(account, client, a, a, options);
    if (auto st = pipeline.prepare(calls, callsLen); !st) return std::unexpected(st.error());
    return pipeline.submit();
}

Outcome<aa_userop*> prepareOperation(const aa_account& account, const aa_call* calls, std::size_t callsLen,
                                     const Options& options) noexcept {
    aa_userop* rec = handles::newUserOpRecord(account.context->allocator);
    if (rec == nullptr) return stop(AA_ERR_OUT_OF_MEMORY);
    // On failure the caller gets only the error and never sees the pointer, so the record has to
    // be released here.
    if (auto st = prepareInto(*rec, account, calls, callsLen, options); !st) {
        handles::releaseUserOpRecord(rec);
        return std::unexpected(st.error());
    }
    return rec;
}

Outcome<crypto::Digest> submitRecord(const aa_userop& userop, const aa_account& account) noexcept {
    if (auto same = handles::checkSameChain(userop, account); !same) return std::unexpected(same.error());
    aa_context& ctx = *account.context;
    Arena arena(ctx.allocator);
    const Allocator a = arena.allocator();
    const Endpoint endpoint(ctx, a);
    if (auto f = endpoint.failure()) return failed(kSendEndpoint, *f);
    json_rpc::Client client = endpoint.client(ctx);
    // The EntryPoint comes from the record, not from `account`, which supplies the context and the
    // chain to compare with. The signature is sent as the record holds it, even if it is still the
    // zero one from preparation.
    if (auto sent = submitOperation(client, a, userop.op, userop.signature, *userop.entryPoint); !sent) return std::unexpected(sent.error());
    // The bundler's reply only decides between success and failure; the hash returned is the one
    // derived from the record.
    return handles::userOpHash(userop);
}

}  // namespace vantor::send
