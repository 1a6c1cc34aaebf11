/*
 * Builds a user operation step by step in op_, then signs and sends it. A new send runs prepare
 * and then submit; a replacement starts with resume, may raise fees and ask for sponsorship again,
 * and ends in the same submit. Each request that carries the operation goes through signedText,
 * which hashes, signs and writes op_ as it stands at that moment, so a field changed afterwards
 * needs another signature. Failures come back as a Fault with a status and, for most steps, a
 * message, and end the sequence at once.
 */
#include "send/pipeline.hpp"

#include <cstring>

#include "core/apply.hpp"
#include "core/authorization.hpp"
#include "handles/userop.hpp"
#include "json_rpc/rpc_error.hpp"
#include "send/sponsor.hpp"
#include "signers/json_rpc.hpp"

namespace vantor::send {

namespace {

// Placeholder gas limits for the first estimate, and the verification gas
// limit of the stub phase.
constexpr U128 kPlaceholderCallGas = 100000;
constexpr U128 kPlaceholderVerificationGas = 500000;
constexpr std::uint64_t kPlaceholderPreVerificationGas = 100000;
constexpr U128 kStubPaymasterVerificationGas = 500000;

// The messages of a send's steps.
constexpr const char* kNonceFailed = "getNonce failed: ";
constexpr const char* kCodeFailed = "eth_getCode failed: ";
constexpr const char* kTransactionCountFailed = "eth_getTransactionCount failed: ";
constexpr const char* kContractCode = "the EIP-7702 account's address holds contract code, not a delegation";
constexpr const char* kOtherDelegate = "the EIP-7702 account's address delegates to another implementation";
constexpr const char* kAuthorizationSigning = "authorization signing failed";
constexpr const char* kEncodeOne = "failed to encode execute calldata";
constexpr const char* kEncodeBatch = "failed to encode batch calldata";
constexpr const char* kNoGasMiddleware = "no gas price middleware set \xE2\x80\x94 call aa_context_set_gas_middleware first";
constexpr const char* kEstimateFailed = "eth_estimateUserOperationGas failed: ";
constexpr const char* kSendFailed = "eth_sendUserOperation failed: ";
constexpr const char* kSerializeFinal = "failed to serialize final UserOp";

// Each signature's messages: its signing failure, and writing the signed
// operation's text (only the final one reports it).
struct SigningMessages {
    const char* signing;
    const char* serialize;
};
// signedText indexes this table with the enumerator's integer value, so the rows must stay in the
// order of Signature.
constexpr SigningMessages kSigning[] = {
    {"signing for paymaster stub failed", nullptr},   // Signature::PaymasterStub
    {"signing for gas estimation failed", nullptr},   // Signature::Estimate
    {"signing for final paymaster failed", nullptr},  // Signature::PaymasterFinal
    {"final ECDSA signing failed", kSerializeFinal},  // Signature::Final
};

// `v` raised by `percent`, rounded up: v + ceil(v * percent / 100), at most
// the field's largest value.
U128 raisedBy(U128 v, std::uint32_t percent) noexcept {
    // For example 101 raised by 10 percent is 101 + ceil(10.1) = 112. Overflow gives the largest
    // value here, whereas applyLimits treats it as a failure.
    U128 out;
    return addPercent(v, percent, out, true) ? out : ~U128{0};
}

}  // namespace

// The account, its context and the client are held by reference and must outlive the pipeline,
// while the options are copied. The account's context is dereferenced here, so it must not be
// null.
Pipeline::Pipeline(const aa_account& account, json_rpc::Client& client, Allocator keep, Allocator scratch,
                   const Options& options) noexcept
    : account_(account),
      ctx_(*account.context),
      entryPoint_(handles::entryPointOf(account)),
      client_(client),
      keep_(keep),
      scratch_(scratch),
      options_(options),
      textHead_(scratch) {}

bool Pipeline::cancelled() const noexcept { return ctx_.http.cancelled(); }

// Has to run before encode, which reads the attachDeployment_ decided here. An EIP-7702 account
// leaves it false and settles its delegation instead.
Outcome<void> Pipeline::readNonceAndDeployment() noexcept {
    auto nonce = core::readNonce(client_, account_.address, options_.nonceKey, entryPoint_.text);
    if (!nonce) return requestFailed(AA_ERR_RPC, kNonceFailed, nonce.error());
    nonce_ = *nonce;
    if (account_.kind == AccountKind::Eip7702) return readDelegation();
    if (options_.nonceKey.isZero()) {
        // Under key 0 a nonce of zero is taken to mean the account is not deployed yet, which
        // spares the eth_getCode request that other keys need.
        attachDeployment_ = nonce_.isZero();
        return {};
    }
    // Under another key the nonce says nothing about deployment: the code does.
    auto deployed = core::hasCode(client_, account_.address);
    if (!deployed) return requestFailed(AA_ERR_RPC, kCodeFailed, deployed.error());
    attachDeployment_ = !*deployed;
    return {};
}

Outcome<void> Pipeline::readDelegation() noexcept {
    auto code = core::readCodeState(client_, account_.address);
    if (!code) return requestFailed(AA_ERR_RPC, kCodeFailed, code.error());
    // The account's own delegate is tested first, so any delegation that reaches the next check
    // belongs to another implementation. Past all three checks the address has no code, and only
    // then is an authorization signed.
    if (code->delegatesTo(account_.delegate)) return {};
    if (code->kind == core::CodeState::Delegation) return stop(AA_ERR_ACCOUNT_CODE, kOtherDelegate);
    if (code->kind == core::CodeState::Other) return stop(AA_ERR_ACCOUNT_CODE, kContractCode);
    auto count = core::readTransactionCount(client_, account_.address);
    if (!count) return requestFailed(AA_ERR_RPC, kTransactionCountFailed, count.error());
    // A count EIP-7702 takes as no authorization's nonce: nothing to sign.
    if (!core::isAuthorizationNonce(*count)) {
        return requestFailed(AA_ERR_RPC, kTransactionCountFailed, Failure::Overflow);
    }
    signers::BoundJsonRpcSigner bound;
    const signers::Signer signer = signers::underOperation(account_.validatorSigner, ctx_.http, bound);
    auto auth = handles::signAuthorizationWith(account_, signer, *count);
    if (!auth) {
        // The host's cancel keeps its own fault and is not reported as a signing error; signedText
        // makes the same distinction.
        if (auth.error() == Failure::Cancelled) return std::unexpected(vantor::cancelled());
        return stop(AA_ERR_SIGNING, kAuthorizationSigning);
    }
    op_.authorization = *auth;
    return {};
}

// Fills op_ and, alongside it, the digests in hashes_ that later signatures reuse. The byte arrays
// come from keep_ because they outlast the scratch text. Any count of calls other than one, zero
// included, reports the batch message.
Outcome<void> Pipeline::encode(const aa_call* calls, std::size_t callsLen) noexcept {
    auto built = handles::buildOperation(account_, calls, callsLen, attachDeployment_, keep_, scratch_, op_, hashes_);
    if (!built) return std::unexpected(handles::buildFault(built.error(), callsLen == 1 ? kEncodeOne : kEncodeBatch));
    return {};
}

Outcome<void> Pipeline::fees() noexcept {
    aa_gas_price price{options_.maxFeePerGas, options_.maxPriorityFeePerGas};
    // One missing fee is enough to call the middleware. With a caller's fee cap of 50 and no
    // priority fee, a middleware answer of 40 and 2 ends as 50 and 2.
    if (price.max_fee_per_gas == 0 || price.max_priority_fee_per_gas == 0) {
        const aa_gas_middleware_fn gas = ctx_.gas_middleware;
        if (gas == nullptr) {
            return stop(AA_ERR_NO_GAS_MIDDLEWARE, kNoGasMiddleware);
        }
        if (cancelled()) return std::unexpected(vantor::cancelled());
        // Cleared so that a field the hook leaves unwritten reads as zero, not as the caller's
        // option placed there above.
        price = aa_gas_price{};
        // The hook's own status is passed on unchanged, as it is for the paymaster hook.
        if (const aa_status st = gas(&ctx_, &price); st != AA_OK) return stop(st);
        if (options_.maxFeePerGas != 0) price.max_fee_per_gas = options_.maxFeePerGas;
        if (options_.maxPriorityFeePerGas != 0) price.max_priority_fee_per_gas = options_.maxPriorityFeePerGas;
    }
    op_.maxFeePerGas = price.max_fee_per_gas;
    op_.maxPriorityFeePerGas = price.max_priority_fee_per_gas;
    return {};
}

Outcome<std::string_view> Pipeline::signedText(Signature which, crypto::Digest& hash) noexcept {
    const SigningMessages& messages = kSigning[static_cast<int>(which)];
    // The hash covers op_ as it is now, for this entry point and chain, and is what gets signed
    // below. Only submit hands it on; the other callers drop it.
    hash = hashes_.hash(op_, entryPoint_, U256::fromU64(ctx_.chain_id));
    signers::BoundJsonRpcSigner bound;
    const signers::Signer signer = signers::underOperation(account_.validatorSigner, ctx_.http, bound);
    auto sig = handles::signOperationHash(account_, signer, hash);
    if (!sig) {
        if (sig.error() == Failure::Cancelled) return std::unexpected(vantor::cancelled());
        return stop(AA_ERR_SIGNING, messages.signing);
    }
    // Overwritten by every signing, so after a stub or an estimate it holds that phase's signature
    // and becomes the submitted one only through submit.
    signature_ = *sig;
    auto text = core::toRpcText(op_, *sig, scratch_, textHead_);
    if (!text) return stop(AA_ERR_JSON_SERIALIZE, messages.serialize);
    return *text;
}

// One round trip to the paymaster middleware: sign the operation, hand over its text and receive
// the paymaster's address, data and limits in `out`. On success the caller must pass `out` to
// packFromMiddleware, which releases the data buffer.
Outcome<void> Pipeline::askPaymaster(aa_paymaster_middleware_fn pm, int32_t isFinal, aa_paymaster_result& out) noexcept {
    crypto::Digest hash;
    auto text = signedText(isFinal != 0 ? Signature::PaymasterFinal : Signature::PaymasterStub, hash);
    if (!text) return std::unexpected(text.error());
    // Asked after signing, so a cancel that arrives while the signer works still stops the
    // middleware from being called.
    if (cancelled()) return std::unexpected(vantor::cancelled());
    // A hook that sets no data leaves a null pointer and zero length, which packFromMiddleware
    // reads as empty data.
    out = aa_paymaster_result{};
    if (pm == &aa_paymaster_vantor) {
        // The built-in middleware's own work, with the text in hand: through
        // its entry the text would be parsed and written again. The requests
        // and every outcome are the entry's; a hook that merely forwards to
        // the entry (or an interposed one) takes the entry.
        json_rpc::clearRpcError();
        return sponsor(ctx_, OpText::Own, *text, entryPoint_.text.data(), ctx_.chain_id, isFinal, out);
    }
    const aa_status st = pm(&ctx_, reinterpret_cast<const uint8_t*>(text->data()), text->size(),
                            entryPoint_.text.data() /* a literal, so NUL-terminated */, ctx_.chain_id, isFinal, &out);
    if (st != AA_OK) return stop(st);
    return {};
}

// Packs the middleware's result and releases its data buffer either way.
Outcome<void> Pipeline::packFromMiddleware(const aa_paymaster_result& r, U128 verification, U128 postOp) noexcept {
    const bool has_data = r.paymaster_data != nullptr && r.paymaster_data_len != 0;
    const std::span<const std::uint8_t> data =
        has_data ? std::span<const std::uint8_t>(r.paymaster_data, r.paymaster_data_len) : std::span<const std::uint8_t>{};
    auto packed = core::packPaymasterAndData(keep_, Address::fromBytes(r.paymaster), verification, postOp, data);
    // The buffer goes back to the context's allocator with the length the middleware gave, so the
    // middleware must have allocated it there. This comes after packing has read the bytes but
    // before its result is checked, so a failed packing releases it too.
    if (has_data) ctx_.allocator.free(r.paymaster_data, r.paymaster_data_len);
    if (!packed) return stop(AA_ERR_OUT_OF_MEMORY);
    op_.paymasterAndData = *packed;
    return {};
}

// Runs while op_ still holds the placeholder limits and, if sponsored, the stub paymaster data.
// The estimate is returned unbuffered, and applyLimits writes the limits into op_.
Outcome<core::GasEstimate> Pipeline::estimate() noexcept {
    crypto::Digest hash;
    auto text = signedText(Signature::Estimate, hash);
    if (!text) return std::unexpected(text.error());
    auto estimate = core::estimateUserOperationGas(client_, *text, entryPoint_.text);
    if (!estimate) {
        return requestFailed(AA_ERR_GAS_ESTIMATION, kEstimateFailed, estimate.error());
    }
    return *estimate;
}

// The estimate plus the buffer, in the field's full width, or the caller's
// limit where one is given: an estimate near the top of its field must not
// wrap to a small limit.
Outcome<void> Pipeline::applyLimits(const core::GasEstimate& e) noexcept {
    const std::uint32_t pct = options_.gasBufferPercent;
    bool ok = true;
    if (options_.callGasLimit != 0) {
        op_.callGasLimit = options_.callGasLimit;
    } else {
        // With 20 percent, 100001 becomes 100001 + floor(20000.2) = 120001. A caller's limit skips
        // both the buffer and this overflow check. The call stands left of `&& ok` so that it runs
        // even after an earlier field has failed.
        ok = addPercent(e.callGasLimit, pct, op_.callGasLimit) && ok;
    }
    if (options_.verificationGasLimit != 0) {
        op_.verificationGasLimit = options_.verificationGasLimit;
    } else {
        ok = addPercent(e.verificationGasLimit, pct, op_.verificationGasLimit) && ok;
    }
    if (options_.preVerificationGas != 0) {
        op_.preVerificationGas = U256::fromU64(options_.preVerificationGas);
    } else {
        ok = addPercent(e.preVerificationGas, pct, op_.preVerificationGas) && ok;
    }
    if (!ok) return std::unexpected(Fault{AA_ERR_GAS_ESTIMATION, kEstimateFailed, Failure::Overflow});
    return {};
}

// The order matters: deployment is known before encoding, fees and placeholder limits are set
// before the first signature, and the final sponsorship comes last so that it sees the real fees
// and limits.
Outcome<void> Pipeline::prepare(const aa_call* calls, std::size_t callsLen) noexcept {
    if (auto st = readNonceAndDeployment(); !st) return st;
    op_.sender = account_.address;
    op_.nonce = nonce_;
    if (auto st = encode(calls, callsLen); !st) return st;
    if (auto st = fees(); !st) return st;
    // These stand in the stub request and the estimate request, until applyLimits replaces them.
    op_.callGasLimit = kPlaceholderCallGas;
    op_.verificationGasLimit = kPlaceholderVerificationGas;
    op_.preVerificationGas = U256::fromU64(kPlaceholderPreVerificationGas);

    // The paymaster hook is read once: it decides every sponsored step.
    const aa_paymaster_middleware_fn pm = ctx_.paymaster_middleware;
    if (pm != nullptr) {
        aa_paymaster_result stub;
        if (auto st = askPaymaster(pm, 0, stub); !st) return st;
        // The stub's post-operation limit is the middleware's, but its verification limit is the
        // fixed placeholder, since nothing has been estimated yet.
        if (auto st = packFromMiddleware(stub, kStubPaymasterVerificationGas, stub.paymaster_post_op_gas_limit); !st)
            return st;
    }

    auto estimated = estimate();
    if (!estimated) return std::unexpected(estimated.error());
    if (auto st = applyLimits(*estimated); !st) return st;

    if (pm != nullptr) {
        // The stub's address and data, taken back from its packing.
        const core::PaymasterFields stub(op_.paymasterAndData);
        // The final request must already show the estimated paymaster limits, because the same two
        // numbers are packed again with the final data below. They are used without the buffer
        // that applyLimits adds to the other limits, and the limits in the final middleware result
        // are not used.
        auto repacked = core::packPaymasterAndData(keep_, stub.paymaster(), estimated->paymasterVerificationGasLimit,
                                                   estimated->paymasterPostOpGasLimit, stub.data());
        if (!repacked) return stop(AA_ERR_OUT_OF_MEMORY);
        op_.paymasterAndData = *repacked;

        aa_paymaster_result final_data;
        // The paymaster answers for op_ as it stands, so after this step only its own data and the
        // signature may still change.
        if (auto st = askPaymaster(pm, 1, final_data); !st) return st;
        if (auto st = packFromMiddleware(final_data, estimated->paymasterVerificationGasLimit,
                                         estimated->paymasterPostOpGasLimit);
            !st)
            return st;
    }
    return {};
}

// The two go together: the digests must belong to this operation's init code and call data, or
// later hashes would not match it. The nonce and deployment members stay untouched, as only
// prepare uses them.
void Pipeline::resume(const core::UserOp& op, const core::HashCache& hashes) noexcept {
    op_ = op;
    hashes_ = hashes;
}

Outcome<void> Pipeline::raiseFees(std::uint32_t percent) noexcept {
    U128 fee = raisedBy(op_.maxFeePerGas, percent);
    U128 tip = raisedBy(op_.maxPriorityFeePerGas, percent);
    if (const aa_gas_middleware_fn gas = ctx_.gas_middleware; gas != nullptr) {
        if (cancelled()) return std::unexpected(vantor::cancelled());
        aa_gas_price price{};
        if (const aa_status st = gas(&ctx_, &price); st != AA_OK) return stop(st);
        if (price.max_fee_per_gas > fee) fee = price.max_fee_per_gas;
        if (price.max_priority_fee_per_gas > tip) tip = price.max_priority_fee_per_gas;
    }
    // Lifting the cap to the priority fee keeps the pair valid. Take fees of 100 and 99 with 10
    // percent: they rise to 110 and 109, a middleware price of 90 and 120 leaves 110 and 120, and
    // the cap then becomes 120. op_ is written only here, so a cancel or hook failure above leaves
    // the old fees.
    op_.maxFeePerGas = tip > fee ? tip : fee;
    op_.maxPriorityFeePerGas = tip;
    return {};
}

// Call it after raiseFees, so that the paymaster sees the new fees. An operation without a
// paymaster stays unsponsored even if the context has a middleware, and no new estimate is made.
Outcome<void> Pipeline::sponsorAgain() noexcept {
    const aa_paymaster_middleware_fn pm = ctx_.paymaster_middleware;
    if (pm == nullptr || !core::PaymasterFields::fits(op_.paymasterAndData)) return {};
    const core::PaymasterFields before(op_.paymasterAndData);
    // Copied out before packFromMiddleware replaces the bytes they are read from.
    const U128 verification = before.verificationGasLimit();
    const U128 post_op = before.postOpGasLimit();
    aa_paymaster_result final_data;
    if (auto st = askPaymaster(pm, 1, final_data); !st) return st;
    return packFromMiddleware(final_data, verification, post_op);
}

// Signs last, once every other field is settled. The returned hash is the one computed and signed
// here; the bundler's reply is only checked for failure.
Outcome<crypto::Digest> Pipeline::submit() noexcept {
    crypto::Digest hash;
    auto text = signedText(Signature::Final, hash);
    if (!text) return std::unexpected(text.error());
    auto sent = core::sendUserOperation(client_, scratch_, *text, entryPoint_.text);
    if (!sent) return requestFailed(AA_ERR_RPC, kSendFailed, sent.error());
    return hash;
}

// For an operation that already has its signature: nothing is hashed or signed, and the text is
// written from scratch without a pipeline's kept head. Failures carry the same messages as submit.
Outcome<void> submitOperation(json_rpc::Client& client, Allocator scratch, const core::UserOp& op,
                              std::span<const std::uint8_t> signature, const core::EntryPoint& entryPoint) noexcept {
    auto text = core::toRpcText(op, signature, scratch);
    if (!text) return stop(AA_ERR_JSON_SERIALIZE, kSerializeFinal);
    auto sent = core::sendUserOperation(client, scratch, *text, entryPoint.text);
    if (!sent) return requestFailed(AA_ERR_RPC, kSendFailed, sent.error());
    return {};
}

}  // namespace vantor::send
