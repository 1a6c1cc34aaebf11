// The built-in HTTP client with default settings, the body only: the tests'
// way to POST to the local servers and read what they saw.
#pragma once

#include <string_view>

#include "json_rpc/http.hpp"
#include "utils/alloc.hpp"
#include "utils/failure.hpp"

namespace test {

inline vantor::Result<std::string_view> httpPost(vantor::Allocator a, std::string_view url,
                                                 std::string_view body) noexcept {
    auto reply = vantor::json_rpc::httpExchange(a, url, body, vantor::json_rpc::Resend::Never,
                                                vantor::json_rpc::HttpSettings{});
    if (!reply) return vantor::fail(reply.error());
    return reply->body;
}

}  // namespace test
