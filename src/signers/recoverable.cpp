#include "signers/recoverable.hpp"

#include <algorithm>
#include <cstring>

#include <secp256k1.h>

namespace vantor::signers {

Result<RecoverableParts> canonicalParts(const Signature& sig) noexcept {
    const std::uint8_t v = sig[64];
    if (v != 0 && v != 1 && v != 27 && v != 28) return fail(Failure::SigningFailed);
    const auto zero = [](const std::uint8_t* p) { return std::all_of(p, p + 32, [](std::uint8_t b) { return b == 0; }); };
    if (zero(sig.data()) || zero(sig.data() + 32)) return fail(Failure::SigningFailed);
    // Parsing refuses an r or s not below the order; parsing and normalizing
    // need no precomputed tables.
    const secp256k1_context* ctx = secp256k1_context_static;
    secp256k1_ecdsa_signature parsed;
    if (secp256k1_ecdsa_signature_parse_compact(ctx, &parsed, sig.data()) != 1) return fail(Failure::SigningFailed);
    const bool wasHigh = secp256k1_ecdsa_signature_normalize(ctx, &parsed, &parsed) == 1;
    std::uint8_t compact[64];
    secp256k1_ecdsa_signature_serialize_compact(ctx, compact, &parsed);
    RecoverableParts parts;
    parts.yParity = static_cast<std::uint8_t>((v >= 27 ? v - 27 : v) ^ (wasHigh ? 1 : 0));
    std::memcpy(parts.r.data(), compact, 32);
    std::memcpy(parts.s.data(), compact + 32, 32);
    return parts;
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
