/*
 * Leans on libsecp256k1's own parser and normalizer for the range rules, so the curve order is
 * never spelled out here. canonicalParts does the work on a whole signature, and
 * canonicalSignature only joins its parts again. checkParts changes neither part and reports which
 * one breaks a rule. No public key is recovered, so passing says nothing about who signed.
 */
#include "signers/recoverable.hpp"

#include <algorithm>
#include <cstring>

#include <secp256k1.h>

namespace vantor::signers {

namespace {

bool allZero(const std::uint8_t* word32) noexcept {
    return std::all_of(word32, word32 + 32, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

Result<RecoverableParts> canonicalParts(const Signature& sig) noexcept {
    const std::uint8_t v = sig[64];
    if (v != 0 && v != 1 && v != 27 && v != 28) return fail(Failure::SigningFailed);
    // The parser accepts a zero r or s, so zeros have to be refused separately.
    if (allZero(sig.data()) || allZero(sig.data() + 32)) return fail(Failure::SigningFailed);
    // Parsing refuses an r or s not below the order; parsing and normalizing
    // need no precomputed tables.
    const secp256k1_context* ctx = secp256k1_context_static;
    secp256k1_ecdsa_signature parsed;
    if (secp256k1_ecdsa_signature_parse_compact(ctx, &parsed, sig.data()) != 1) return fail(Failure::SigningFailed);
    // Normalizing may write over its own input, and it returns 1 only when s was high and got
    // replaced.
    const bool wasHigh = secp256k1_ecdsa_signature_normalize(ctx, &parsed, &parsed) == 1;
    std::uint8_t compact[64];
    secp256k1_ecdsa_signature_serialize_compact(ctx, compact, &parsed);
    RecoverableParts parts;
    // Replacing s by n - s matches negating the nonce point, which flips the parity of its y. For
    // v = 28 with a high s, 28 - 27 = 1 and 1 ^ 1 = 0.
    parts.yParity = static_cast<std::uint8_t>((v >= 27 ? v - 27 : v) ^ (wasHigh ? 1 : 0));
    std::memcpy(parts.r.data(), compact, 32);
    std::memcpy(parts.s.data(), compact + 32, 32);
    return parts;
}

PartsRule checkParts(const std::array<std::uint8_t, 32>& r, const std::array<std::uint8_t, 32>& s) noexcept {
    // Parsing refuses a part not below the order; each part is parsed beside
    // a 1 so that the other cannot be the one refused.
    const secp256k1_context* ctx = secp256k1_context_static;
    std::uint8_t compact[64] = {};
    secp256k1_ecdsa_signature parsed;
    std::memcpy(compact, r.data(), 32);
    compact[63] = 1;
    if (allZero(r.data()) || secp256k1_ecdsa_signature_parse_compact(ctx, &parsed, compact) != 1) {
        return PartsRule::ROutOfRange;
    }
    std::memset(compact, 0, 32);
    compact[31] = 1;
    std::memcpy(compact + 32, s.data(), 32);
    if (allZero(s.data()) || secp256k1_ecdsa_signature_parse_compact(ctx, &parsed, compact) != 1) {
        return PartsRule::SNotLow;
    }
    // With a null output this only tests s, and the caller's value stays as it is.
    if (secp256k1_ecdsa_signature_normalize(ctx, nullptr, &parsed) == 1) return PartsRule::SNotLow;
    return PartsRule::Canonical;
}

Result<Signature> canonicalSignature(const Signature& sig) noexcept {
    auto parts = canonicalParts(sig);
    if (!parts) return fail(parts.error());
    Signature out;
    std::memcpy(out.data(), parts->r.data(), 32);
    std::memcpy(out.data() + 32, parts->s.data(), 32);
    out[64] = static_cast<std::uint8_t>(27 + parts->yParity);
    return out;
}

}  // namespace vantor::signers
