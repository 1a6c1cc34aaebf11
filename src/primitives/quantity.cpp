/*
 * Turns hex text into 256-bit or 128-bit integers by placing each digit straight into its limb,
 * with no multiplication or carry.
 */
#include "primitives/quantity.hpp"

#include "utils/hex.hpp"

namespace vantor {

Result<U256> parseQuantity(std::string_view text, std::size_t max_digits) noexcept {
    const std::string_view digits = hex::stripPrefix(text);
    if (digits.size() > max_digits || digits.size() > 64) return fail(Failure::Overflow);
    U256 v;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        const int d = hex::digitValue(digits[i]);
        if (d < 0) return fail(Failure::InvalidCharacter);
        const std::size_t nibble = n - 1 - i;  // counted from the least significant
        // Of 17 digits the first has nibble 16 and lands in limb[1] at shift 0; the other sixteen
        // fill limb[0].
        v.limb[nibble / 16] |= static_cast<std::uint64_t>(d) << (4 * (nibble % 16));
    }
    return v;
}

Result<U128> parseQuantity128(std::string_view text) noexcept {
    auto v = parseQuantity(text, 32);
    if (!v) return fail(v.error());
    return v->low128();
}

}  // namespace vantor
