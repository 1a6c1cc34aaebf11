// The signer handles: local (a given or a generated key), custom (the host's
// callbacks) and JSON-RPC.
#include "c_api/last_error.hpp"
#include "handles/signer.hpp"

using vantor::capi::report;

namespace {

// Hands a created signer to the host, or reports why there is none.
aa_status handOver(const vantor::Outcome<aa_signer*>& created, aa_signer** out_signer) noexcept {
    // out_signer must not be null here. The entry points check it before they create a signer,
    // since one created without a place to store it could not be handed over and would leak.
    if (!created) return report(created.error());
    *out_signer = *created;
    return AA_OK;
}

}  // namespace

extern "C" {

AA_API aa_status aa_signer_local(const uint8_t* private_key, aa_signer** out_signer) {
    if (out_signer == nullptr) return AA_ERR_NULL_ARGUMENT;
    // A missing key has its own status, distinct from a missing output pointer. The key comes
    // without a length, so the host must pass a complete one.
    if (private_key == nullptr) return AA_ERR_INVALID_PRIVATE_KEY;
    return handOver(vantor::handles::createLocalSigner(private_key), out_signer);
}

AA_API aa_status aa_signer_generate(aa_signer** out_signer) {
    if (out_signer == nullptr) return AA_ERR_NULL_ARGUMENT;
    return handOver(vantor::handles::generateSigner(), out_signer);
}

AA_API aa_status aa_signer_custom(const aa_signer_callbacks* callbacks, void* user_data, aa_signer** out_signer) {
    if (out_signer == nullptr) return AA_ERR_NULL_ARGUMENT;
    // A null callbacks table is refused, but user_data is not checked, so null is allowed for
    // callbacks that need no data.
    if (callbacks == nullptr) return AA_ERR_NULL_SIGNER;
    return handOver(vantor::handles::createCustomSigner(callbacks, user_data), out_signer);
}

AA_API aa_status aa_signer_rpc(const char* url, const uint8_t* address, aa_signer** out_signer) {
    if (out_signer == nullptr) return AA_ERR_NULL_ARGUMENT;
    // A missing url reports AA_ERR_NULL_SIGNER, a missing address AA_ERR_NULL_ARGUMENT; with both
    // missing, the url decides.
    if (url == nullptr) return AA_ERR_NULL_SIGNER;
    if (address == nullptr) return AA_ERR_NULL_ARGUMENT;
    return handOver(vantor::handles::createRpcSigner(url, address), out_signer);
}

// Null is ignored, so cleanup code can call this without checking whether creation succeeded.
AA_API void aa_signer_destroy(aa_signer* signer) {
    if (signer == nullptr) return;
    vantor::handles::destroySigner(signer);
}

}  // extern "C"
