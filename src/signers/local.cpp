#include "signers/local.hpp"

#include <secp256k1.h>
#include <secp256k1_preallocated.h>
#include <secp256k1_recovery.h>

#include <cstring>

#include "utils/alloc.hpp"
#include "utils/random.hpp"

namespace vantor::signers {

namespace {

// The order n of the secp256k1 group, big-endian.
constexpr std::uint8_t kGroupOrder[32] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe,
    0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48, 0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41,
};

}  // namespace

bool LocalSigner::keyInRange(const std::uint8_t key[32]) noexcept {
    bool zero = true;
    for (int i = 0; i < 32; ++i) zero = zero && key[i] == 0;
    return !zero && std::memcmp(key, kGroupOrder, 32) < 0;
}

namespace {

// Creates the signer's context in its own storage and randomizes it; null when
// the context does not fit or cannot be blinded (the storage is then wiped).
secp256k1_context* createContext(LocalSigner& s) noexcept {
    constexpr unsigned kFlags = SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY;
    if (secp256k1_context_preallocated_size(kFlags) > sizeof s.context) return nullptr;
    secp256k1_context* ctx = secp256k1_context_preallocated_create(s.context, kFlags);
    std::uint8_t seed[32];
    const bool ok = ctx == reinterpret_cast<secp256k1_context*>(s.context) && fillRandom(seed) &&
                    secp256k1_context_randomize(ctx, seed) == 1;
    secureWipe(seed, sizeof seed);
    if (ok) return ctx;
    if (ctx != nullptr) secp256k1_context_preallocated_destroy(ctx);
    secureWipe(s.context, sizeof s.context);
    return nullptr;
}

const secp256k1_context* contextOf(const LocalSigner& s) noexcept {
    return reinterpret_cast<const secp256k1_context*>(s.context);
}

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
    if (!keyInRange(key)) return fail(Failure::InvalidPrivateKey);
    secp256k1_context* ctx = createContext(out);
    if (ctx == nullptr) return fail(Failure::FailedInitialize);
    auto failed = [&](Failure kind) noexcept {
        secp256k1_context_preallocated_destroy(ctx);
        secureWipe(out.context, sizeof out.context);
        return fail(kind);
    };
    if (secp256k1_ec_seckey_verify(ctx, key) != 1) return failed(Failure::ErrorInvalidKey);

    // The public key comes from signing a fixed digest and recovering the
    // signer, which checks the signing path end to end at creation.
    std::uint8_t probe[32];
    std::memset(probe, 0x01, sizeof probe);
    secp256k1_ecdsa_recoverable_signature sig;
    if (secp256k1_ecdsa_sign_recoverable(ctx, &sig, probe, key, secp256k1_nonce_function_rfc6979, nullptr) != 1)
        return failed(Failure::ErrorSignFailed);
    std::uint8_t compact[65];
    int recid = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, compact, &recid, &sig);
    if (recid < 0 || recid > 3) return failed(Failure::InvalidRecoveryID);
    compact[64] = static_cast<std::uint8_t>(recid);

    secp256k1_ecdsa_recoverable_signature parsed;
    secp256k1_pubkey pub;
    std::uint8_t uncompressed[65];
    std::size_t pub_len = sizeof uncompressed;
    if (secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &parsed, compact, compact[64]) != 1 ||
        secp256k1_ecdsa_recover(ctx, &pub, &parsed, probe) != 1 ||
        secp256k1_ec_pubkey_serialize(ctx, uncompressed, &pub_len, &pub, SECP256K1_EC_UNCOMPRESSED) != 1)
        return failed(Failure::RecoverFailed);

    const Digest h = crypto::hash(uncompressed + 1, 64);
    std::memcpy(out.privateKey, key, 32);
    out.address = Address::fromBytes(h.data() + 12);
    return {};
}

Address LocalSigner::getAddressImpl(void* context) noexcept { return static_cast<LocalSigner*>(context)->address; }

Result<Signature> LocalSigner::signHashImpl(void* context, const Digest& digest) noexcept {
    const auto* self = static_cast<const LocalSigner*>(context);
    const secp256k1_context* ctx = contextOf(*self);
    Signature out;
    if (secp256k1_ec_seckey_verify(ctx, self->privateKey) != 1 ||
        !signRecoverable(ctx, self->privateKey, digest.data(), out))
        return fail(Failure::SigningFailed);
    return out;
}

Result<Signature> LocalSigner::signMessageImpl(void* context, std::span<const std::uint8_t> message) noexcept {
    return signHashImpl(context, personalMessageDigest(message));
}

Signer LocalSigner::asSigner() noexcept {
    return Signer{this, getAddressImpl, signHashImpl, signMessageImpl, signHashImpl};
}

// Destroying a context in caller memory only clears its blinding, which the
// wipe covers; wiping alone also suits a state whose init() failed.
void LocalSigner::wipe() noexcept {
    secureWipe(privateKey, sizeof privateKey);
    secureWipe(context, sizeof context);
}

}  // namespace vantor::signers
