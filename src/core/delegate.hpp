// Call data of an EIP-7702 account's delegate, in the interface of the v0.8
// contracts' Simple7702Account: execute(address,uint256,bytes) for one call,
// executeBatch((address,uint256,bytes)[]) for several.
#pragma once

#include <cstdint>
#include <span>

#include "core/tessel.hpp"
#include "utils/alloc.hpp"

namespace vantor::core {

// Each yields one exact-size block from `a`; the only failure is OutOfMemory
// (also when the length would overflow).
[[nodiscard]] Result<std::span<std::uint8_t>> encodeDelegateExecute(Allocator a, const Call& call) noexcept;
[[nodiscard]] Result<std::span<std::uint8_t>> encodeDelegateBatch(Allocator a, std::span<const Call> calls) noexcept;

}  // namespace vantor::core
