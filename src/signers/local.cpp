#include "signers/local.hpp"

#include <secp256k1.h>
#include <secp256k1_preallocated.h>
#include <secp256k1_recovery.h>

#include <cstring>

#include "utils/alloc.hpp"

namespace vantor::signers {

namespace {

// The order n of the secp256k1 group, big-endian.
constexpr std::uint8_t kGroupOrder[32] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe,
    0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48, 0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41,
};

bool inScalarRange(const std::uint8_t key[32]) noexcept {
    bool zero = true;
    for (int i = 0; i < 32; ++i) zero = zero && key[i] == 0;
    return !zero && std::memcmp(key, kGroupOrder, 32) < 0;
}

// A signing context for one operation in stack memory: creating it cannot
// fail for lack of heap, and its memory is wiped afterwards.
class ScopedContext {
public:
    ScopedContext() noexcept {
        constexpr unsigned kFlags = SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY;
        if (secp256k1_context_preallocated_size(kFlags) <= sizeof storage_)
            ctx_ = secp256k1_context_preallocated_create(storage_, kFlags);
    }
    ~ScopedContext() {
        if (ctx_ != nullptr) secp256k1_context_preallocated_destroy(ctx_);
        secureWipe(storage_, sizeof storage_);
    }
    ScopedContext(const ScopedContext&) = delete;
    ScopedContext& operator=(const ScopedContext&) = delete;

    secp256k1_context* get() const noexcept { return ctx_; }

private:
    alignas(16) unsigned char storage_[1024];
    secp256k1_context* ctx_ = nullptr;
};

// Signs a digest as given; v is the recovery id plus 27.
bool signRecoverable(const secp256k1_context* ctx, const std::uint8_t key[32], const std::uint8_t digest[32],
                     Signature& out) noexcept {
    secp256k1_ecdsa_recoverable_signature sig;
    if (secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest, key, secp256k1_nonce_function_rfc6979, nullptr) != 1)
        return false;
    int recid = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out.data(), &recid, &sig);
    out[64] = static_cast<std::uint8_t>(recid + 27);
    return recid >= 0 && recid <= 3;
}

}  // namespace

Status LocalSigner::init(LocalSigner& out, const std::uint8_t key[32]) noexcept {
    if (!inScalarRange(key)) return fail(Failure::InvalidPrivateKey);
    ScopedContext ctx;
    if (ctx.get() == nullptr) return fail(Failure::FailedInitialize);
    if (secp256k1_ec_seckey_verify(ctx.get(), key) != 1) return fail(Failure::ErrorInvalidKey);

    // The public key comes from signing a fixed digest and recovering the
    // signer, which checks the signing path end to end at creation.
    std::uint8_t probe[32];
    std::memset(probe, 0x01, sizeof probe);
    secp256k1_ecdsa_recoverable_signature sig;
    if (secp256k1_ecdsa_sign_recoverable(ctx.get(), &sig, probe, key, secp256k1_nonce_function_rfc6979, nullptr) != 1)
        return fail(Failure::ErrorSignFailed);
    std::uint8_t compact[65];
    int recid = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx.get(), compact, &recid, &sig);
    if (recid < 0 || recid > 3) return fail(Failure::InvalidRecoveryID);
    compact[64] = static_cast<std::uint8_t>(recid);

    secp256k1_ecdsa_recoverable_signature parsed;
    secp256k1_pubkey pub;
    std::uint8_t uncompressed[65];
    std::size_t pub_len = sizeof uncompressed;
    if (secp256k1_ecdsa_recoverable_signature_parse_compact(ctx.get(), &parsed, compact, compact[64]) != 1 ||
        secp256k1_ecdsa_recover(ctx.get(), &pub, &parsed, probe) != 1 ||
        secp256k1_ec_pubkey_serialize(ctx.get(), uncompressed, &pub_len, &pub, SECP256K1_EC_UNCOMPRESSED) != 1)
        return fail(Failure::RecoverFailed);

    const Digest h = crypto::hash(uncompressed + 1, 64);
    std::memcpy(out.privateKey, key, 32);
    out.address = Address::fromBytes(h.data() + 12);
    return {};
}

Address LocalSigner::getAddressImpl(void* context) noexcept { return static_cast<LocalSigner*>(context)->address; }

Result<Signature> LocalSigner::signHashImpl(void* context, const Digest& digest) noexcept {
    const auto* self = static_cast<const LocalSigner*>(context);
    ScopedContext ctx;
    Signature out;
    if (ctx.get() == nullptr || secp256k1_ec_seckey_verify(ctx.get(), self->privateKey) != 1 ||
        !signRecoverable(ctx.get(), self->privateKey, digest.data(), out))
        return fail(Failure::SigningFailed);
    return out;
}

Result<Signature> LocalSigner::signMessageImpl(void* context, std::span<const std::uint8_t> message) noexcept {
    return signHashImpl(context, personalMessageDigest(message));
}

Signer LocalSigner::asSigner() noexcept {
    return Signer{this, getAddressImpl, signHashImpl, signMessageImpl, signHashImpl};
}

void LocalSigner::wipe() noexcept { secureWipe(privateKey, sizeof privateKey); }

}  // namespace vantor::signers
