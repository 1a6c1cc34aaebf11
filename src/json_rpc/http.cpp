#include "json_rpc/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>

#include "utils/arena.hpp"
#include "utils/byte_buffer.hpp"
#include "vantor_aa.h"

namespace vantor::json_rpc {

namespace {

constexpr char kUserAgent[] = "libvantor_aa/" AA_VERSION_STRING;
constexpr char kProtocols[] = "http,https";
constexpr char kAcceptEncoding[] = "gzip, deflate";

// ---------------------------------------------------------------------------
// Owners of the C resources, so every return path releases them.

// The libcurl handles of one exchange: an idle entry of the context's pool
// (given back afterwards) or new ones (closed afterwards).
class Handles {
public:
    explicit Handles(ConnectionPool* pool) noexcept : pool_(pool) {
        if (pool_ != nullptr && pool_->take(h_)) {
            // Options go back to their defaults; open connections and TLS
            // sessions stay.
            curl_easy_reset(easy());
            h_.socket = -1;
            return;
        }
        h_.multi = curl_multi_init();
        h_.easy = curl_easy_init();
        // The multi handle keeps only the connection of its last exchange:
        // the one whose socket the pool watches while the entry is idle.
        if (h_.multi != nullptr) curl_multi_setopt(h_.multi, CURLMOPT_MAXCONNECTS, 1L);
    }
    ~Handles() {
        if (pool_ != nullptr && ok()) {
            pool_->give(h_);
        } else {
            ConnectionPool::close(h_);
        }
    }
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;

