// The one-call send: nonce, call data and deployment, fees, optional
// sponsorship, gas estimation, signatures and submission. Every intermediate
// value lives in one arena over the context's allocator, released on every
// return path; only the 32-byte hash reaches the host.
#include <cstring>

#include "handles/account.hpp"
#include "handles/calls.hpp"
#include "send/endpoint.hpp"
#include "c_api/last_error.hpp"
#include "core/apply.hpp"
#include "core/bundler.hpp"
#include "core/create2.hpp"
#include "core/userop.hpp"
#include "json_rpc/rpc_error.hpp"
#include "utils/arena.hpp"
#include "validators/ecdsa.hpp"

using vantor::capi::setLastError;
namespace core = vantor::core;
namespace json = vantor::json;
using vantor::Address;
using vantor::Allocator;
using vantor::U128;
using vantor::U256;

namespace {

// Placeholder gas limits for the first estimate, and the verification gas
// limit of the stub phase.
constexpr U128 kPlaceholderCallGas = 100000;
constexpr U128 kPlaceholderVerificationGas = 500000;
constexpr std::uint64_t kPlaceholderPreVerificationGas = 100000;
constexpr U128 kStubPaymasterVerificationGas = 500000;

class SendPipeline {
public:
    SendPipeline(const aa_account& account, aa_context& ctx) noexcept
        : account_(account), ctx_(ctx), arena_(ctx.allocator), a_(arena_.allocator()),
          validator_{account.validatorSigner} {}

    aa_status run(const aa_call* calls, size_t calls_len, uint8_t* out_hash) noexcept;

private:
    aa_status fail(aa_status st, const char* message) noexcept {
        if (message != nullptr) setLastError({message});
        return st;
    }

    // The host's cancel hook, asked before each step that leaves the process.
    bool cancelled() const noexcept { return ctx_.http.cancelled(); }

    // Hash and signature of the operation as it stands.
    vantor::Result<vantor::signers::Signature> sign(vantor::crypto::Digest& hash) noexcept {
        hash = core::computeHash(op_, core::kEntryPoint, U256::fromU64(ctx_.chain_id));
        return validator_.signUserOpImpl(hash);
    }

    vantor::Result<json::Value> rpcObject(const vantor::signers::Signature& sig) noexcept {
        return core::toJsonValue(op_, a_, sig);
    }

    aa_status askPaymaster(aa_paymaster_middleware_fn pm, const char* signing_message, int32_t is_final,
                           aa_paymaster_result& out) noexcept;
    // Packs the middleware's result and releases its data buffer either way.
    aa_status packFromMiddleware(const aa_paymaster_result& r, U128 verification, U128 post_op) noexcept;

