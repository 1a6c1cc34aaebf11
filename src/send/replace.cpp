/*
 * Submits a recorded operation again with raised fees. The arguments are checked first, then a
 * Pipeline takes up the record's operation and hashes, raises the fees, has the result sponsored
 * again and submits it. The record is written only after the submission succeeded, so every
 * earlier return leaves its operation, hashes and signature as they were.
 */
#include "send/replace.hpp"

#include <cstring>

#include "send/endpoint.hpp"
#include "send/messages.hpp"
#include "send/pipeline.hpp"
#include "utils/arena.hpp"

namespace vantor::send {

namespace {

constexpr const char* kOtherEntryPoint = "the operation was built for another EntryPoint than the account's";
constexpr const char* kOtherSender = "the operation's sender is not the account";

constexpr const char* kBumpTooLarge = "bump_percent must be at most ";

// What bundlers commonly require of a replacement: both fees 10 % higher.
constexpr std::uint32_t kDefaultPercent = 10;

}  // namespace

Outcome<crypto::Digest> replaceOperation(aa_userop& userop, const aa_account& account, std::uint32_t percent) noexcept {
    if (percent > AA_REPLACE_MAX_BUMP_PERCENT) {
        return std::unexpected(
            Fault{AA_ERR_INVALID_ARGUMENT, kBumpTooLarge, std::nullopt, AA_REPLACE_MAX_BUMP_PERCENT});
    }
    // The pipeline is built from `account` while the operation comes from `userop`, so EntryPoint,
    // sender and chain must agree before the two are combined.
    if (userop.entryPoint->address != handles::entryPointOf(account).address) return stop(AA_ERR_INVALID_ARGUMENT, kOtherEntryPoint);
    if (userop.op.sender != account.address) return stop(AA_ERR_INVALID_ARGUMENT, kOtherSender);
    if (auto same = handles::checkSameChain(userop, account); !same) return std::unexpected(same.error());
    if (percent == 0) percent = kDefaultPercent;

    aa_context& ctx = *account.context;
    Arena scratch_arena(ctx.allocator);
    const Allocator scratch = scratch_arena.allocator();
    // New arrays (the paymaster's data, the signature) go to the record's
    // arena, so the record can take them once the replacement is submitted.
    const Allocator keep = userop.arena.allocator();
    const Endpoint endpoint(ctx, scratch);
    if (auto f = endpoint.failure()) return failed(kSendEndpoint, *f);
    json_rpc::Client client = endpoint.client(ctx);

    // Room for the signature before the submission, which cannot be undone.
    auto* signature = static_cast<std::uint8_t*>(keep.alloc(sizeof(signers::Signature), 1));
    if (signature == nullptr) return stop(AA_ERR_OUT_OF_MEMORY);

    // What the record will keep is allocated from `keep`; whatever goes to `scratch` is gone once
    // this function returns and must not be referenced by the record.
    Pipeline pipeline(account, client, keep, scratch, Options{});
    pipeline.resume(userop.op, userop.hashes);
    // The fees change first, so that the sponsorship and the submission both work on the raised
    // values.
    if (auto st = pipeline.raiseFees(percent); !st) return std::unexpected(st.error());
    if (auto st = pipeline.sponsorAgain(); !st) return std::unexpected(st.error());
    auto hash = pipeline.submit();
    if (!hash) return hash;

    // The pipeline is a local, so the signature's bytes are copied into the block from the
    // record's arena. Nothing from here on can fail, so operation, hashes and signature change
    // together.
    std::memcpy(signature, pipeline.signature().data(), sizeof(signers::Signature));
    userop.op = pipeline.op();
    userop.hashes = pipeline.hashes();
    userop.signature = std::span<const std::uint8_t>(signature, sizeof(signers::Signature));
    return hash;
}

}  // namespace vantor::send