    bool ok() const noexcept { return h_.multi != nullptr && h_.easy != nullptr; }
    // The connection the exchange leaves open (-1: none), for the pool.
    void leaveOpen(int socket) noexcept { h_.socket = socket; }
    CURLM* multi() const noexcept { return static_cast<CURLM*>(h_.multi); }
    CURL* easy() const noexcept { return static_cast<CURL*>(h_.easy); }

private:
    ConnectionPool* pool_;
    PooledHandles h_;
};

class HeaderList {
public:
    HeaderList() noexcept = default;
    ~HeaderList() { curl_slist_free_all(list_); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    // curl_slist_append copies the text; on failure the list is unchanged.
    bool add(const char* line) noexcept {
        curl_slist* grown = curl_slist_append(list_, line);
        if (grown == nullptr) return false;
        list_ = grown;
        return true;
    }
    curl_slist* get() const noexcept { return list_; }

private:
    curl_slist* list_ = nullptr;
};

class Url {
public:
    Url() noexcept = default;
    explicit Url(CURLU* h) noexcept : h_(h) {}
    ~Url() { curl_url_cleanup(h_); }
    Url(Url&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Url& operator=(Url&& o) noexcept {
        std::swap(h_, o.h_);
        return *this;
    }
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;
    CURLU* get() const noexcept { return h_; }

private:
    CURLU* h_ = nullptr;
};

// A string allocated by libcurl.
class CurlText {
public:
    CurlText() noexcept = default;
    ~CurlText() { curl_free(p_); }
    CurlText(const CurlText&) = delete;
    CurlText& operator=(const CurlText&) = delete;
    char** out() noexcept {
        curl_free(p_);
        p_ = nullptr;
        return &p_;
    }
    const char* c_str() const noexcept { return p_ == nullptr ? "" : p_; }
    std::string_view view() const noexcept { return c_str(); }

private:
    char* p_ = nullptr;
};

class AddrInfo {
public:
    AddrInfo() noexcept = default;
    ~AddrInfo() {
        if (list_ != nullptr) freeaddrinfo(list_);
    }
    AddrInfo(const AddrInfo&) = delete;
    AddrInfo& operator=(const AddrInfo&) = delete;
    addrinfo** out() noexcept { return &list_; }
    const addrinfo* get() const noexcept { return list_; }

private:
    addrinfo* list_ = nullptr;
};

// ---------------------------------------------------------------------------
// Text helpers.

char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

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

// A NUL-terminated copy in `a`; null when out of memory.
const char* cString(Allocator a, std::string_view s) noexcept {
    auto* p = static_cast<char*>(a.alloc(s.size() + 1, 1));
    if (p == nullptr) return nullptr;
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// ---------------------------------------------------------------------------
// URLs.

Failure fromUrlCode(CURLUcode uc) noexcept {
    return uc == CURLUE_OUT_OF_MEMORY ? Failure::OutOfMemory : Failure::InvalidFormat;
}

bool isWebScheme(std::string_view scheme) noexcept {
    return equalsIgnoreCase(scheme, "http") || equalsIgnoreCase(scheme, "https");
}

// The checks on the URL text that come before any parsing.
Status checkScheme(std::string_view url) noexcept {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return fail(Failure::InvalidFormat);
    const std::string_view scheme = url.substr(0, colon);
    for (char c : scheme) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '-' || c == '.';
        if (!ok) return fail(Failure::UnexpectedCharacter);
    }
    if (!isWebScheme(scheme)) return fail(Failure::UnsupportedUriScheme);
    return {};
}

Result<Url> parseUrl(Allocator scratch, std::string_view text) noexcept {
    if (auto st = checkScheme(text); !st) return fail(st.error());
    // libcurl reads up to the first NUL; one inside would silently cut the URL.
    if (text.find('\0') != std::string_view::npos) return fail(Failure::InvalidFormat);
    const char* c = cString(scratch, text);
    if (c == nullptr) return fail(Failure::OutOfMemory);
    Url url(curl_url());
    if (url.get() == nullptr) return fail(Failure::OutOfMemory);
    if (CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, c, 0); uc != CURLUE_OK) {
        return fail(fromUrlCode(uc));
    }
    return url;
}

Status getPart(const Url& url, CURLUPart part, CurlText& out, unsigned flags = 0) noexcept {
    if (CURLUcode uc = curl_url_get(url.get(), part, out.out(), flags); uc != CURLUE_OK) {
        return fail(fromUrlCode(uc));
    }
    return {};
}

struct Origin {
    CurlText scheme, host, port;
};

Status originOf(const Url& url, Origin& o) noexcept {
    if (auto st = getPart(url, CURLUPART_SCHEME, o.scheme); !st) return st;
    if (auto st = getPart(url, CURLUPART_HOST, o.host); !st) return st;
    return getPart(url, CURLUPART_PORT, o.port, CURLU_DEFAULT_PORT);
}

bool sameOrigin(const Origin& a, const Origin& b) noexcept {
    return equalsIgnoreCase(a.scheme.view(), b.scheme.view()) && equalsIgnoreCase(a.host.view(), b.host.view()) &&
           a.port.view() == b.port.view();
}

// The URL a Location value points to, resolved against the URL that answered
// with it, as libcurl itself would resolve it; user and password are dropped
// unless it stays on the origin of the caller's URL.
Result<Url> redirectTarget(Allocator scratch, const Origin& first, const Url& from,
                           std::string_view location) noexcept {
    const char* c = cString(scratch, location);
    if (c == nullptr) return fail(Failure::OutOfMemory);
    Url next(curl_url_dup(from.get()));
    if (next.get() == nullptr) return fail(Failure::OutOfMemory);
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;
    if (CURLUcode uc = curl_url_set(next.get(), CURLUPART_URL, c, flags); uc != CURLUE_OK) {
        return fail(fromUrlCode(uc));
    }
    CurlText scheme;
    if (auto st = getPart(next, CURLUPART_SCHEME, scheme); !st) return fail(st.error());
    if (!isWebScheme(scheme.view())) return fail(Failure::UnsupportedUriScheme);
    Origin to;
    if (auto st = originOf(next, to); !st) return fail(st.error());
    if (!sameOrigin(first, to)) {
        for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
            if (CURLUcode uc = curl_url_set(next.get(), part, nullptr, 0); uc != CURLUE_OK) {
                return fail(fromUrlCode(uc));
            }
        }
    }
    return next;
}

// A redirect may go from http to https, never from https to plain http.
Status checkNoDowngrade(const Url& from, const Url& to) noexcept {
    CurlText a, b;
    if (auto st = getPart(from, CURLUPART_SCHEME, a); !st) return st;
    if (auto st = getPart(to, CURLUPART_SCHEME, b); !st) return st;
    if (equalsIgnoreCase(a.view(), "https") && !equalsIgnoreCase(b.view(), "https")) {
        return fail(Failure::RedirectWouldDowngrade);
    }
    return {};
}

// ---------------------------------------------------------------------------
// Name resolution on the calling thread. libcurl's threaded resolver would
// start a thread per lookup, so the addresses are looked up here and handed
// over as CURLOPT_RESOLVE entries, which libcurl finds in its cache.

bool isIpLiteral(const char* host) noexcept {
    if (host[0] == '[') return true;
    in_addr v4;
    return inet_pton(AF_INET, host, &v4) == 1;
}

// Appends "host:port:addr,addr,..." and a NUL to `entry`.
Status resolveEntry(const char* host, std::string_view port, ByteBuffer& entry) noexcept {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    AddrInfo found;
    if (int rc = getaddrinfo(host, nullptr, &hints, found.out()); rc != 0) {
        return fail(rc == EAI_MEMORY ? Failure::OutOfMemory : Failure::UnknownHostName);
    }
    entry.append(host);
    entry.push(':');
    entry.append(port);
    char sep = ':';
    bool any = false;
    for (const addrinfo* ai = found.get(); ai != nullptr; ai = ai->ai_next) {
        char text[INET6_ADDRSTRLEN];
        if (ai->ai_family == AF_INET) {
            const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            if (inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text) == nullptr) continue;
            entry.push(sep);
            entry.append(text);
        } else if (ai->ai_family == AF_INET6) {
            const auto* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            // A scoped (link-local) address cannot be written in an entry.
            if (sa->sin6_scope_id != 0) continue;
            if (inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text) == nullptr) continue;
            entry.push(sep);
            entry.push('[');
            entry.append(text);
            entry.push(']');
        } else {
            continue;
        }
        sep = ',';
        any = true;
    }
    if (!any) return fail(Failure::UnknownHostName);
    entry.push('\0');
    if (entry.failed()) return fail(Failure::OutOfMemory);
    return {};
}

