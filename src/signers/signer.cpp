/*
 * Feeds prefix, length and message into one Keccak state, so no joined copy is allocated.
 */
#include "signers/signer.hpp"

#include <charconv>

namespace vantor::signers {

Digest personalMessageDigest(std::span<const std::uint8_t> message) noexcept {
    static constexpr char kPrefix[] = "\x19" "Ethereum Signed Message:\n";
    // Twenty digits hold the largest 64-bit length, so the conversion always fits.
    char digits[20];
    auto r = std::to_chars(digits, digits + sizeof digits, message.size());
    crypto::Keccak256 k;
    k.absorb(kPrefix, sizeof kPrefix - 1);
    k.absorb(digits, static_cast<std::size_t>(r.ptr - digits));
    k.absorb(message);
    return k.finish();
}

}  // namespace vantor::signers
