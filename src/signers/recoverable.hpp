// The parts of a recoverable signature in the canonical form EIP-2 and
// EIP-7702 require: r and s non-zero and below the curve order, s in the
// lower half, and the parity of the recovery point.
#pragma once

#include <array>
#include <cstdint>

#include "signers/signer.hpp"

namespace vantor::signers {

struct RecoverableParts {
    std::uint8_t yParity = 0;
    std::array<std::uint8_t, 32> r{};
    std::array<std::uint8_t, 32> s{};
};

// The parts of r || s || v with v 27, 28, 0 or 1; a high s becomes n - s
// with the parity flipped. Anything else fails with SigningFailed.
[[nodiscard]] Result<RecoverableParts> canonicalParts(const Signature& sig) noexcept;

// Which rule of the canonical form r and s given apart break first: r in
// [1, n - 1], then s in [1, n / 2].
enum class PartsRule { Canonical, ROutOfRange, SNotLow };
[[nodiscard]] PartsRule checkParts(const std::array<std::uint8_t, 32>& r,
                                   const std::array<std::uint8_t, 32>& s) noexcept;

// The same signature as r || s || v with v 27 or 28.
[[nodiscard]] Result<Signature> canonicalSignature(const Signature& sig) noexcept;

}  // namespace vantor::signers
