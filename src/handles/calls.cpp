/*
 * Turns host call records into internal calls and encodes them as execute call data, choosing the
 * encoder by call count and account kind.
 */
#include "handles/calls.hpp"

#include "core/delegate.hpp"

namespace vantor::handles {

Result<std::span<core::Call>> copyCalls(Allocator a, const aa_call* calls, std::size_t count) noexcept {
    auto* out = a.allocArray<core::Call>(count);
    if (out == nullptr) return fail(Failure::OutOfMemory);
    for (std::size_t i = 0; i < count; ++i) {
        const aa_call& c = calls[i];
        out[i].target = Address::fromBytes(c.target);
        // The bytes are read most significant first: a word of zeros ending in 01 00 is 256.
        out[i].value = U256::fromBigEndian(c.value);
        out[i].data = (c.data == nullptr || c.data_len == 0) ? std::span<const std::uint8_t>{}
                                                             : std::span<const std::uint8_t>(c.data, c.data_len);
    }
    return std::span<core::Call>(out, count);
}

// Only a count of exactly one takes the single form, so an empty list goes to the batch encoder
// too.
Result<std::span<std::uint8_t>> encodeCalls(Allocator a, std::span<const core::Call> calls, bool delegate) noexcept {
    if (delegate) return calls.size() == 1 ? core::encodeDelegateExecute(a, calls[0]) : core::encodeDelegateBatch(a, calls);
    return calls.size() == 1 ? core::encodeExecute(a, calls[0]) : core::encodeExecuteBatch(a, calls);
}

}  // namespace vantor::handles
