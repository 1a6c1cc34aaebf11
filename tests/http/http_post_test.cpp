// The built-in HTTP client against the local servers of tests/http/server.py
// (127.0.0.1 only; the routes are described there).
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "http/local_servers.hpp"
#include "support/http_post.hpp"
#include "utils/alloc.hpp"
#include "vantor_aa.h"

namespace {
std::atomic<int> g_threads_started{0};
}  // namespace

// Stands in for libc's pthread_create in every library of the process
// (libcurl included, as the executable exports it), counting the threads
// started.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
    using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_create"));
    g_threads_started.fetch_add(1);
    return real(thread, attr, start, arg);
}

// Host names only this process knows, for 127.0.0.1: names that libcurl
// looks up (unlike "localhost") without any query leaving the machine. The
// slow one takes two seconds to look up.
constexpr char kTestHost[] = "vantor-aa-test-host";
constexpr char kSlowHost[] = "vantor-aa-slow-host";

extern "C" int getaddrinfo(const char* name, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (name != nullptr && std::string_view(name) == kSlowHost) {
        sleep(2);
        name = "127.0.0.1";
    }
    if (name != nullptr && std::string_view(name) == kTestHost) name = "127.0.0.1";
    return real(name, service, hints, result);
}

namespace vantor {
void PrintTo(Failure f, std::ostream* os) { *os << failureName(f); }
}  // namespace vantor

namespace {

using vantor::Failure;
using test::httpPost;
using vantor::http::kMaxResponseBody;

constexpr std::string_view kBody = R"({"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]})";

using test::http;
using test::ports;

// The outcome of one call: the body, or the failure's name in angle brackets.
std::string post(const std::string& url, std::string_view body = kBody) {
    const vantor::Allocator heap = vantor::cHeap();
    auto r = httpPost(heap, url, body);
    if (!r) return std::string("<") + vantor::failureName(r.error()) + ">";
    std::string out(*r);
    heap.freeText(*r);
    return out;
}

std::string failure(Failure f) { return std::string("<") + vantor::failureName(f) + ">"; }

// The request libcurl sends, as the echo route returns it. `body` null: a GET.
std::string request(std::string_view target, std::string_view hostPort, const std::string_view* body,
                    std::string_view basicAuth = {}) {
    std::string s = std::string(body ? "POST " : "GET ") + std::string(target) + " HTTP/1.1\r\n";
    s += "Host: " + std::string(hostPort) + "\r\n";
    if (!basicAuth.empty()) s += "Authorization: Basic " + std::string(basicAuth) + "\r\n";
    s += "User-Agent: libvantor_aa/" AA_VERSION_STRING "\r\nconnection: keep-alive\r\naccept-encoding: gzip, deflate\r\n";
    if (body) {
        s += "content-length: " + std::to_string(body->size()) + "\r\nContent-Type: application/json\r\n";
    }
    s += "\r\n";
    if (body) s += *body;
    return s;
}

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = i % 4093;
        s[i] = static_cast<char>('a' + (j * j) % 26);
    }
    return s;
}

// A TCP port on 127.0.0.1 that refuses connections for as long as it lives:
// bound, never listening.
class RefusingPort {
public:
    RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port_ = std::to_string(ntohs(a.sin_port));
    }
    ~RefusingPort() { close(fd_); }
    const std::string& port() const { return port_; }

private:
    int fd_;
    std::string port_;
};

struct Case {
    std::string url;
    std::string expected;
};

void expectAll(const std::vector<Case>& cases, std::string_view body = kBody) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(post(c.url, body), c.expected);
    }
}

TEST(HttpPostUrl, IsRefusedBeforeAnyConnection) {
    expectAll({
        {"", failure(Failure::InvalidFormat)},
        {"localhost", failure(Failure::InvalidFormat)},
        {"http//127.0.0.1:1/", failure(Failure::UnexpectedCharacter)},
        {"ht tp://127.0.0.1:1/", failure(Failure::UnexpectedCharacter)},
        {"h_t://127.0.0.1:1/", failure(Failure::UnexpectedCharacter)},
        {"ftp://127.0.0.1:1/", failure(Failure::UnsupportedUriScheme)},
        {"file:///etc/hosts", failure(Failure::UnsupportedUriScheme)},
        {"httpx://127.0.0.1:1/", failure(Failure::UnsupportedUriScheme)},
        {"localhost:1", failure(Failure::UnsupportedUriScheme)},
        {"http://", failure(Failure::InvalidFormat)},
        {"http://[::1/", failure(Failure::InvalidFormat)},
        {"http://127.0.0.1:99999/", failure(Failure::InvalidFormat)},
        {std::string("http://127.0.0.1:1/\0x", 21), failure(Failure::InvalidFormat)},
    });
}

