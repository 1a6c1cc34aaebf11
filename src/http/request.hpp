// One request on one connection: its options and head, the transfer run on
// the calling thread with the cancel hook polled, and libcurl's result read
// as a failure kind.
#pragma once

#include <cstdint>
#include <string_view>

#include "http/client.hpp"
#include "http/owners.hpp"
#include "utils/alloc.hpp"
#include "utils/byte_buffer.hpp"
#include "utils/failure.hpp"

namespace vantor::http::detail {

struct Hop {
    bool redirect = false;
    long status = 0;
    std::string_view location;  // in the scratch allocator
};

// One request: a POST of `body`, or a GET without a body when `body` is null,
// on a new connection or, with a pool, on an idle one of the context's.
// Keeps the body of a final response in `out`. `timeoutMs` bounds this
// request (0: no bound).
[[nodiscard]] Result<Hop> request(Allocator scratch, const Url& url, const std::string_view* body, Resend resend, ByteBuffer& out,
                    const Settings& settings, std::uint32_t timeoutMs) noexcept;

}  // namespace vantor::http::detail
