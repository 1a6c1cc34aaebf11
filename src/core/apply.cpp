/*
 * Reads a paymaster's JSON reply into typed values and packs such values into the byte string a
 * user operation carries. The two halves are independent: the reader yields an address, decoded
 * data and two limits, and the packer takes the same four values as plain arguments. Buffers come
 * from the allocator passed in, and no state is kept between calls.
 */
#include "core/apply.hpp"

#include <cstring>

#include "core/userop.hpp"
#include "primitives/quantity.hpp"
#include "utils/hex.hpp"

namespace vantor::core {

std::optional<U256> readHexField(const json::Value& obj, std::string_view key, std::size_t max_digits) noexcept {
    const json::Value* v = obj.find(key);
    if (v == nullptr || !v->isString()) return std::nullopt;
    auto q = parseQuantity(v->str(), max_digits);
    if (!q) return std::nullopt;
    return *q;
}

Result<PaymasterResult> readPaymasterResult(Allocator a, const json::Value& obj) noexcept {
    const json::Value* paymaster = obj.find("paymaster");
    // An absent member and one of the wrong type fail differently, so a caller can tell an
    // incomplete reply from a malformed one.
    if (paymaster == nullptr) return fail(Failure::MissingField);
    if (!paymaster->isString()) return fail(Failure::UnexpectedResponse);
    auto address = Address::fromHex(paymaster->str());
    if (!address) return fail(address.error());

    const json::Value* data = obj.find("paymasterData");
    if (data == nullptr) return fail(Failure::MissingField);
    if (!data->isString()) return fail(Failure::UnexpectedResponse);
    auto bytes = hex::hexToBytes(a, data->str());
    if (!bytes) return fail(bytes.error());

    // Both limits are capped at 32 hex digits, which is 128 bits, so low128 below drops nothing.
    const auto verification = readHexField(obj, "paymasterVerificationGasLimit", kDigits128);
    const auto post_op = readHexField(obj, "paymasterPostOpGasLimit", kDigits128);
    return PaymasterResult{*address, *bytes, verification ? verification->low128() : 0,
                           post_op ? post_op->low128() : 0};
}

Result<std::span<std::uint8_t>> packPaymasterAndData(Allocator a, const Address& paymaster, U128 verificationGasLimit,
                                                     U128 postOpGasLimit, std::span<const std::uint8_t> data) noexcept {
    using F = PaymasterFields;
    // Without this check the sum could wrap to a small size, and the copy below would overrun the
    // block.
    if (data.size() > SIZE_MAX - F::kData) return fail(Failure::OutOfMemory);
    const std::size_t len = F::kData + data.size();
    auto* out = static_cast<std::uint8_t*>(a.alloc(len, 1));
    if (out == nullptr) return fail(Failure::OutOfMemory);
    std::memcpy(out + F::kPaymaster, paymaster.bytes.data(), 20);
    u128ToBigEndian(verificationGasLimit, out + F::kVerificationGasLimit);
    u128ToBigEndian(postOpGasLimit, out + F::kPostOpGasLimit);
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!data.empty()) std::memcpy(out + F::kData, data.data(), data.size());
    return std::span<std::uint8_t>(out, len);
}

}  // namespace vantor::core