TEST(HttpPostRequest, IsSentExactly) {
    const std::string local = "127.0.0.1:" + ports().http;
    const std::string_view empty;
    struct {
        std::string url;
        std::string_view body;
        std::string expected;
    } cases[] = {
        {http("/echo/a?b=c&d=%20e"), kBody, request("/echo/a?b=c&d=%20e", local, &kBody)},
        {"HTTP://127.0.0.1:" + ports().http + "/echo", empty, request("/echo", local, &empty)},
        {"http://user:p%40ss@127.0.0.1:" + ports().http + "/echo#fragment", kBody,
         request("/echo", local, &kBody, "dXNlcjpwQHNz")},
        {"https://localhost:" + ports().https + "/echo", kBody,
         request("/echo", "localhost:" + ports().https, &kBody)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(post(c.url, c.body), c.expected);
    }
}

TEST(HttpPostResponse, BodyIsReturnedWhateverItsFramingCodingOrStatus) {
    expectAll({
        {http("/sized?size=0"), ""},
        {http("/sized?size=1000"), pattern(1000)},
        {http("/chunked?size=100000"), pattern(100000)},
        {http("/close?size=70000"), pattern(70000)},
        {http("/gzip?size=300000"), pattern(300000)},
        {http("/deflate?size=300000"), pattern(300000)},
        {http("/encoded?as=identity"), "abc"},
        {http("/jsonrpc-error"), R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})"},
        {http("/html"), "<!DOCTYPE html><html><body><h1>Not an RPC endpoint</h1></body></html>"},
    });
}

