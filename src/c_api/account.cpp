#include "handles/account.hpp"

#include <cstddef>
#include <cstring>
#include <new>

#include "c_api/last_error.hpp"
#include "core/create2.hpp"
#include "core/deployment.hpp"
#include "utils/arena.hpp"

using vantor::capi::setLastError;

namespace {

// The digest of the account's init code (meta-factory address, then factory
// call data), which every operation built for it carries. The call data is
// written on the stack. A deployment setting that does not parse leaves the
// digest unknown; building an operation reports it.
void knowInitCodeDigest(aa_account& account) noexcept {
    alignas(std::max_align_t) std::uint8_t area[512];  // the call data is 452 bytes
    vantor::FixedBuffer scratch(area, sizeof area);
    auto factory = vantor::core::buildFactoryCalldata(scratch.allocator(), account.owner,
                                                      vantor::U256::fromU64(account.index), account.version);
    auto meta = vantor::core::metaFactory();
    if (!factory || !meta) return;
    vantor::crypto::Keccak256 k;
    k.absorb(meta->bytes);
    k.absorb(*factory);
    account.initCodeDigest = k.finish();
    account.initCodeDigestKnown = true;
}

}  // namespace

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
    knowInitCodeDigest(*account);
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
