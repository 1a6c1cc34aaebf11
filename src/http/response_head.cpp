#include "http/response_head.hpp"

#include <curl/curl.h>

#include <initializer_list>

#include "http/text.hpp"

namespace vantor::http::detail {

namespace {

// The value of header line `line` when its name is `name` (any case).
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) noexcept {
    if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
    if (!equalsIgnoreCase(line.substr(0, name.size()), name)) return std::nullopt;
    return trim(line.substr(name.size() + 1));
}

// Whether every token of a comma-separated header value is one of `allowed`.
bool onlyCodings(std::string_view value, std::initializer_list<std::string_view> allowed) noexcept {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view token = trim(value.substr(0, comma));
        if (!token.empty()) {
            bool known = false;
            for (std::string_view a : allowed) known = known || equalsIgnoreCase(token, a);
            if (!known) return false;
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return true;
}

// Only the content codings the request offers, and no transfer coding but
// chunked. libcurl would also decode others it happens to be built with (br,
// zstd, gzip as a transfer coding); refusing them keeps what a peer may send
// independent of how libcurl was built.
bool contentCodingsSupported(std::string_view value) noexcept {
    return onlyCodings(value, {"gzip", "x-gzip", "deflate", "identity"});
}
bool transferCodingsSupported(std::string_view value) noexcept { return onlyCodings(value, {"chunked", "identity"}); }

bool isRedirectStatus(long status) noexcept {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

long parseStatus(std::string_view line) noexcept {
    // "HTTP/<version> <3 digits>"; libcurl has validated the line already.
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return 0;
    long code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

// The line that ends a head: empty but for its line break. A line of white
// space only does not end it.
bool endsHead(std::string_view line) noexcept { return line == "\r\n" || line == "\n"; }

}  // namespace

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (t.expectStatusLine) {
        // A new response head starts: each head has a budget of its own, and
        // all heads of the exchange one together.
        t.expectStatusLine = false;
        t.headBytes = 0;
        t.status = parseStatus(line);
        t.informational = t.status >= 100 && t.status < 200;
        t.location = {};
        t.codingsOk = true;
    }
    // Trailers share the final head's budget, so no header stream is unbounded.
    t.headBytes += n;
    t.allHeadBytes += n;
    if (t.headBytes > kMaxResponseHead || t.allHeadBytes > kMaxResponseHeads) {
        t.failure = Failure::HttpHeadersOversize;
        return CURL_WRITEFUNC_ERROR;
    }
    // Trailers come after the body: they never decide a redirect or a coding.
    if (t.inTrailers) return n;
    if (endsHead(line)) {
        if (t.informational) {
            t.expectStatusLine = true;
            return n;
        }
        t.inTrailers = true;
        if (isRedirectStatus(t.status) && !t.location.empty()) {
            // A redirect's body is never wanted: stop before reading it.
            t.redirect = true;
            return CURL_WRITEFUNC_ERROR;
        } else if (!t.codingsOk) {
            t.failure = Failure::UnsupportedContentEncoding;
            return CURL_WRITEFUNC_ERROR;
        }
        return n;
    }
    if (auto v = headerValue(line, "location"); v && t.location.empty() && !v->empty()) {
        auto copy = t.scratch.dupText(*v);
        if (!copy) {
            t.failure = Failure::OutOfMemory;
            return CURL_WRITEFUNC_ERROR;
        }
        t.location = *copy;
    } else if (auto c = headerValue(line, "content-encoding"); c && !contentCodingsSupported(*c)) {
        t.codingsOk = false;
    } else if (auto te = headerValue(line, "transfer-encoding"); te && !transferCodingsSupported(*te)) {
        t.codingsOk = false;
    }
    return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (n >= kMaxResponseBody - t.body->size()) {
        t.failure = Failure::StreamTooLong;
        return CURL_WRITEFUNC_ERROR;
    }
    t.body->append(data, n);
    if (t.body->failed()) {
        t.failure = Failure::OutOfMemory;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

}  // namespace vantor::http::detail
