// The built-in HTTP client with default settings, the body only: the tests'
// way to POST to the local servers and read what they saw.
#pragma once

#include <string_view>

#include "http/client.hpp"
#include "utils/alloc.hpp"
#include "utils/failure.hpp"

namespace test {

inline vantor::Result<std::string_view> httpPost(vantor::Allocator a, std::string_view url,
                                                 std::string_view body) noexcept {
    auto reply = vantor::http::exchange(a, url, body, vantor::http::Resend::Never, vantor::http::Settings{});
    if (!reply) return vantor::fail(reply.error());
    return reply->body;
}

}  // namespace test
