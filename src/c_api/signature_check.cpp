// Signatures of any address: checking one (plain keys, ERC-1271 accounts and
// ERC-6492 wrapped signatures of accounts not yet deployed), and wrapping an
// account's signature for such checks.
#include <cstring>

#include "c_api/last_error.hpp"
#include "handles/account.hpp"
#include "json_rpc/rpc_error.hpp"
#include "send/verify_signature.hpp"

using vantor::capi::report;

extern "C" {

// Two results must be told apart: the status says whether the check could be carried out, and
// out_valid whether the signature holds. A wrong signature is thus AA_OK with 0, and a host that
// looks at the status alone would accept it.
AA_API aa_status aa_verify_signature(aa_context* ctx, const uint8_t* address20, const uint8_t* hash32,
                                     const uint8_t* signature, size_t signature_len, int32_t* out_valid) {
    vantor::json_rpc::clearRpcError();
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    if (address20 == nullptr || hash32 == nullptr || signature == nullptr || out_valid == nullptr)
        return AA_ERR_NULL_ARGUMENT;
    vantor::crypto::Digest hash;
    // Reads hash.size() bytes from hash32, which comes without a length, so the host must supply
    // the full digest.
    std::memcpy(hash.data(), hash32, hash.size());
    auto valid = vantor::send::verifySignature(*ctx, vantor::Address::fromBytes(address20), hash,
                                               {signature, signature_len});
    if (!valid) return report(valid.error());
    *out_valid = *valid ? 1 : 0;
    return AA_OK;
}

AA_API aa_status aa_account_wrap_signature(const aa_account* account, const uint8_t* signature, size_t signature_len,
                                           uint8_t** out, size_t* out_len) {
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (signature == nullptr || out == nullptr || out_len == nullptr) return AA_ERR_NULL_ARGUMENT;
    // The wrapped bytes are handed over without a copy, and pointer and length are set together
    // only on success. A null signature is refused even when signature_len is 0.
    auto wrapped = vantor::handles::wrapSignature(*account, {signature, signature_len});
    if (!wrapped) return report(wrapped.error());
    *out = wrapped->data();
    *out_len = wrapped->size();
    return AA_OK;
}

}  // extern "C"