// ---------------------------------------------------------------------------
// One request and its response.

struct Transfer {
    Transfer(Allocator s, ByteBuffer* b) noexcept : scratch(s), body(b) {}

    Allocator scratch;
    ByteBuffer* body;
    bool hostIsLiteral = false;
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

// Called once per header line, the status lines of interim (1xx) responses
// and trailers included.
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

// The cache entry handed over covers every name lookup libcurl makes, so a
// lookup reaching the resolver means the entry did not match: refusing it
// keeps the no-thread promise. IP literals pass here and are then converted
// without a lookup.
int onResolverStart(void*, void*, void* user) noexcept {
    return static_cast<Transfer*>(user)->hostIsLiteral ? 0 : 1;
}

// Called before each request libcurl makes on a connection. When a reused
// connection dies before any byte of the reply, libcurl sends the request
// again on a fresh one: the server may have closed the idle connection just
// as the request went out. A POST may have reached the server by then, so it
// goes out a second time only when the caller says that is harmless, and
// never a third. (A connection found readable or closed before the request is
// written is replaced earlier, when the pool hands it out, and the request
// goes out once.)
int onPrereq(void* user, char*, char*, int, int) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    ++t.attempts;
    const int allowed = !t.hasBody ? 1 << 30 : t.resend == Resend::IfUnanswered ? 2 : 1;
    if (t.attempts > allowed) {
        t.failure = Failure::ReadFailed;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

Failure fromCurlCode(CURLcode rc, CURL* h, bool timeoutsSet) noexcept {
    switch (rc) {
        case CURLE_OUT_OF_MEMORY:
            return Failure::OutOfMemory;
        case CURLE_URL_MALFORMAT:
            return Failure::InvalidFormat;
        case CURLE_COULDNT_RESOLVE_HOST:
            return Failure::UnknownHostName;
        case CURLE_COULDNT_CONNECT: {
            long err = 0;
            if (curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &err) == CURLE_OK && err == ECONNREFUSED) {
                return Failure::ConnectionRefused;
            }
            return Failure::ConnectionFailed;
        }
        // Without limits of the caller's, only libcurl's own connect timeout.
        case CURLE_OPERATION_TIMEDOUT:
            return timeoutsSet ? Failure::Timeout : Failure::ConnectionFailed;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ISSUER_ERROR:
            return Failure::CertificateInvalid;
        // An unreadable trust store is a local TLS problem, not the peer's
        // certificate.
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return Failure::TlsFailure;
        // The scheme is checked before the transfer, so here it means a reply
        // in an HTTP version libcurl does not accept (HTTP/0.9 included).
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_RANGE_ERROR:
            return Failure::HttpProtocolError;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
            return Failure::ReadFailed;
        case CURLE_SEND_ERROR:
            return Failure::WriteFailed;
        case CURLE_BAD_CONTENT_ENCODING:
            return Failure::DecompressionFailed;
        case CURLE_FILESIZE_EXCEEDED:
            return Failure::StreamTooLong;
        default:
            return Failure::HttpClientFailed;
    }
}

struct Hop {
    bool redirect = false;
    long status = 0;
    std::string_view location;  // in the scratch allocator
};

class Options {
public:
    explicit Options(CURL* h) noexcept : h_(h) {}
    template <class T>
    void set(CURLoption option, T value) noexcept {
        if (rc_ == CURLE_OK) rc_ = curl_easy_setopt(h_, option, value);
    }
    CURLcode result() const noexcept { return rc_; }

private:
    CURL* h_;
    CURLcode rc_ = CURLE_OK;
};

Failure fromMultiCode(CURLMcode mc) noexcept {
    return mc == CURLM_OUT_OF_MEMORY ? Failure::OutOfMemory : Failure::HttpClientFailed;
}

// The socket of the connection a finished exchange leaves open, or -1.
int openConnection(CURL* easy) noexcept {
    curl_socket_t s = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &s) != CURLE_OK || s == CURL_SOCKET_BAD) return -1;
    return static_cast<int>(s);
}

