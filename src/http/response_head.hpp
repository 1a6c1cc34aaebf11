// The state of one request and its response, and the libcurl callbacks that
// read the response: each head within its limits, its codings checked, a
// redirect stopped at its head, trailers counted but never read, and the
// body kept within its limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "http/client.hpp"
#include "utils/alloc.hpp"
#include "utils/byte_buffer.hpp"
#include "utils/failure.hpp"

namespace vantor::http::detail {

struct Transfer {
    Transfer(Allocator s, ByteBuffer* b) noexcept : scratch(s), body(b) {}

    Allocator scratch;
    ByteBuffer* body;
    bool hasBody = false;
    Resend resend = Resend::Never;
    int attempts = 0;

    std::size_t headBytes = 0;     // of the current head (trailers count with the final one)
    std::size_t allHeadBytes = 0;  // of every head of the exchange
    bool expectStatusLine = true;
    // The final head has ended: header lines from here on are trailers,
    // counted but never read.
    bool inTrailers = false;
    bool informational = false;
    long status = 0;
    std::string_view location;
    bool codingsOk = true;
    // Set when the head announced a redirect: the transfer was stopped there.
    bool redirect = false;
    std::optional<Failure> failure;
};

// Called once per header line, the status lines of interim (1xx) responses
// and trailers included.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept;

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) noexcept;

}  // namespace vantor::http::detail