TEST(HttpPostResponse, DecodedBodyMustStayBelowTheLimit) {
    const std::string below = std::to_string(kMaxResponseBody - 1);
    const std::string at = std::to_string(kMaxResponseBody);
    const std::string tooLong = failure(Failure::StreamTooLong);
    for (const Case& c : std::vector<Case>{
             {http("/sized?size=" + below), "ok"},
             {http("/gzip?size=" + below), "ok"},
             {http("/sized?size=" + at), tooLong},
             {http("/chunked?size=" + at), tooLong},
             {http("/close?size=" + at), tooLong},
             {http("/gzip?size=" + at), tooLong},
         }) {
        SCOPED_TRACE(c.url);
        const std::string got = post(c.url);
        if (c.expected == "ok") {
            EXPECT_EQ(got.size(), kMaxResponseBody - 1);
            EXPECT_TRUE(got == pattern(kMaxResponseBody - 1));
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST(HttpPostResponse, HeadMustFitTheLimitInterimResponsesAside) {
    expectAll({
        {http("/head?size=8192"), "ok"},
        {http("/head?size=8192&continue=1"), "ok"},
        {http("/head?size=8193"), failure(Failure::HttpHeadersOversize)},
    });
}

TEST(HttpPostResponse, BrokenResponsesFail) {
    expectAll({
        {http("/encoded?as=x-unknown"), failure(Failure::UnsupportedContentEncoding)},
        {http("/encoded?as=br"), failure(Failure::UnsupportedContentEncoding)},
        {http("/encoded?as=gzip,%20zstd"), failure(Failure::UnsupportedContentEncoding)},
        {http("/corrupt?encoding=gzip"), failure(Failure::DecompressionFailed)},
        {http("/corrupt?encoding=deflate"), failure(Failure::DecompressionFailed)},
        {http("/truncated"), failure(Failure::ReadFailed)},
        {http("/empty"), failure(Failure::ReadFailed)},
        {http("/garbage"), failure(Failure::HttpProtocolError)},
    });
}

// Replies that try to slip something past the client: a transfer coding it
// did not offer, a trailer that poses as a redirect (and a line of one space
// that poses as the end of a head), a downgrade from https to plain http, and
// interim heads that would each take a fresh head budget.
TEST(HttpPostResponse, HostileRepliesAreRefusedOrReadAsTheyAre) {
    const std::string local = "127.0.0.1:" + ports().http;
    const std::string https = "https://localhost:" + ports().https;
    const std::string unsupported = failure(Failure::UnsupportedContentEncoding);
    expectAll({
        {http("/te?as=chunked"), "abc"},
        {http("/te?as=identity,%20chunked"), "abc"},
        {http("/te?as=gzip,%20chunked"), unsupported},
        {http("/te?as=zstd,%20chunked"), unsupported},
        {http("/te?as=x-custom,%20chunked"), unsupported},
        // The 302's head names no Location: it is the final reply, and nothing
        // after its body is followed or spliced in.
        {http("/trailer?status=302"), "trailer body"},
        {http("/trailer?status=200"), "trailer body"},
        {http("/trailer?status=302&to=/echo/head"), request("/echo/head", local, nullptr)},
        {https + "/redirect/302?to=" + http("/echo/after"), failure(Failure::RedirectWouldDowngrade)},
        {https + "/redirect/301?to=http://localhost:" + ports().https + "/echo/after",
         failure(Failure::RedirectWouldDowngrade)},
        {http("/redirect/302?to=") + https + "/echo/after", request("/echo/after", "localhost:" + ports().https, nullptr)},
        {http("/interim?count=1&size=8000"), "ok"},
        {http("/interim?count=100&size=60"), "ok"},
        {http("/interim?count=2&size=8192"), failure(Failure::HttpHeadersOversize)},
        {http("/interim?count=400&size=60"), failure(Failure::HttpHeadersOversize)},
    });
}

TEST(HttpPostRedirect, IsFollowedAsGetOrRefused) {
    const std::string local = "127.0.0.1:" + ports().http;
    const std::string getAfter = request("/echo/after", local, nullptr);
    expectAll({
        {http("/redirect/301?to=/echo/after"), getAfter},
        {http("/redirect/302?to=../echo/after"), getAfter},
        {http("/redirect/303?to=") + http("/echo/after"), getAfter},
        {http("/redirect/307?to=/echo/after"), failure(Failure::RedirectWouldResendBody)},
        {http("/redirect/308?to=/echo/after"), failure(Failure::RedirectWouldResendBody)},
        {http("/redirect/302?to=ftp://127.0.0.1/x"), failure(Failure::UnsupportedUriScheme)},
        // Not a redirect status: the final response.
        {http("/redirect/300?to=/echo/after"), "redirect body"},
        {http("/chain/3"), request("/chain/0", local, nullptr)},
        {http("/chain/4"), failure(Failure::TooManyHttpRedirects)},
    });
}

TEST(HttpPostRedirect, CredentialsStayWithTheirOrigin) {
    const std::string withUser = "http://user:secret@127.0.0.1:" + ports().http;
    const std::string other = "localhost:" + ports().http;
    expectAll({
        {withUser + "/redirect/302?to=/echo/same",
         request("/echo/same", "127.0.0.1:" + ports().http, nullptr, "dXNlcjpzZWNyZXQ=")},
        {withUser + "/redirect/302?to=http://" + other + "/echo/other", request("/echo/other", other, nullptr)},
        {withUser + "/redirect/302?to=http://user:secret@" + other + "/echo/other",
         request("/echo/other", other, nullptr)},
        {withUser + "/redirect/302?to=//" + other + "/echo/other", request("/echo/other", other, nullptr)},
    });
}

TEST(HttpPostTls, PeerIsVerifiedAgainstTheSystemTrustStore) {
    const auto echoes = [](const std::string& port) {
        return request("/echo", "localhost:" + port, &kBody);
    };
    expectAll({
        {"https://localhost:" + ports().https + "/echo", echoes(ports().https)},
        {"https://localhost:" + ports().tls12 + "/echo", echoes(ports().tls12)},
        {"https://localhost:" + ports().tls13 + "/echo", echoes(ports().tls13)},
        // The certificate names "localhost" only.
        {"https://127.0.0.1:" + ports().https + "/echo", failure(Failure::CertificateInvalid)},
        {"https://localhost:" + ports().https_untrusted + "/echo", failure(Failure::CertificateInvalid)},
        {"https://localhost:" + ports().http + "/echo", failure(Failure::TlsFailure)},
    });
}

TEST(HttpPostConnection, FailuresBeforeAnyResponse) {
    const RefusingPort refusing;
    expectAll({
        {"http://127.0.0.1:" + refusing.port() + "/", failure(Failure::ConnectionRefused)},
        {"http://localhost:" + refusing.port() + "/", failure(Failure::ConnectionRefused)},
        // A label longer than 63 bytes: the lookup fails without a query
        // leaving the machine.
        {"http://" + std::string(64, 'a') + ".invalid/", failure(Failure::UnknownHostName)},
    });
}

TEST(HttpPostConnection, ProxySettingsOfTheEnvironmentAreIgnored) {
    const RefusingPort proxy;
    const std::string proxyUrl = "http://127.0.0.1:" + proxy.port();
    const char* names[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
    for (const char* name : names) setenv(name, proxyUrl.c_str(), 1);
    EXPECT_EQ(post(http("/echo")), request("/echo", "127.0.0.1:" + ports().http, &kBody));
    EXPECT_EQ(post("https://localhost:" + ports().https + "/echo"),
              request("/echo", "localhost:" + ports().https, &kBody));
    for (const char* name : names) unsetenv(name);
}

TEST(HttpPostThreads, NoneOfTheLibrarysOwnIsStarted) {
    // The counter sees libcurl's threads: a lookup of a name starts its
    // resolver's, which is libcurl's business; an address or "localhost"
    // needs no lookup, and then no thread starts at all.
    const std::string host = std::string(kTestHost) + ":";
    {
        const int before = g_threads_started.load();
        EXPECT_EQ(post("http://" + host + ports().http + "/echo"), request("/echo", host + ports().http, &kBody));
        EXPECT_GT(g_threads_started.load(), before);
    }
    for (const Case& c : std::vector<Case>{
             {http("/echo"), request("/echo", "127.0.0.1:" + ports().http, &kBody)},
             {http("/redirect/302?to=/echo"), request("/echo", "127.0.0.1:" + ports().http, nullptr)},
             {"https://localhost:" + ports().https + "/echo", request("/echo", "localhost:" + ports().https, &kBody)},
         }) {
        SCOPED_TRACE(c.url);
        const int before = g_threads_started.load();
        EXPECT_EQ(post(c.url), c.expected);
        EXPECT_EQ(g_threads_started.load(), before);
    }
}

// A name lookup counts within the connect and request limits and is ended by
// the cancel hook: a two-second lookup does not outlast any of them (and
// with none of them it completes).
TEST(HttpPostResolve, ALookupObeysTheLimitsAndTheCancelHook) {
    using Clock = std::chrono::steady_clock;
    const std::string url = "http://" + std::string(kSlowHost) + ":" + ports().http + "/echo";
    struct Case {
        const char* what;
        vantor::http::Settings settings;
        std::string expected;
    };
    const auto cancelAlways = [](void*) { return 1; };
    std::atomic<int> polls{0};
    const auto cancelLater = [](void* u) { return static_cast<std::atomic<int>*>(u)->fetch_add(1) >= 2 ? 1 : 0; };
    const Case cases[] = {
        {"connect limit", {.connectTimeoutMs = 300}, failure(Failure::Timeout)},
        {"request limit", {.requestTimeoutMs = 300}, failure(Failure::Timeout)},
        {"cancelled at once", {.cancel = cancelAlways}, failure(Failure::Cancelled)},
        {"cancelled while looking up", {.cancel = cancelLater, .cancelUserData = &polls}, failure(Failure::Cancelled)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const vantor::Allocator heap = vantor::cHeap();
        const auto start = Clock::now();
        auto r = vantor::http::exchange(heap, url, kBody, vantor::http::Resend::Never, c.settings);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        std::string got = r ? std::string(r->body) : failure(r.error());
        if (r) heap.freeText(r->body);
        EXPECT_EQ(got, c.expected);
        EXPECT_LT(took.count(), 1500);
    }
    EXPECT_EQ(post(url), request("/echo", std::string(kSlowHost) + ":" + ports().http, &kBody));
}

// Every allocation from the caller's allocator may fail: each failure comes
// back as OutOfMemory (the sanitizer build checks that nothing leaks).
TEST(HttpPostMemory, EveryAllocationFailureIsOutOfMemory) {
    const std::string url = "http://localhost:" + ports().http + "/redirect/302?to=/gzip%3Fsize%3D5000";
    const vantor::Allocator heap = vantor::cHeap();
    for (std::uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        vantor::failHeapAllocationsFrom(k);
        auto r = httpPost(heap, url, kBody);
        const bool reached = vantor::heapAllocationCount() >= k;
        vantor::failHeapAllocationsFrom(0);
        if (!reached) {
            ASSERT_TRUE(r.has_value());
            EXPECT_TRUE(*r == pattern(5000));
            heap.freeText(*r);
            break;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), Failure::OutOfMemory);
    }
}

}  // namespace
