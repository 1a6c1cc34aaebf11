/*
 * Creates and frees account records, and signs or wraps signatures on their behalf. Creation binds
 * the signer handle, asks it for its address and works out the account's own address and, for a
 * Tessel account, its init code; later calls read those stored results and branch on the kind. An
 * authorization passes the kind, chain and nonce checks, then has its hash signed and split into
 * parity, r and s. The record borrows its context and signer, so both must stay alive while it is
 * in use.
 */
#include "handles/account.hpp"

#include <new>

#include "core/authorization.hpp"
#include "core/deployment.hpp"
#include "core/signature_check.hpp"
#include "handles/userop.hpp"
#include "signers/json_rpc.hpp"
#include "signers/recoverable.hpp"
#include "utils/arena.hpp"
#include "validators/ecdsa.hpp"

namespace vantor::handles {

namespace {

constexpr const char* kInvalidVersion = "invalid tessel version: ";
constexpr const char* kNoAddress = "failed to compute tessel address";
constexpr const char* kNotEip7702 = "an authorization is signed for an EIP-7702 account only";
constexpr const char* kAuthorizationSigning = "authorization signing failed";
constexpr const char* kEveryChain = "an EIP-7702 account needs the context's chain id; 0 would sign for every chain";
constexpr const char* kAuthorizationNonce = "an authorization's nonce must be below 2^64-1";
constexpr const char* kNoFactory = "an EIP-7702 account has no factory to wrap a signature with";

// Computes the account's init code and its digest, without allocating; a
// deployment setting that does not parse leaves them unknown.
void knowInitCode(aa_account& account) noexcept {
    // The buffer is the record's own array, so a successful build leaves the init code in place
    // and needs no heap block.
    FixedBuffer into(account.initCode.data(), account.initCode.size());
    auto code = core::buildInitCode(into.allocator(), account.owner, U256::fromU64(account.index),
                                    account.version);
    // initCodeKnown stays false here, and initCodeOf then builds the code anew instead of reading
    // the array.
    if (!code) return;
    account.initCodeDigest = crypto::hash(*code);
    account.initCodeKnown = true;
}

}  // namespace

Outcome<aa_account*> createAccount(aa_context& ctx, aa_signer& signer, std::uint32_t version,
                                   std::uint32_t index) noexcept {
    // The range check comes first because the version is later narrowed to one byte: without it,
    // 256 would be stored as 0.
    if (version >= core::kTesselVersionCount) {
        return std::unexpected(Fault{AA_ERR_INVALID_VERSION, kInvalidVersion, std::nullopt, version});
    }
    const signers::Signer bound = signers::bindSigner(signer);
    const Address owner = bound.getAddress(bound.context);
    auto contracts = core::accountContracts(version);
    // Unlike unknown init code, a missing address fails the creation, before any memory is taken
    // for the record.
    if (!contracts) return stop(AA_ERR_ADDRESS_DERIVATION, kNoAddress);
    const Address address = core::computeAccountAddress(*contracts, owner, U256::fromU64(index));

    auto* account = static_cast<aa_account*>(ctx.allocator.alloc(sizeof(aa_account), alignof(aa_account)));
    if (account == nullptr) return stop(AA_ERR_OUT_OF_MEMORY);
    new (account) aa_account{&ctx, &signer, bound, index, static_cast<std::uint8_t>(version), owner, address};
    knowInitCode(*account);
    return account;
}

Outcome<aa_account*> createEip7702Account(aa_context& ctx, aa_signer& signer,
                                          const std::uint8_t* implementation20) noexcept {
    if (ctx.chain_id == 0) return stop(AA_ERR_INVALID_ARGUMENT, kEveryChain);
    const signers::Signer bound = signers::bindSigner(signer);
    const Address owner = bound.getAddress(bound.context);
    auto* account = static_cast<aa_account*>(ctx.allocator.alloc(sizeof(aa_account), alignof(aa_account)));
    if (account == nullptr) return stop(AA_ERR_OUT_OF_MEMORY);
    // Owner and address are the same here, as the delegation applies to the signer's own address;
    // index and version are just filled with 0, and initCodeKnown stays false.
    new (account) aa_account{&ctx, &signer, bound, 0, 0, owner, owner};
    account->kind = AccountKind::Eip7702;
    account->delegate = implementation20 != nullptr ? Address::fromBytes(implementation20) : core::kSimple7702Account;
    return account;
}

// The block goes back through the context's allocator with the size it was taken with, so the
// context must still exist; the signer handle is left alone.
void destroyAccount(aa_account* account) noexcept { account->context->allocator.free(account, sizeof(aa_account)); }

Result<std::span<const std::uint8_t>> initCodeOf(const aa_account& account, Allocator a) noexcept {
    if (!account.initCodeKnown) {
        auto built = core::buildInitCode(a, account.owner, U256::fromU64(account.index), account.version);
        if (!built) return fail(built.error());
        return *built;
    }
    // Copying gives the caller a block from its own allocator in both cases, so the result does
    // not point into the account.
    auto copy = a.dupBytes(account.initCode);
    if (!copy) return fail(Failure::OutOfMemory);
    return *copy;
}

Outcome<std::span<std::uint8_t>> wrapSignature(const aa_account& account,
                                               std::span<const std::uint8_t> signature) noexcept {
    if (account.kind != AccountKind::Tessel) return stop(AA_ERR_INVALID_ARGUMENT, kNoFactory);
    // The arena holds the init code only until return, while the wrapped result comes from the C
    // heap because it must outlive this call.
    Arena arena(account.context->allocator);
    auto init_code = initCodeOf(account, arena.allocator());
    if (!init_code) return std::unexpected(buildFault(init_code.error(), nullptr));
    auto wrapped = core::wrapSignature(cHeap(), *init_code, signature);
    if (!wrapped) return stop(AA_ERR_OUT_OF_MEMORY);
    return *wrapped;
}

Result<signers::Signature> signOperationHash(const aa_account& account, const signers::Signer& signer,
                                            const crypto::Digest& hash) noexcept {
    if (account.kind == AccountKind::Tessel) return validators::EcdsaValidator{signer}.signUserOpImpl(hash);
    return validators::DelegateValidator{signer}.signUserOpImpl(hash);
}

Result<core::Authorization> signAuthorizationWith(const aa_account& account, const signers::Signer& signer,
                                                  std::uint64_t nonce) noexcept {
    // Never one valid on every chain, nor a nonce EIP-7702 refuses.
    if (account.context->chain_id == 0 || !core::isAuthorizationNonce(nonce)) return fail(Failure::InvalidValue);
    core::Authorization auth;
    auth.chainId = account.context->chain_id;
    auth.address = account.delegate;
    auth.nonce = nonce;
    auto sig = signer.signHash(signer.context, core::authorizationHash(auth.chainId, auth.address, nonce));
    // A cancel stays distinct so callers can report it as such; every other signer error becomes
    // SigningFailed.
    if (!sig) return fail(sig.error() == Failure::Cancelled ? Failure::Cancelled : Failure::SigningFailed);
    auto parts = signers::canonicalParts(*sig);
    if (!parts) return fail(parts.error());
    auth.yParity = parts->yParity;
    auth.r = parts->r;
    auth.s = parts->s;
    return auth;
}

Outcome<core::Authorization> signAuthorization(const aa_account& account, std::uint64_t nonce) noexcept {
    if (account.kind != AccountKind::Eip7702) return stop(AA_ERR_INVALID_ARGUMENT, kNotEip7702);
    // signAuthorizationWith repeats the chain and nonce checks but answers only InvalidValue,
    // which would surface below as a signing failure; checking here gives the host the exact
    // reason.
    if (account.context->chain_id == 0) return stop(AA_ERR_INVALID_ARGUMENT, kEveryChain);
    if (!core::isAuthorizationNonce(nonce)) return stop(AA_ERR_INVALID_ARGUMENT, kAuthorizationNonce);
    // Declared in this scope so that it lives through the signing call below.
    signers::BoundJsonRpcSigner bound;
    auto auth = signAuthorizationWith(account, signers::underOperation(account.validatorSigner, account.context->http, bound),
                                      nonce);
    if (!auth) {
        if (auth.error() == Failure::Cancelled) return std::unexpected(cancelled());
        return stop(AA_ERR_SIGNING, kAuthorizationSigning);
    }
    return *auth;
}

}  // namespace vantor::handles
