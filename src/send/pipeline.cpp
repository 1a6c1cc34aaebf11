#include "send/pipeline.hpp"

#include <cstring>

#include "core/apply.hpp"
#include "handles/calls.hpp"
#include "json_rpc/rpc_error.hpp"
#include "send/sponsor.hpp"
#include "signers/json_rpc.hpp"
#include "validators/ecdsa.hpp"

namespace vantor::send {

namespace {

// Placeholder gas limits for the first estimate, and the verification gas
// limit of the stub phase.
constexpr U128 kPlaceholderCallGas = 100000;
constexpr U128 kPlaceholderVerificationGas = 500000;
constexpr std::uint64_t kPlaceholderPreVerificationGas = 100000;
constexpr U128 kStubPaymasterVerificationGas = 500000;

}  // namespace

Pipeline::Pipeline(const aa_account& account, json_rpc::Client& client, Allocator keep, Allocator scratch,
                   const Options& options) noexcept
    : account_(account),
      ctx_(*account.context),
      client_(client),
      keep_(keep),
      scratch_(scratch),
      options_(options),
      textHead_(scratch) {}

bool Pipeline::cancelled() const noexcept { return ctx_.http.cancelled(); }

Outcome<void> Pipeline::readNonceAndDeployment() noexcept {
    auto nonce = core::readNonce(client_, scratch_, account_.address, options_.nonceKey);
    if (!nonce) return requestFailed(AA_ERR_RPC, "getNonce failed: ", nonce.error());
    nonce_ = *nonce;
    if (options_.nonceKey.isZero()) {
        attachDeployment_ = nonce_.isZero();
        return {};
    }
    // Under another key the nonce says nothing about deployment: the code does.
    auto deployed = core::hasCode(client_, account_.address);
    if (!deployed) return requestFailed(AA_ERR_RPC, "eth_getCode failed: ", deployed.error());
    attachDeployment_ = !*deployed;
    return {};
}

Outcome<void> Pipeline::encode(const aa_call* calls, std::size_t callsLen) noexcept {
    auto copied = handles::copyCalls(scratch_, calls, callsLen);
    if (!copied) return stop(AA_ERR_OUT_OF_MEMORY);
    auto call_data = handles::encodeCalls(keep_, *copied);
    if (!call_data) {
        return stop(AA_ERR_ENCODING,
                    callsLen == 1 ? "failed to encode execute calldata" : "failed to encode batch calldata");
    }
    op_.callData = *call_data;
    if (!attachDeployment_) return {};
    auto init_code = handles::initCodeOf(account_, keep_);
    if (!init_code) {
        return stop(handles::initCodeStatus(init_code.error()), handles::initCodeMessage(init_code.error()));
    }
    op_.initCode = *init_code;
    if (account_.initCodeKnown) hashes_.knowInitCode(op_.initCode, account_.initCodeDigest);
    return {};
}

Outcome<void> Pipeline::fees() noexcept {
    aa_gas_price price{options_.maxFeePerGas, options_.maxPriorityFeePerGas};
    if (price.max_fee_per_gas == 0 || price.max_priority_fee_per_gas == 0) {
        const aa_gas_middleware_fn gas = ctx_.gas_middleware;
        if (gas == nullptr) {
            return stop(AA_ERR_NO_GAS_MIDDLEWARE,
                        "no gas price middleware set \xE2\x80\x94 call aa_context_set_gas_middleware first");
        }
        if (cancelled()) return std::unexpected(send::cancelled());
        price = aa_gas_price{};
        if (const aa_status st = gas(&ctx_, &price); st != AA_OK) return stop(st);
        if (options_.maxFeePerGas != 0) price.max_fee_per_gas = options_.maxFeePerGas;
        if (options_.maxPriorityFeePerGas != 0) price.max_priority_fee_per_gas = options_.maxPriorityFeePerGas;
    }
    op_.maxFeePerGas = price.max_fee_per_gas;
    op_.maxPriorityFeePerGas = price.max_priority_fee_per_gas;
    return {};
}

Outcome<std::string_view> Pipeline::signedText(const char* signingMessage, const char* serializeMessage,
                                               crypto::Digest& hash) noexcept {
    hash = hashes_.hash(op_, core::kEntryPoint, U256::fromU64(ctx_.chain_id));
    signers::BoundJsonRpcSigner bound;
    const signers::Signer signer = signers::underOperation(account_.validatorSigner, ctx_.http, bound);
    auto sig = validators::EcdsaValidator{signer}.signUserOpImpl(hash);
    if (!sig) {
        if (sig.error() == Failure::Cancelled) return std::unexpected(send::cancelled());
        return stop(AA_ERR_SIGNING, signingMessage);
    }
    auto text = core::toRpcText(op_, *sig, scratch_, textHead_);
    if (!text) return stop(AA_ERR_JSON_SERIALIZE, serializeMessage);
    return *text;
}

Outcome<void> Pipeline::askPaymaster(aa_paymaster_middleware_fn pm, const char* signingMessage, int32_t isFinal,
                                     aa_paymaster_result& out) noexcept {
    crypto::Digest hash;
    auto text = signedText(signingMessage, nullptr, hash);
    if (!text) return std::unexpected(text.error());
    if (cancelled()) return std::unexpected(send::cancelled());
    out = aa_paymaster_result{};
    if (pm == &aa_paymaster_vantor) {
        // The built-in middleware's own work, with the text in hand: through
        // its entry the text would be parsed and written again. The requests
        // and every outcome are the entry's; a hook that merely forwards to
        // the entry (or an interposed one) takes the entry.
        json_rpc::clearRpcError();
        return sponsor(ctx_, OpText::Own, *text, core::kEntryPointText.data(), ctx_.chain_id, isFinal, out);
    }
    const aa_status st = pm(&ctx_, reinterpret_cast<const uint8_t*>(text->data()), text->size(),
                            core::kEntryPointText.data() /* a literal, so NUL-terminated */, ctx_.chain_id, isFinal,
                            &out);
    if (st != AA_OK) return stop(st);
    return {};
}

// Packs the middleware's result and releases its data buffer either way.
Outcome<void> Pipeline::packFromMiddleware(const aa_paymaster_result& r, U128 verification, U128 postOp) noexcept {
    const bool has_data = r.paymaster_data != nullptr && r.paymaster_data_len != 0;
    const std::span<const std::uint8_t> data =
        has_data ? std::span<const std::uint8_t>(r.paymaster_data, r.paymaster_data_len) : std::span<const std::uint8_t>{};
    auto packed = core::packPaymasterAndData(keep_, Address::fromBytes(r.paymaster), verification, postOp, data);
    if (has_data) ctx_.allocator.free(r.paymaster_data, r.paymaster_data_len);
    if (!packed) return stop(AA_ERR_OUT_OF_MEMORY);
    op_.paymasterAndData = *packed;
    return {};
}

Outcome<core::GasEstimate> Pipeline::estimate() noexcept {
    crypto::Digest hash;
    auto text = signedText("signing for gas estimation failed", nullptr, hash);
    if (!text) return std::unexpected(text.error());
    auto estimate = core::estimateUserOperationGas(client_, scratch_, *text);
    if (!estimate) {
        return requestFailed(AA_ERR_GAS_ESTIMATION, "eth_estimateUserOperationGas failed: ", estimate.error());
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
    if (!ok) return std::unexpected(StepFailure{AA_ERR_GAS_ESTIMATION, "eth_estimateUserOperationGas failed: ",
                                                Failure::Overflow});
    return {};
}

Outcome<void> Pipeline::prepare(const aa_call* calls, std::size_t callsLen) noexcept {
    if (auto st = readNonceAndDeployment(); !st) return st;
    op_.sender = account_.address;
    op_.nonce = nonce_;
    if (auto st = encode(calls, callsLen); !st) return st;
    if (auto st = fees(); !st) return st;
    op_.callGasLimit = kPlaceholderCallGas;
    op_.verificationGasLimit = kPlaceholderVerificationGas;
    op_.preVerificationGas = U256::fromU64(kPlaceholderPreVerificationGas);

    // The paymaster hook is read once: it decides every sponsored step.
    const aa_paymaster_middleware_fn pm = ctx_.paymaster_middleware;
    if (pm != nullptr) {
        aa_paymaster_result stub;
        if (auto st = askPaymaster(pm, "signing for paymaster stub failed", 0, stub); !st) return st;
        if (auto st = packFromMiddleware(stub, kStubPaymasterVerificationGas, stub.paymaster_post_op_gas_limit); !st)
            return st;
    }

    auto estimated = estimate();
    if (!estimated) return std::unexpected(estimated.error());
    if (auto st = applyLimits(*estimated); !st) return st;

    if (pm != nullptr) {
        // The stub's address and data, taken back from its packing.
        const std::span<const std::uint8_t> stub = op_.paymasterAndData;
        auto repacked = core::packPaymasterAndData(keep_, Address::fromBytes(stub.data()),
                                                   estimated->paymasterVerificationGasLimit,
                                                   estimated->paymasterPostOpGasLimit, stub.subspan(52));
        if (!repacked) return stop(AA_ERR_OUT_OF_MEMORY);
        op_.paymasterAndData = *repacked;

        aa_paymaster_result final_data;
        if (auto st = askPaymaster(pm, "signing for final paymaster failed", 1, final_data); !st) return st;
        if (auto st = packFromMiddleware(final_data, estimated->paymasterVerificationGasLimit,
                                         estimated->paymasterPostOpGasLimit);
            !st)
            return st;
    }
    return {};
}

Outcome<crypto::Digest> Pipeline::submit() noexcept {
    crypto::Digest hash;
    auto text = signedText("final ECDSA signing failed", "failed to serialize final UserOp", hash);
    if (!text) return std::unexpected(text.error());
    auto sent = core::sendUserOperation(client_, scratch_, *text);
    if (!sent) return requestFailed(AA_ERR_RPC, "eth_sendUserOperation failed: ", sent.error());
    return hash;
}

Outcome<void> submitOperation(json_rpc::Client& client, Allocator scratch, const core::UserOp& op,
                              std::span<const std::uint8_t> signature) noexcept {
    auto text = core::toRpcText(op, signature, scratch);
    if (!text) return stop(AA_ERR_JSON_SERIALIZE, "failed to serialize final UserOp");
    auto sent = core::sendUserOperation(client, scratch, *text);
    if (!sent) return requestFailed(AA_ERR_RPC, "eth_sendUserOperation failed: ", sent.error());
    return {};
}

}  // namespace vantor::send
