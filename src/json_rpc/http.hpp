// The built-in HTTP/1.1 client (libcurl over OpenSSL) used when the host
// installs no transport: one POST of a JSON body, the whole decoded reply
// body back.
#pragma once

#include <string_view>

#include "utils/alloc.hpp"
#include "utils/failure.hpp"

namespace vantor::json_rpc {

// Decoded bodies of this size or more end the exchange with StreamTooLong.
inline constexpr std::size_t kMaxResponseBody = 10 * 1024 * 1024;
// The response head (status line and headers) must fit in this many bytes.
inline constexpr std::size_t kMaxResponseHead = 8192;
// All heads of one exchange together (interim 1xx heads, the final head and
// the trailers after a chunked body) must fit in this many bytes.
inline constexpr std::size_t kMaxResponseHeads = 2 * kMaxResponseHead;
inline constexpr int kMaxRedirects = 3;

// POSTs `body` to `url` (http or https) and returns the body of the final
// response, whatever its status, in a block of exactly its length from `a`
// (an empty body gives an empty view that owns nothing). Runs entirely on the
// calling thread and starts no thread; blocks until done.
Result<std::string_view> httpPost(Allocator a, std::string_view url, std::string_view body) noexcept;

}  // namespace vantor::json_rpc
