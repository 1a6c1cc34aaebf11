// Call data of the account's ERC-7579 execute(bytes32,bytes): one call as a
// packed target || value || data, several as an ABI (address,uint256,bytes)[].
#pragma once

#include <cstdint>
#include <span>

#include "primitives/address.hpp"
#include "primitives/uint.hpp"
#include "utils/alloc.hpp"

namespace vantor::core {

struct Call {
    Address target;
    U256 value;
    std::span<const std::uint8_t> data;  // borrowed
};

// The ERC-7579 mode of a batch: call type 0x01, default execution type.
inline constexpr std::uint8_t EXEC_MODE_BATCH[32] = {0x01};

// Each yields one exact-size block from `a`; the only failure is OutOfMemory
// (also when the length would overflow).
[[nodiscard]] Result<std::span<std::uint8_t>> encodeExecute(Allocator a, const Call& call) noexcept;
[[nodiscard]] Result<std::span<std::uint8_t>> encodeExecuteBatch(Allocator a, std::span<const Call> calls) noexcept;

// The ABI encoding of `calls` as the one parameter of a function taking
// (address,uint256,bytes)[]: its size (OutOfMemory when that overflows), and
// the encoding written into that many zeroed bytes at `out`.
[[nodiscard]] Result<std::size_t> callArraySize(std::span<const Call> calls) noexcept;
void writeCallArray(std::uint8_t* out, std::span<const Call> calls) noexcept;

}  // namespace vantor::core
