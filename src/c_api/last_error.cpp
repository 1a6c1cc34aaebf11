/*
 * Keeps the calling thread's error message in a fixed buffer. setLastError joins text and numbers
 * into it, report turns a Fault into such a message plus a status, and aa_get_last_error hands out
 * the buffer itself, so a later message on the same thread overwrites text the host still points
 * to.
 */
#include "c_api/last_error.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "utils/alloc.hpp"
#include "vantor_aa.h"

namespace vantor::capi {

namespace {

constexpr std::size_t kBufferSize = 1024;

struct LastError {
    char buf[kBufferSize];
    std::uint64_t len;
};

thread_local LastError t_last_error{};

}  // namespace

void setLastError(std::initializer_list<MessagePiece> pieces) noexcept {
    char* buf = t_last_error.buf;
    std::size_t len = 0;
    for (const MessagePiece& p : pieces) {
        if (p.isNumber) {
            // The largest 64-bit value, 18446744073709551615, has 20 digits, so to_chars cannot
            // run out of room.
            char digits[20];
            auto r = std::to_chars(digits, digits + sizeof digits, p.number);
            const std::size_t n = static_cast<std::size_t>(r.ptr - digits);
            if (n > kBufferSize - 1 - len) {
                t_last_error.len = 0;
                return;
            }
            std::memcpy(buf + len, digits, n);
            len += n;
        } else {
            // One byte stays reserved for the terminator. With len at 1020, three more bytes fit
            // and reach 1023, while four exceed the remaining 3 and empty the message.
            if (p.text.size() > kBufferSize - 1 - len) {
                t_last_error.len = 0;
                return;
            }
            std::memcpy(buf + len, p.text.data(), p.text.size());
            len += p.text.size();
        }
    }
    t_last_error.len = len;
}

aa_status report(const Fault& f) noexcept {
    // Without text the previous message stays as it was; only the status is passed on.
    if (f.text == nullptr) return f.status;
    // Absent parts are empty pieces.
    const MessagePiece kind = f.kind ? MessagePiece(*f.kind) : MessagePiece("");
    // A tail belongs to its number: if the number is absent, its tail is dropped too.
    const auto number = [](const std::optional<std::uint64_t>& n, const char* tail) {
        return n ? std::pair{MessagePiece(*n), MessagePiece(tail == nullptr ? "" : tail)}
                 : std::pair{MessagePiece(""), MessagePiece("")};
    };
    const auto [n1, t1] = number(f.number, f.tail);
    const auto [n2, t2] = number(f.number2, f.tail2);
    setLastError({f.text, kind, n1, t1, n2, t2, MessagePiece(f.detail == nullptr ? "" : f.detail)});
    return f.status;
}

}  // namespace vantor::capi

extern "C" {

AA_API const char* aa_get_last_error(void) {
    auto& e = vantor::capi::t_last_error;
    if (e.len == 0) return "";
    e.buf[e.len] = '\0';
    return e.buf;
}

AA_API void aa_free(void* ptr) { std::free(ptr); }

}  // extern "C"
