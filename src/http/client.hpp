// The built-in HTTP/1.1 client (libcurl over OpenSSL) used when the host
// installs no transport: one POST of a JSON body, the whole decoded reply
// body back.
#pragma once

#include <cstdint>
#include <string_view>

#include "http/pool.hpp"
#include "utils/alloc.hpp"
#include "utils/failure.hpp"

namespace vantor::http {

// Decoded bodies of this size or more end the exchange with StreamTooLong.
inline constexpr std::size_t kMaxResponseBody = 10 * 1024 * 1024;
// The response head (status line and headers) must fit in this many bytes.
inline constexpr std::size_t kMaxResponseHead = 8192;
// All heads of one exchange together (interim 1xx heads, the final head and
// the trailers after a chunked body) must fit in this many bytes.
inline constexpr std::size_t kMaxResponseHeads = 2 * kMaxResponseHead;
inline constexpr int kMaxRedirects = 3;
// While an exchange blocks, the cancel hook is polled at least this often.
inline constexpr int kCancelPollMs = 100;

using CancelFn = int (*)(void* userData);

// How one context's exchanges run. All zero: no limits of the library's own,
// never cancelled, a fresh connection per exchange.
// A host's logger: one line, without its newline, NUL-terminated.
using LogFn = void (*)(void* userData, const char* line);

struct Settings {
    std::uint32_t connectTimeoutMs = 0;
    std::uint32_t requestTimeoutMs = 0;  // one whole exchange, redirects included
    CancelFn cancel = nullptr;
    void* cancelUserData = nullptr;
    ConnectionPool* pool = nullptr;  // null: no connection outlives its exchange
    // The host's logger for the operation's warning lines (written by the
    // JSON-RPC client, never by this layer); null: standard error.
    LogFn log = nullptr;
    void* logUserData = nullptr;

    // Whether the host asked to stop (never with no hook).
    bool cancelled() const noexcept { return cancel != nullptr && cancel(cancelUserData) != 0; }
};

// Whether a POST may go out a second time when the reused connection it was
// written to dies before any byte of the reply: only for a request whose
// repetition does no harm (one that only reads).
enum class Resend { Never, IfUnanswered };

struct Reply {
    std::string_view body;  // a block of exactly its length from the caller's allocator
    long status = 0;        // of the final response
};

// POSTs `body` to `url` (http or https) and returns the body of the final
// response, whatever its status, in a block of exactly its length from `a`
// (an empty body gives an empty view that owns nothing), with that response's
// status. Runs on the calling thread and starts no thread of its own (a name
// is looked up by libcurl's resolver, within the timeouts and the cancel
// hook); blocks until done, a timeout of `settings` (failure Timeout) or its
// cancel hook (failure Cancelled).
[[nodiscard]] Result<Reply> exchange(Allocator a, std::string_view url, std::string_view body, Resend resend,
                       const Settings& settings) noexcept;

}  // namespace vantor::http
