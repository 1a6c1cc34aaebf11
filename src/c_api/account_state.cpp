// aa_account_get_nonce and aa_account_is_deployed over the account's state
// on chain.
#include "c_api/last_error.hpp"
#include "send/options.hpp"
#include "json_rpc/rpc_error.hpp"
#include "send/account_state.hpp"

using vantor::capi::report;

extern "C" {

// The RPC record is cleared before the argument checks, so a call that fails on a null pointer
// leaves no earlier RPC error behind. A null nonce_key24 is allowed and selects a default U256 as
// the key.
AA_API aa_status aa_account_get_nonce(const aa_account* account, const uint8_t* nonce_key24, uint8_t* out_nonce32) {
    vantor::json_rpc::clearRpcError();
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (out_nonce32 == nullptr) return AA_ERR_NULL_ARGUMENT;
    const vantor::U256 key = nonce_key24 == nullptr ? vantor::U256{} : vantor::send::nonceKey(nonce_key24);
    auto nonce = vantor::send::readAccountNonce(*account, key);
    if (!nonce) return report(nonce.error());
    // Written big-endian, and only once the read has succeeded; on failure the host's buffer is
    // untouched.
    nonce->toBigEndian(out_nonce32);
    return AA_OK;
}

AA_API aa_status aa_account_is_deployed(const aa_account* account, int32_t* out_deployed) {
    vantor::json_rpc::clearRpcError();
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (out_deployed == nullptr) return AA_ERR_NULL_ARGUMENT;
    // A failed read is reported as an error and never as "not deployed", which gives AA_OK with 0.
    auto deployed = vantor::send::readDeployed(*account);
    if (!deployed) return report(deployed.error());
    *out_deployed = *deployed ? 1 : 0;
    return AA_OK;
}

}  // extern "C"
