/*
 * Builds the ABI call data for one call or a batch by computing the full length with overflow
 * checks, taking one zeroed block of that size and writing selector and fields into it, so padding
 * bytes need no writes.
 */
#include "core/delegate.hpp"

#include <cstring>

#include "primitives/abi.hpp"

namespace vantor::core {

namespace {

// execute(address,uint256,bytes)
constexpr std::uint8_t kExecuteSelector[4] = {0xb6, 0x1d, 0x27, 0xf6};
// executeBatch((address,uint256,bytes)[])
constexpr std::uint8_t kExecuteBatchSelector[4] = {0x34, 0xfc, 0xd5, 0xbe};

}  // namespace

Result<std::span<std::uint8_t>> encodeDelegateExecute(Allocator a, const Call& call) noexcept {
    // selector, target, value, offset of the data, its length, the data
    constexpr std::size_t kHead = 4 + 4 * abi::kWord;
    const std::size_t n = call.data.size();
    std::size_t padded = 0;
    if (!abi::padToWord(n, padded) || padded > SIZE_MAX - kHead) return fail(Failure::OutOfMemory);
    const std::size_t len = kHead + padded;
    std::uint8_t* out = a.zeroedBytes(len);
    if (out == nullptr) return fail(Failure::OutOfMemory);
    std::memcpy(out, kExecuteSelector, 4);
    abi::putAddress(out + 4, call.target);
    abi::putU256(out + 36, call.value);
    // Offsets count from the end of the selector: target, value and this word take 3 * 32 = 96
    // bytes, so the data's length word lies at 4 + 96 = 100.
    abi::putUint(out + 68, 3 * abi::kWord);
    abi::putUint(out + 100, n);
    // Skipped for empty data, whose pointer may be null, which memcpy does not allow even for zero
    // bytes.
    if (n > 0) std::memcpy(out + kHead, call.data.data(), n);
    return std::span<std::uint8_t>(out, len);
}

Result<std::span<std::uint8_t>> encodeDelegateBatch(Allocator a, std::span<const Call> calls) noexcept {
    auto array_len = callArraySize(calls);
    if (!array_len || *array_len > SIZE_MAX - 4) return fail(Failure::OutOfMemory);
    const std::size_t len = 4 + *array_len;
    std::uint8_t* out = a.zeroedBytes(len);
    if (out == nullptr) return fail(Failure::OutOfMemory);
    std::memcpy(out, kExecuteBatchSelector, 4);
    writeCallArray(out + 4, calls);
    return std::span<std::uint8_t>(out, len);
}

}  // namespace vantor::core
