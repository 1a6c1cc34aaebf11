#include "handles/account.hpp"

#include <new>

#include "core/deployment.hpp"
#include "utils/arena.hpp"

namespace vantor::handles {

namespace {

constexpr const char* kInvalidVersion = "invalid tessel version: ";
constexpr const char* kNoAddress = "failed to compute tessel address";

// Computes the account's init code and its digest, without allocating; a
// deployment setting that does not parse leaves them unknown.
void knowInitCode(aa_account& account) noexcept {
    FixedBuffer into(account.initCode.data(), account.initCode.size());
    auto code = core::buildInitCode(into.allocator(), account.owner, U256::fromU64(account.index),
                                    account.version);
    if (!code) return;
    account.initCodeDigest = crypto::hash(*code);
    account.initCodeKnown = true;
}

}  // namespace

Outcome<aa_account*> createAccount(aa_context& ctx, aa_signer& signer, std::uint32_t version,
                                   std::uint32_t index) noexcept {
    if (version >= core::kTesselVersionCount) {
        return std::unexpected(Fault{AA_ERR_INVALID_VERSION, kInvalidVersion, std::nullopt, version});
    }
    const signers::Signer bound = signers::bindSigner(signer);
    const Address owner = bound.getAddress(bound.context);
    auto contracts = core::accountContracts(version);
    if (!contracts) return stop(AA_ERR_ADDRESS_DERIVATION, kNoAddress);
    const Address address = core::computeAccountAddress(*contracts, owner, U256::fromU64(index));

    auto* account = static_cast<aa_account*>(ctx.allocator.alloc(sizeof(aa_account), alignof(aa_account)));
    if (account == nullptr) return stop(AA_ERR_OUT_OF_MEMORY);
    new (account) aa_account{&ctx, &signer, bound, index, static_cast<std::uint8_t>(version), owner, address};
    knowInitCode(*account);
    return account;
}

void destroyAccount(aa_account* account) noexcept { account->context->allocator.free(account, sizeof(aa_account)); }

Result<std::span<const std::uint8_t>> initCodeOf(const aa_account& account, Allocator a) noexcept {
    if (!account.initCodeKnown) {
        auto built = core::buildInitCode(a, account.owner, U256::fromU64(account.index), account.version);
        if (!built) return fail(built.error());
        return *built;
    }
    auto copy = a.dupBytes(account.initCode);
    if (!copy) return fail(Failure::OutOfMemory);
    return *copy;
}

}  // namespace vantor::handles
