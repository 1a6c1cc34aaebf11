/*
 * Moves authorizations between the host's records and the internal form. Each function checks
 * struct_size before touching any other field. Reading validates the signature parts and nonce
 * before returning a value, the digest hashes the fields without those checks, and signing writes
 * the record only after the account's signer has succeeded.
 */
#include "handles/authorization.hpp"

#include <algorithm>
#include <cstring>

#include "core/authorization.hpp"
#include "signers/recoverable.hpp"

namespace vantor::handles {

namespace {

constexpr const char* kSize = "aa_authorization.struct_size is smaller than this release's record";
constexpr const char* kParity = "authorization y_parity must be 0 or 1";
constexpr const char* kZero = "authorization r and s must not be zero";
constexpr const char* kRRange = "authorization r must be in [1, n-1]";
constexpr const char* kSLow = "authorization s must be in [1, n/2] (low s)";
constexpr const char* kNonce = "authorization nonce must be below 2^64-1";

// A larger size passes, so a record from a later release is accepted and its extra fields are
// ignored.
bool sizeKnown(const aa_authorization& record) noexcept { return record.struct_size >= sizeof(aa_authorization); }

bool allZero(const std::uint8_t (&word)[32]) noexcept {
    return std::all_of(std::begin(word), std::end(word), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

Outcome<core::Authorization> readAuthorization(const aa_authorization& record) noexcept {
    if (!sizeKnown(record)) return stop(AA_ERR_INVALID_ARGUMENT, kSize);
    // Parity is the bare bit, not a v value: 27 or 28 is refused here.
    if (record.y_parity > 1) return stop(AA_ERR_INVALID_ARGUMENT, kParity);
    // Tested ahead of checkParts so that a zero word gets its own message instead of a range
    // error.
    if (allZero(record.r) || allZero(record.s)) return stop(AA_ERR_INVALID_ARGUMENT, kZero);
    core::Authorization auth;
    std::memcpy(auth.r.data(), record.r, 32);
    std::memcpy(auth.s.data(), record.s, 32);
    switch (signers::checkParts(auth.r, auth.s)) {
        case signers::PartsRule::ROutOfRange:
            return stop(AA_ERR_INVALID_ARGUMENT, kRRange);
        case signers::PartsRule::SNotLow:
            return stop(AA_ERR_INVALID_ARGUMENT, kSLow);
        case signers::PartsRule::Canonical:
            break;
    }
    // 18446744073709551614 is the highest nonce accepted; one more is refused.
    if (!core::isAuthorizationNonce(record.nonce)) return stop(AA_ERR_INVALID_ARGUMENT, kNonce);
    auth.chainId = record.chain_id;
    auth.address = Address::fromBytes(record.address);
    auth.nonce = record.nonce;
    auth.yParity = record.y_parity;
    return auth;
}

Outcome<crypto::Digest> authorizationDigest(const aa_authorization& record) noexcept {
    if (!sizeKnown(record)) return stop(AA_ERR_INVALID_ARGUMENT, kSize);
    return core::authorizationHash(record.chain_id, Address::fromBytes(record.address), record.nonce);
}

Outcome<void> signAuthorizationInto(const aa_account& account, std::uint64_t nonce, aa_authorization& out) noexcept {
    if (!sizeKnown(out)) return stop(AA_ERR_INVALID_ARGUMENT, kSize);
    auto auth = signAuthorization(account, nonce);
    // Returning here leaves the host's record untouched, as no field has been written yet.
    if (!auth) return std::unexpected(auth.error());
    out.chain_id = auth->chainId;
    std::memcpy(out.address, auth->address.bytes.data(), 20);
    out.nonce = auth->nonce;
    out.y_parity = auth->yParity;
    std::memcpy(out.r, auth->r.data(), 32);
    std::memcpy(out.s, auth->s.data(), 32);
    return {};
}

}  // namespace vantor::handles
