#include <cstring>
#include <new>

#include "handles/account.hpp"
#include "handles/calls.hpp"
#include "c_api/last_error.hpp"
#include "json_rpc/rpc_error.hpp"
#include "handles/userop.hpp"
#include "validators/ecdsa.hpp"

using vantor::capi::setLastError;
namespace core = vantor::core;

namespace {

constexpr size_t kMaxSignatureLength = 4096;

// Fills a freshly constructed record; the caller releases it on failure.
aa_status buildInto(aa_userop& rec, const aa_account& account, const aa_call* calls, size_t calls_len) noexcept {
    const vantor::Allocator a = rec.arena.allocator();
    auto copied = vantor::handles::copyCalls(a, calls, calls_len);
    if (!copied) return AA_ERR_OUT_OF_MEMORY;
    auto call_data = vantor::handles::encodeCalls(a, *copied);
    if (!call_data) {
        setLastError({calls_len == 1 ? "failed to encode execute calldata" : "failed to encode batch execute calldata"});
        return AA_ERR_ENCODING;
    }
    auto init_code = vantor::handles::initCodeOf(account, a);
    if (!init_code) {
        if (const char* message = vantor::handles::initCodeMessage(init_code.error())) setLastError({message});
        return vantor::handles::initCodeStatus(init_code.error());
    }
    auto* signature = static_cast<std::uint8_t*>(a.alloc(65, 1));
    if (signature == nullptr) return AA_ERR_OUT_OF_MEMORY;
    std::memset(signature, 0, 65);

    rec.op = core::UserOp{};
    rec.op.sender = account.address;
    rec.op.initCode = *init_code;
    rec.op.callData = *call_data;
    if (account.initCodeKnown) rec.hashes.knowInitCode(rec.op.initCode, account.initCodeDigest);
    rec.signature = std::span<const std::uint8_t>(signature, 65);
    rec.chainId = account.context->chain_id;
    return AA_OK;
}

}  // namespace

extern "C" {

AA_API aa_status aa_userop_build(const aa_account* account, const aa_call* calls, size_t calls_len,
                                 aa_userop** out_userop) {
    if (out_userop == nullptr) return AA_ERR_NULL_ARGUMENT;
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (calls == nullptr || calls_len == 0) return AA_ERR_INVALID_CALLS;
    aa_userop* rec = vantor::handles::newUserOpRecord(account->context->allocator);
    if (rec == nullptr) return AA_ERR_OUT_OF_MEMORY;
    const aa_status st = buildInto(*rec, *account, calls, calls_len);
    if (st != AA_OK) {
        vantor::handles::releaseUserOpRecord(rec);
        return st;
    }
    *out_userop = rec;
    return AA_OK;
}

AA_API aa_status aa_userop_destroy(aa_userop* userop) {
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    vantor::handles::releaseUserOpRecord(userop);
    return AA_OK;
}

AA_API aa_status aa_userop_hash(const aa_userop* userop, const aa_account* account, uint8_t* out_user_op_hash) {
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (out_user_op_hash == nullptr) return AA_ERR_NULL_ARGUMENT;
    const auto h = vantor::handles::userOpHash(*userop);
    std::memcpy(out_user_op_hash, h.data(), h.size());
    return AA_OK;
}

AA_API aa_status aa_userop_sign(aa_userop* userop, const aa_account* account) {
    vantor::json_rpc::clearRpcError();  // a JSON-RPC signer may fill it
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    // A JSON-RPC signer's request runs under the account's context's limits
    // and cancel hook.
    vantor::signers::BoundJsonRpcSigner bound;
    const vantor::validators::EcdsaValidator validator{
        vantor::signers::underOperation(account->validatorSigner, account->context->http, bound)};
    auto sig = validator.signUserOpImpl(vantor::handles::userOpHash(*userop));
    if (!sig) {
        if (sig.error() == vantor::Failure::Cancelled) {
            setLastError({"cancelled by the host"});
            return AA_ERR_CANCELLED;
        }
        setLastError({"ECDSA signing failed"});
        return AA_ERR_SIGNING;
    }
    auto stored = userop->arena.allocator().dupBytes(*sig);
    if (!stored) return AA_ERR_OUT_OF_MEMORY;
    userop->signature = std::span<const std::uint8_t>(stored->data(), 65);
    return AA_OK;
}

AA_API aa_status aa_userop_set_signature(aa_userop* userop, const uint8_t* sig, size_t sig_len) {
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    if (sig == nullptr) return AA_ERR_NULL_ARGUMENT;
    if (sig_len == 0 || sig_len > kMaxSignatureLength) {
        setLastError({"signature length must be 1 to 4096 bytes"});
        return AA_ERR_INVALID_ARGUMENT;
    }
    // The superseded signature stays in the record's arena until destroy.
    auto stored = userop->arena.allocator().dupBytes({sig, sig_len});
    if (!stored) return AA_ERR_OUT_OF_MEMORY;
    userop->signature = std::span<const std::uint8_t>(stored->data(), sig_len);
    return AA_OK;
}

AA_API aa_status aa_userop_to_json(const aa_userop* userop, uint8_t** out_json, size_t* out_json_len) {
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    if (out_json == nullptr || out_json_len == nullptr) return AA_ERR_NULL_ARGUMENT;
    auto text = core::toJsonText(userop->op, userop->signature, vantor::cHeap());
    if (!text) return text.error() == vantor::Failure::OutOfMemory ? AA_ERR_OUT_OF_MEMORY : AA_ERR_JSON_SERIALIZE;
    *out_json = reinterpret_cast<uint8_t*>(const_cast<char*>(text->data()));
    *out_json_len = text->size();
    return AA_OK;
}

}  // extern "C"
