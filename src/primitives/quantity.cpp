#include "primitives/quantity.hpp"

#include "utils/hex.hpp"

namespace vantor {

Result<U256> parseQuantity(std::string_view text, std::size_t max_digits) noexcept {
    const std::string_view digits = hex::stripPrefix(text);
    if (digits.size() > max_digits || digits.size() > 64) return fail(Failure::Overflow);
    U256 v;
    for (char c : digits) {
        const int d = hex::digitValue(c);
        if (d < 0) return fail(Failure::InvalidCharacter);
        for (int i = 3; i > 0; --i) v.limb[i] = (v.limb[i] << 4) | (v.limb[i - 1] >> 60);
        v.limb[0] = (v.limb[0] << 4) | static_cast<std::uint64_t>(d);
    }
    return v;
}

Result<U128> parseQuantity128(std::string_view text) noexcept {
    auto v = parseQuantity(text, 32);
    if (!v) return fail(v.error());
    return v->low128();
}

}  // namespace vantor