// Runs the transfer on the calling thread in steps of at most kCancelPollMs,
// polling the cancel hook between them. `stop` is set when the transfer did
// not run to its end (cancelled, or libcurl's multi interface failed).
CURLcode perform(Handles& h, const HttpSettings& settings, std::optional<Failure>& stop) noexcept {
    if (CURLMcode mc = curl_multi_add_handle(h.multi(), h.easy()); mc != CURLM_OK) {
        stop = fromMultiCode(mc);
        return CURLE_OK;
    }
    CURLcode rc = CURLE_OK;
    for (;;) {
        int running = 0;
        if (CURLMcode mc = curl_multi_perform(h.multi(), &running); mc != CURLM_OK) {
            stop = fromMultiCode(mc);
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(h.multi(), &left)) {
                if (m->msg == CURLMSG_DONE) rc = m->data.result;
            }
            // Asked while the handle is still in its multi handle, whose
            // cache holds the connection; one that libcurl closed (the
            // server said so, or the transfer failed) is not there.
            if (rc == CURLE_OK) h.leaveOpen(openConnection(h.easy()));
            break;
        }
        if (settings.cancelled()) {
            stop = Failure::Cancelled;
            break;
        }
        if (CURLMcode mc = curl_multi_poll(h.multi(), nullptr, 0, kCancelPollMs, nullptr); mc != CURLM_OK) {
            stop = fromMultiCode(mc);
            break;
        }
    }
    curl_multi_remove_handle(h.multi(), h.easy());
    return rc;
}

