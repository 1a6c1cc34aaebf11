#include "core/apply.hpp"

#include <cstring>

#include "utils/hex.hpp"

namespace vantor::core {

std::optional<U256> readHexField(const json::Value& obj, std::string_view key, std::size_t max_digits) noexcept {
    const json::Value* v = obj.find(key);
    if (v == nullptr || !v->isString()) return std::nullopt;
    auto q = hex::parseQuantity(v->str(), max_digits);
    if (!q) return std::nullopt;
    return *q;
}

Result<std::span<std::uint8_t>> packPaymasterAndData(Allocator a, const Address& paymaster, U128 verificationGasLimit,
                                                     U128 postOpGasLimit, std::span<const std::uint8_t> data) noexcept {
    if (data.size() > SIZE_MAX - 52) return fail(Failure::OutOfMemory);
    const std::size_t len = 52 + data.size();
    auto* out = static_cast<std::uint8_t*>(a.alloc(len, 1));
    if (out == nullptr) return fail(Failure::OutOfMemory);
    std::memcpy(out, paymaster.bytes.data(), 20);
    u128ToBigEndian(verificationGasLimit, out + 20);
    u128ToBigEndian(postOpGasLimit, out + 36);
    if (!data.empty()) std::memcpy(out + 52, data.data(), data.size());
    return std::span<std::uint8_t>(out, len);
}

}  // namespace vantor::core