    const aa_account& account_;
    aa_context& ctx_;
    vantor::Arena arena_;
    Allocator a_;
    vantor::validators::EcdsaValidator validator_;
    core::UserOp op_;
};

aa_status SendPipeline::askPaymaster(aa_paymaster_middleware_fn pm, const char* signing_message, int32_t is_final,
                                     aa_paymaster_result& out) noexcept {
    vantor::crypto::Digest hash;
    auto sig = sign(hash);
    if (!sig) return fail(AA_ERR_SIGNING, signing_message);
    auto object = rpcObject(*sig);
    if (!object) return AA_ERR_JSON_SERIALIZE;
    auto text = json::write(a_, *object);
    if (!text) return AA_ERR_JSON_SERIALIZE;
    if (cancelled()) return vantor::capi::cancelledByHost();
    out = aa_paymaster_result{};
    return pm(&ctx_, reinterpret_cast<const uint8_t*>(text->data()), text->size(),
              core::kEntryPointText.data() /* a literal, so NUL-terminated */, ctx_.chain_id,
              is_final, &out);
}

aa_status SendPipeline::packFromMiddleware(const aa_paymaster_result& r, U128 verification, U128 post_op) noexcept {
    const bool has_data = r.paymaster_data != nullptr && r.paymaster_data_len != 0;
    const std::span<const std::uint8_t> data =
        has_data ? std::span<const std::uint8_t>(r.paymaster_data, r.paymaster_data_len) : std::span<const std::uint8_t>{};
    auto packed = core::packPaymasterAndData(a_, Address::fromBytes(r.paymaster), verification, post_op, data);
    if (has_data) ctx_.allocator.free(r.paymaster_data, r.paymaster_data_len);
    if (!packed) return AA_ERR_OUT_OF_MEMORY;
    op_.paymasterAndData = *packed;
    return AA_OK;
}

aa_status SendPipeline::run(const aa_call* calls, size_t calls_len, uint8_t* out_hash) noexcept {
    const vantor::send::Endpoint endpoint(ctx_, a_);
    if (const auto* f = endpoint.failure()) {
        return fail(AA_ERR_RPC, *f == vantor::send::EndpointFailure::Build ? "failed to build RPC URL from project_id"
                                                                           : "failed to create RPC client");
    }
    vantor::json_rpc::Client client = endpoint.client(ctx_);

    if (cancelled()) return vantor::capi::cancelledByHost();
    auto nonce = core::readNonce(client, a_, account_.address);
    if (!nonce) return vantor::capi::stepFailed(AA_ERR_RPC, "getNonce failed: ", nonce.error());

    auto copied = vantor::handles::copyCalls(a_, calls, calls_len);
    if (!copied) return AA_ERR_OUT_OF_MEMORY;
    auto call_data = vantor::handles::encodeCalls(a_, *copied);
    if (!call_data) {
        return fail(AA_ERR_ENCODING,
                    calls_len == 1 ? "failed to encode execute calldata" : "failed to encode batch calldata");
    }

    std::span<const std::uint8_t> init_code;
    if (nonce->isZero()) {
        auto factory_data =
            core::buildFactoryCalldata(a_, account_.owner, U256::fromU64(account_.index), account_.version);
        if (!factory_data) return fail(AA_ERR_ENCODING, "failed to build factory calldata");
        auto meta = core::metaFactory();
        if (!meta) return AA_ERR_ENCODING;
        auto* code = static_cast<std::uint8_t*>(a_.alloc(20 + factory_data->size(), 1));
        if (code == nullptr) return AA_ERR_OUT_OF_MEMORY;
        std::memcpy(code, meta->bytes.data(), 20);
        std::memcpy(code + 20, factory_data->data(), factory_data->size());
        init_code = {code, 20 + factory_data->size()};
    }

    const aa_gas_middleware_fn gas = ctx_.gas_middleware;
    if (gas == nullptr) {
        return fail(AA_ERR_NO_GAS_MIDDLEWARE,
                    "no gas price middleware set \xE2\x80\x94 call aa_context_set_gas_middleware first");
    }
    if (cancelled()) return vantor::capi::cancelledByHost();
    aa_gas_price price{};
    if (const aa_status st = gas(&ctx_, &price); st != AA_OK) return st;

    op_.sender = account_.address;
    op_.nonce = *nonce;
    op_.initCode = init_code;
    op_.callData = *call_data;
    op_.callGasLimit = kPlaceholderCallGas;
    op_.verificationGasLimit = kPlaceholderVerificationGas;
    op_.preVerificationGas = U256::fromU64(kPlaceholderPreVerificationGas);
    op_.maxFeePerGas = price.max_fee_per_gas;
    op_.maxPriorityFeePerGas = price.max_priority_fee_per_gas;

    // The paymaster hook is read once: it decides every sponsored step.
    const aa_paymaster_middleware_fn pm = ctx_.paymaster_middleware;
    if (pm != nullptr) {
        aa_paymaster_result stub;
        if (const aa_status st = askPaymaster(pm, "signing for paymaster stub failed", 0, stub); st != AA_OK)
            return st;
        if (const aa_status st = packFromMiddleware(stub, kStubPaymasterVerificationGas, stub.paymaster_post_op_gas_limit);
            st != AA_OK)
            return st;
    }

    vantor::crypto::Digest hash;
    auto sig = sign(hash);
    if (!sig) return fail(AA_ERR_SIGNING, "signing for gas estimation failed");
    auto object = rpcObject(*sig);
    if (!object) return AA_ERR_JSON_SERIALIZE;
    if (cancelled()) return vantor::capi::cancelledByHost();
    auto estimate = core::estimateUserOperationGas(client, a_, *object);
    if (!estimate) {
        return vantor::capi::stepFailed(AA_ERR_GAS_ESTIMATION, "eth_estimateUserOperationGas failed: ",
                                        estimate.error());
    }
    // The buffer is computed in full width: an estimate near the top of its
    // field must not wrap to a small limit.
    if (!vantor::addOneFifth(estimate->callGasLimit, op_.callGasLimit) ||
        !vantor::addOneFifth(estimate->verificationGasLimit, op_.verificationGasLimit) ||
        !vantor::addOneFifth(estimate->preVerificationGas, op_.preVerificationGas)) {
        setLastError({"eth_estimateUserOperationGas failed: ", vantor::Failure::Overflow});
        return AA_ERR_GAS_ESTIMATION;
    }

    if (pm != nullptr) {
        // The stub's address and data, taken back from its packing.
        const std::span<const std::uint8_t> stub = op_.paymasterAndData;
        auto repacked = core::packPaymasterAndData(a_, Address::fromBytes(stub.data()),
                                                   estimate->paymasterVerificationGasLimit,
                                                   estimate->paymasterPostOpGasLimit, stub.subspan(52));
        if (!repacked) return AA_ERR_OUT_OF_MEMORY;
        op_.paymasterAndData = *repacked;

        aa_paymaster_result final_data;
        if (const aa_status st = askPaymaster(pm, "signing for final paymaster failed", 1, final_data); st != AA_OK)
            return st;
        if (const aa_status st = packFromMiddleware(final_data, estimate->paymasterVerificationGasLimit,
                                                    estimate->paymasterPostOpGasLimit);
            st != AA_OK)
            return st;
    }

    sig = sign(hash);
    if (!sig) return fail(AA_ERR_SIGNING, "final ECDSA signing failed");
    object = rpcObject(*sig);
    if (!object) return fail(AA_ERR_JSON_SERIALIZE, "failed to serialize final UserOp");
    if (cancelled()) return vantor::capi::cancelledByHost();
    auto sent = core::sendUserOperation(client, a_, *object);
    if (!sent) return vantor::capi::stepFailed(AA_ERR_RPC, "eth_sendUserOperation failed: ", sent.error());
    std::memcpy(out_hash, hash.data(), hash.size());
    return AA_OK;
}

}  // namespace

extern "C" {

AA_API aa_status aa_send_userop(const aa_account* account, const aa_call* calls, size_t calls_len,
                                uint8_t* out_user_op_hash) {
    vantor::json_rpc::clearRpcError();
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (calls == nullptr || calls_len == 0) return AA_ERR_INVALID_CALLS;
    if (out_user_op_hash == nullptr) return AA_ERR_NULL_ARGUMENT;
    SendPipeline pipeline(*account, *account->context);
    return pipeline.run(calls, calls_len, out_user_op_hash);
}

}  // extern "C"