// One request: a POST of `body`, or a GET without a body when `body` is null,
// on a new connection or, with a pool, on an idle one of the context's.
// Keeps the body of a final response in `out`. `timeoutMs` bounds this
// request (0: no bound).
Result<Hop> exchange(Allocator scratch, const Url& url, const std::string_view* body, Resend resend,
                     ByteBuffer& out, const HttpSettings& settings, std::uint32_t timeoutMs) noexcept {
    CurlText text, host, port;
    if (auto st = getPart(url, CURLUPART_URL, text); !st) return fail(st.error());
    // The name libcurl looks up is the punycode form.
    if (auto st = getPart(url, CURLUPART_HOST, host, CURLU_PUNYCODE); !st) return fail(st.error());
    if (auto st = getPart(url, CURLUPART_PORT, port, CURLU_DEFAULT_PORT); !st) return fail(st.error());

    Transfer t(scratch, &out);
    t.hostIsLiteral = isIpLiteral(host.c_str());
    t.hasBody = body != nullptr;
    t.resend = resend;
    HeaderList resolve;
    if (!t.hostIsLiteral) {
        ByteBuffer entry(scratch);
        if (auto st = resolveEntry(host.c_str(), port.view(), entry); !st) return fail(st.error());
        if (!resolve.add(entry.view().data())) return fail(Failure::OutOfMemory);
        // libcurl versions differ in whether a trailing dot stays part of the
        // name they look up; an entry for each form covers both.
        const std::string_view name = host.view();
        if (name.size() > 1 && name.back() == '.') {
            ByteBuffer bare(scratch);
            bare.append(name.substr(0, name.size() - 1));
            bare.append(entry.view().substr(name.size()));
            if (bare.failed() || !resolve.add(bare.view().data())) return fail(Failure::OutOfMemory);
        }
    }

    // libcurl writes Host, then Authorization (from the URL's user info), then
    // User-Agent, then the custom lines below in their order; empty entries
    // remove its own Accept and Expect lines. A custom accept-encoding line
    // replaces the one CURLOPT_ACCEPT_ENCODING would add, while that option
    // still turns on decoding. So the head comes out in the intended order and
    // spelling and libcurl adds nothing; the one thing it decides is the Host
    // value, which carries the port only when it is not the scheme's default.
    // A GET after a redirect has no content-length or Content-Type line.
    HeaderList headers;
    bool ok = headers.add("Accept:") && headers.add("Expect:") && headers.add("connection: keep-alive") &&
              headers.add("accept-encoding: gzip, deflate");
    if (body != nullptr) {
        char length[48];
        std::snprintf(length, sizeof length, "content-length: %zu", body->size());
        ok = ok && headers.add(length) && headers.add("Content-Type: application/json");
    }
    if (!ok) return fail(Failure::OutOfMemory);

    Handles handles(settings.pool);
    if (!handles.ok()) return fail(Failure::HttpClientFailed);
    Options o(handles.easy());
    o.set(CURLOPT_NOSIGNAL, 1L);
    o.set(CURLOPT_URL, text.c_str());
    o.set(CURLOPT_PROTOCOLS_STR, kProtocols);
    o.set(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    o.set(CURLOPT_FOLLOWLOCATION, 0L);
    o.set(CURLOPT_PROXY, "");
    o.set(CURLOPT_NOPROXY, "*");
    if (resolve.get() != nullptr) o.set(CURLOPT_RESOLVE, resolve.get());
    o.set(CURLOPT_RESOLVER_START_FUNCTION, &onResolverStart);
    o.set(CURLOPT_RESOLVER_START_DATA, static_cast<void*>(&t));
    o.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    o.set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    o.set(CURLOPT_USERAGENT, kUserAgent);
    o.set(CURLOPT_HTTPHEADER, headers.get());
    o.set(CURLOPT_ACCEPT_ENCODING, kAcceptEncoding);
    o.set(CURLOPT_SSL_VERIFYPEER, 1L);
    o.set(CURLOPT_SSL_VERIFYHOST, 2L);
    o.set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // The default trust store, read again by every handle.
    o.set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    if (settings.pool == nullptr) o.set(CURLOPT_FORBID_REUSE, 1L);
    if (settings.connectTimeoutMs != 0) o.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeoutMs));
    if (timeoutMs != 0) o.set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    o.set(CURLOPT_PREREQFUNCTION, &onPrereq);
    o.set(CURLOPT_PREREQDATA, static_cast<void*>(&t));
    o.set(CURLOPT_HEADERFUNCTION, &onHeader);
    o.set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    o.set(CURLOPT_WRITEFUNCTION, &onBody);
    o.set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    if (body != nullptr) {
        o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        o.set(CURLOPT_POSTFIELDS, body->empty() ? "" : body->data());
    } else {
        o.set(CURLOPT_HTTPGET, 1L);
    }
    if (o.result() != CURLE_OK) {
        return fail(o.result() == CURLE_OUT_OF_MEMORY ? Failure::OutOfMemory : Failure::HttpClientFailed);
    }

    std::optional<Failure> stop;
    const CURLcode rc = perform(handles, settings, stop);
    if (stop) return fail(*stop);
    if (t.redirect) return Hop{true, t.status, t.location};
    if (t.failure) return fail(*t.failure);
    const bool timeoutsSet = settings.connectTimeoutMs != 0 || timeoutMs != 0;
    if (rc != CURLE_OK) return fail(fromCurlCode(rc, handles.easy(), timeoutsSet));
    return Hop{false, t.status, {}};
}

