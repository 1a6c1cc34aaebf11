// The per-thread message behind aa_get_last_error. Recording never allocates:
// a message needing 1024 bytes or more is dropped whole (empty message).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "utils/failure.hpp"
#include "utils/outcome.hpp"
#include "vantor_aa.h"

namespace vantor::capi {

// One piece of a message: literal text or a decimal number.
struct MessagePiece {
    MessagePiece(std::string_view t) noexcept : text(t) {}
    MessagePiece(const char* t) noexcept : text(t) {}
    MessagePiece(std::uint64_t n) noexcept : isNumber(true), number(n) {}
    MessagePiece(std::uint32_t n) noexcept : isNumber(true), number(n) {}
    MessagePiece(Failure f) noexcept : text(failureName(f)) {}

    std::string_view text;
    bool isNumber = false;
    std::uint64_t number = 0;
};

void setLastError(std::initializer_list<MessagePiece> pieces) noexcept;

// Records the fault's message, if it has one, and gives its status.
aa_status report(const Fault& f) noexcept;

}  // namespace vantor::capi
