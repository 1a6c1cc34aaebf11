#include "handles/account.hpp"

#include <cstring>
#include <new>

#include "c_api/last_error.hpp"
#include "core/create2.hpp"
#include "core/deployment.hpp"

using vantor::capi::setLastError;

extern "C" {

AA_API aa_status aa_account_create(aa_context* ctx, aa_signer* signer, uint32_t version, uint32_t index,
                                   aa_account** out_account) {
    if (out_account == nullptr) return AA_ERR_NULL_ARGUMENT;
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    if (signer == nullptr) return AA_ERR_NULL_SIGNER;
    if (version >= vantor::core::kTesselVersionCount) {
        setLastError({"invalid tessel version: ", version});
        return AA_ERR_INVALID_VERSION;
    }
    const vantor::signers::Signer bound = vantor::signers::bindSigner(*signer);
    const vantor::Address owner = bound.getAddress(bound.context);
    auto contracts = vantor::core::accountContracts(version);
    if (!contracts) {
        setLastError({"failed to compute tessel address"});
        return AA_ERR_ADDRESS_DERIVATION;
    }
    const vantor::Address address =
        vantor::core::computeAccountAddress(*contracts, owner, vantor::U256::fromU64(index));

    auto* account = static_cast<aa_account*>(ctx->allocator.alloc(sizeof(aa_account), alignof(aa_account)));
    if (account == nullptr) return AA_ERR_OUT_OF_MEMORY;
    new (account) aa_account{ctx, signer, bound, index, static_cast<std::uint8_t>(version), owner, address};
    vantor::handles::knowInitCode(*account);
    *out_account = account;
    return AA_OK;
}

AA_API aa_status aa_account_get_address(const aa_account* account, uint8_t* out_address20) {
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (out_address20 == nullptr) return AA_ERR_NULL_ARGUMENT;
    std::memcpy(out_address20, account->address.bytes.data(), 20);
    return AA_OK;
}

AA_API aa_status aa_account_destroy(aa_account* account) {
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    account->context->allocator.free(account, sizeof(aa_account));
    return AA_OK;
}

}  // extern "C"