// What is left of the exchange's time limit: 0 for no limit, or Timeout when
// it has passed.
Result<std::uint32_t> remainingMs(const HttpSettings& settings, std::chrono::steady_clock::time_point start) noexcept {
    if (settings.requestTimeoutMs == 0) return 0u;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (spent.count() >= settings.requestTimeoutMs) return fail(Failure::Timeout);
    return static_cast<std::uint32_t>(settings.requestTimeoutMs - spent.count());
}

}  // namespace

Result<HttpReply> httpExchange(Allocator a, std::string_view url, std::string_view body, Resend resend,
                               const HttpSettings& settings) noexcept {
    const auto start = std::chrono::steady_clock::now();
    if (settings.cancelled()) return fail(Failure::Cancelled);
    Arena arena(a);
    const Allocator scratch = arena.allocator();
    auto parsed = parseUrl(scratch, url);
    if (!parsed) return fail(parsed.error());
    Url current = std::move(*parsed);
    Origin first;
    if (auto st = originOf(current, first); !st) return fail(st.error());

    ByteBuffer out(a);
    const std::string_view* payload = &body;
    for (int followed = 0;; ++followed) {
        auto budget = remainingMs(settings, start);
        if (!budget) return fail(budget.error());
        auto hop = exchange(scratch, current, payload, resend, out, settings, *budget);
        if (!hop) return fail(hop.error());
        if (!hop->redirect) {
            auto taken = out.take();
            if (!taken) return fail(taken.error());
            return HttpReply{*taken, hop->status};
        }
        if (hop->status == 307 || hop->status == 308) return fail(Failure::RedirectWouldResendBody);
        if (followed == kMaxRedirects) return fail(Failure::TooManyHttpRedirects);
        auto next = redirectTarget(scratch, first, current, hop->location);
        if (!next) return fail(next.error());
        if (auto st = checkNoDowngrade(current, *next); !st) return fail(st.error());
        current = std::move(*next);
        // Nothing of a redirect's reply is part of the final one.
        out.clear();
        // 301, 302 and 303 continue as a GET without a body.
        payload = nullptr;
    }
}

}  // namespace vantor::json_rpc
