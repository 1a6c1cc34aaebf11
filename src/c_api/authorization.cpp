// EIP-7702 authorizations: the signed digest, signing one for an account, and
// attaching one to a user-operation record.
#include <cstring>

#include "c_api/last_error.hpp"
#include "handles/authorization.hpp"
#include "handles/userop.hpp"
#include "json_rpc/rpc_error.hpp"

using vantor::capi::report;

extern "C" {

// Both pointers are checked together and give the same status. The digest is computed into a local
// first, so out_hash32 is written only on success and must have room for the whole digest.
AA_API aa_status aa_authorization_hash(const aa_authorization* auth, uint8_t* out_hash32) {
    if (auth == nullptr || out_hash32 == nullptr) return AA_ERR_NULL_ARGUMENT;
    auto digest = vantor::handles::authorizationDigest(*auth);
    if (!digest) return report(digest.error());
    std::memcpy(out_hash32, digest->data(), digest->size());
    return AA_OK;
}

AA_API aa_status aa_account_sign_authorization(const aa_account* account, uint64_t nonce, aa_authorization* out_auth) {
    vantor::json_rpc::clearRpcError();  // a JSON-RPC signer may fill it
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (out_auth == nullptr) return AA_ERR_NULL_ARGUMENT;
    // Here the result is built directly in the host's record, without a local copy in between, so
    // do not assume that out_auth is unchanged after a failure.
    auto signed_auth = vantor::handles::signAuthorizationInto(*account, nonce, *out_auth);
    if (!signed_auth) return report(signed_auth.error());
    return AA_OK;
}

AA_API aa_status aa_userop_set_authorization(aa_userop* userop, const aa_authorization* auth) {
    if (userop == nullptr) return AA_ERR_NULL_USEROP;
    // A null auth is not rejected here: the pointer goes on as it is, and setAuthorization decides
    // what null means.
    auto set = vantor::handles::setAuthorization(*userop, auth);
    if (!set) return report(set.error());
    return AA_OK;
}

}  // extern "C"
