// The host's aa_call records as internal calls.
#pragma once

#include <cstddef>
#include <span>

#include "core/tessel.hpp"
#include "vantor_aa.h"

namespace vantor::handles {

// Copies the records into an array from `a` (call data stays borrowed; a null
// data pointer means empty data). OutOfMemory also when the size overflows.
[[nodiscard]] Result<std::span<core::Call>> copyCalls(Allocator a, const aa_call* calls, std::size_t count) noexcept;

// The execute call data of the calls: the single form for one call, the batch
// form for more; a Tessel account's, or with `delegate` an EIP-7702
// delegate's.
[[nodiscard]] Result<std::span<std::uint8_t>> encodeCalls(Allocator a, std::span<const core::Call> calls,
                                                          bool delegate) noexcept;

}  // namespace vantor::handles
