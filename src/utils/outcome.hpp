// How an operation ends when it does not succeed, as one value: the status
// the host receives and the message its exported function records. Every
// operation reports through it; below the operations, functions fail with a
// bare failure kind (Result<T>), which an operation turns into a Fault with
// the messages of its own table.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "utils/failure.hpp"
#include "vantor_aa.h"

namespace vantor {

// The message is `text`, then the kind's name when `kind` is set, then
// `number` and `tail` when `number` is set, then `number2` and `tail2` when
// that is set, then `detail` (a static text naming, say, what a peer sent).
// A null `text` records nothing (a middleware recorded its own message, or
// the status says it all).
struct Fault {
    aa_status status;
    const char* text = nullptr;
    std::optional<Failure> kind = std::nullopt;
    std::optional<std::uint64_t> number = std::nullopt;
    const char* tail = nullptr;
    std::optional<std::uint64_t> number2 = std::nullopt;
    const char* tail2 = nullptr;
    const char* detail = nullptr;
};

template <class T>
using Outcome = std::expected<T, Fault>;

inline std::unexpected<Fault> stop(aa_status status, const char* text = nullptr) noexcept {
    return std::unexpected(Fault{status, text});
}

// The host's cancel hook stopped the operation.
inline Fault cancelled() noexcept { return Fault{AA_ERR_CANCELLED, "cancelled by the host"}; }

// A request that failed: the host's cancel, or `status` with `prefix` and the
// kind's name.
inline std::unexpected<Fault> requestFailed(aa_status status, const char* prefix, Failure f) noexcept {
    if (f == Failure::Cancelled) return std::unexpected(cancelled());
    return std::unexpected(Fault{status, prefix, f});
}

}  // namespace vantor
