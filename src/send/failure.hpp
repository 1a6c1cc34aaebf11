// How a network operation ends when it does not succeed, as a value: the
// status for the host and the message the exported function records.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "utils/failure.hpp"
#include "vantor_aa.h"

namespace vantor::send {

// The message is `text`, then the failure's name when `failure` is set, then
// `number` and `tail` when `number` is set. A null `text` records nothing
// (a middleware recorded its own message, or the status says it all).
struct StepFailure {
    aa_status status;
    const char* text = nullptr;
    std::optional<Failure> failure = std::nullopt;
    std::optional<std::uint64_t> number = std::nullopt;
    const char* tail = nullptr;
};

template <class T>
using Outcome = std::expected<T, StepFailure>;

inline std::unexpected<StepFailure> stop(aa_status status, const char* text = nullptr) noexcept {
    return std::unexpected(StepFailure{status, text});
}

inline StepFailure cancelled() noexcept { return StepFailure{AA_ERR_CANCELLED, "cancelled by the host"}; }

// A request that failed: the host's cancel, or `status` with `prefix` and the
// failure's name.
inline std::unexpected<StepFailure> requestFailed(aa_status status, const char* prefix, Failure f) noexcept {
    if (f == Failure::Cancelled) return std::unexpected(cancelled());
    return std::unexpected(StepFailure{status, prefix, f});
}

}  // namespace vantor::send
