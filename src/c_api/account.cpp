// The account handle: creation over a context and a signer (a Tessel account
// or an EIP-7702 account), its address, and its release.
#include <cstring>

#include "c_api/last_error.hpp"
#include "handles/account.hpp"

using vantor::capi::report;

extern "C" {

// Wraps the C++ account handle layer in C functions that return a status and hand results back
// through out-pointers. Both creation calls reject null handles before dereferencing them, and
// write the out-pointer only on success, so a failed call leaves the caller's variable unchanged.
AA_API aa_status aa_account_create(aa_context* ctx, aa_signer* signer, uint32_t version, uint32_t index,
                                   aa_account** out_account) {
    if (out_account == nullptr) return AA_ERR_NULL_ARGUMENT;
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    if (signer == nullptr) return AA_ERR_NULL_SIGNER;
    auto account = vantor::handles::createAccount(*ctx, *signer, version, index);
    if (!account) return report(account.error());
    *out_account = *account;
    return AA_OK;
}

AA_API aa_status aa_account_create_7702(aa_context* ctx, aa_signer* signer, const uint8_t* implementation20,
                                        aa_account** out_account) {
    if (out_account == nullptr) return AA_ERR_NULL_ARGUMENT;
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    if (signer == nullptr) return AA_ERR_NULL_SIGNER;
    // implementation20 is forwarded as given, null included, so createEip7702Account decides how
    // to treat it.
    auto account = vantor::handles::createEip7702Account(*ctx, *signer, implementation20);
    if (!account) return report(account.error());
    *out_account = *account;
    return AA_OK;
}

AA_API aa_status aa_account_get_address(const aa_account* account, uint8_t* out_address20) {
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (out_address20 == nullptr) return AA_ERR_NULL_ARGUMENT;
    // Copies raw bytes, not hex text, and adds no terminator; the caller's buffer must hold at
    // least 20 bytes.
    std::memcpy(out_address20, account->address.bytes.data(), 20);
    return AA_OK;
}

AA_API aa_status aa_account_destroy(aa_account* account) {
    // Unlike free(), a null handle yields an error status instead of being ignored.
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    vantor::handles::destroyAccount(account);
    return AA_OK;
}

}  // extern "C"
