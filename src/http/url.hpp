// URLs: the caller's URL read, its origin, the target of a redirect and the
// rule that a redirect never leaves https.
#pragma once

#include <curl/curl.h>

#include <string_view>

#include "http/owners.hpp"
#include "utils/alloc.hpp"
#include "utils/failure.hpp"

namespace vantor::http::detail {

// `text` parsed, after the checks on the text that come before any parsing:
// a scheme (InvalidFormat without a ":", UnexpectedCharacter for a character
// a scheme cannot hold) that is http or https (UnsupportedUriScheme), no NUL.
[[nodiscard]] Result<Url> parseUrl(Allocator scratch, std::string_view text) noexcept;

[[nodiscard]] Status getPart(const Url& url, CURLUPart part, CurlText& out, unsigned flags = 0) noexcept;

struct Origin {
    CurlText scheme, host, port;
};

[[nodiscard]] Status originOf(const Url& url, Origin& o) noexcept;

// The URL a Location value points to, resolved against the URL that answered
// with it, as libcurl itself would resolve it; user and password are dropped
// unless it stays on the origin of the caller's URL.
[[nodiscard]] Result<Url> redirectTarget(Allocator scratch, const Origin& first, const Url& from, std::string_view location) noexcept;

// A redirect may go from http to https, never from https to plain http.
[[nodiscard]] Status checkNoDowngrade(const Url& from, const Url& to) noexcept;

}  // namespace vantor::http::detail
