// The HTTP options of a context against the local servers of
// tests/http/server.py: timeouts, cancelling a blocked call, reused
// connections counted at the server, and no request sent twice.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "http/client.hpp"
#include "http/local_servers.hpp"
#include "support/fault_sweep.hpp"
#include "support/handles.hpp"
#include "support/http_post.hpp"
#include "vantor_aa.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::http;
using test::ports;

aa_http_options options(std::uint32_t connect = 0, std::uint32_t request = 0, bool reuse = false,
                        aa_cancel_fn cancel = nullptr, void* user = nullptr) {
    return test::httpOptions(connect, request, reuse, cancel, user);
}

test::Context contextAt(const std::string& url, const aa_http_options& o) {
    auto ctx = test::makeContext(1, url.c_str());
    EXPECT_EQ(aa_context_set_http_options(ctx.get(), &o), AA_OK);
    EXPECT_EQ(aa_context_set_gas_middleware(ctx.get(), aa_gas_vantor), AA_OK);
    return ctx;
}

// {"requests":R,"connections":C} of a counting key, as the server saw them.
std::pair<int, int> counts(const std::string& key) {
    auto r = test::httpPost(vantor::cHeap(), http("/counts?key=" + key), "");
    if (!r) return {-1, -1};
    const std::string text(*r);
    vantor::cHeap().freeText(*r);
    int requests = -1, connections = -1;
    std::sscanf(text.c_str(), "{\"requests\":%d,\"connections\":%d}", &requests, &connections);
    return {requests, connections};
}

// A fresh counting key per use, so tests running at once never share one.
std::string freshKey(const char* name) {
    static std::atomic<int> n{0};
    return std::string(name) + "-" + std::to_string(getpid()) + "-" + std::to_string(n++);
}

// A listening socket whose accept queue is full, so a further connection
// attempt is never answered: connecting to it blocks until a timeout.
class Unanswered {
public:
    Unanswered() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd_, 0), 0);
        EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port_ = std::to_string(ntohs(a.sin_port));
        for (int& c : fillers_) {
            c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    ~Unanswered() {
        for (int c : fillers_) close(c);
        close(fd_);
    }
    const std::string& port() const { return port_; }

private:
    int fd_;
    int fillers_[4] = {};
    std::string port_;
};

struct Timed {
    aa_status status;
    std::string message;
    milliseconds took;
};

Timed gasPrice(aa_context* ctx) {
    aa_gas_price out{};
    const auto start = Clock::now();
    const aa_status st = aa_gas_vantor(ctx, &out);
    return {st, aa_get_last_error(), std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
}

TEST(HttpTimeouts, EachEndsTheCallWithinItsBound) {
    const Unanswered unanswered;
    struct Case {
        std::string url;
        std::uint32_t connect, request;
        milliseconds bound;  // the limit that ends it
    } cases[] = {
        {http("/silent"), 0, 600, milliseconds(600)},   // connected, never answered
        {http("/drip"), 0, 700, milliseconds(700)},     // answering a byte at a time
        {http("/drip"), 300, 700, milliseconds(700)},   // the connect limit does not cut a reply
        {"http://127.0.0.1:" + unanswered.port() + "/", 400, 0, milliseconds(400)},     // never connected
        {"http://127.0.0.1:" + unanswered.port() + "/", 400, 5000, milliseconds(400)},  // the shorter limit wins
        {"http://127.0.0.1:" + unanswered.port() + "/", 0, 500, milliseconds(500)},     // the whole call's limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " connect " + std::to_string(c.connect) + " request " + std::to_string(c.request));
        auto ctx = contextAt(c.url, options(c.connect, c.request, false));
        const Timed t = gasPrice(ctx.get());
        EXPECT_EQ(t.status, AA_ERR_RPC);
        EXPECT_EQ(t.message, "vantor_getUserOperationGasPrice failed: Timeout");
        const milliseconds bound = c.bound;
        EXPECT_GE(t.took, bound - milliseconds(20));
        EXPECT_LT(t.took, bound + milliseconds(1500));
    }
}

TEST(HttpCancel, AnotherThreadStopsABlockedCall) {
    for (const bool reuse : {false, true}) {
        SCOPED_TRACE(reuse);
        std::atomic<bool> stop{false};
        auto cancel = [](void* u) { return static_cast<std::atomic<bool>*>(u)->load() ? 1 : 0; };
        auto ctx = contextAt(http("/silent"), options(0, 0, reuse, cancel, &stop));
        std::thread canceller([&] {
            std::this_thread::sleep_for(milliseconds(300));
            stop = true;
        });
        const Timed t = gasPrice(ctx.get());
        canceller.join();
        EXPECT_EQ(t.status, AA_ERR_CANCELLED);
        EXPECT_EQ(t.message, "cancelled by the host");
        EXPECT_GE(t.took, milliseconds(280));
        EXPECT_LT(t.took, milliseconds(300 + 100 + 1000));
    }
}

TEST(HttpRpcError, TheRecordCarriesTheReplysHttpStatus) {
    struct Case {
        std::string url;
        std::int64_t code;
        std::int32_t status;
        std::string message, data;
    } cases[] = {
        {http("/rpc/refusal?error=AA21%20didn%27t%20pay%20prefund&code=-32500&data=%7B%22reason%22%3A%22AA21%22%7D"),
         -32500, 200, "AA21 didn't pay prefund", R"({"reason":"AA21"})"},
        {http("/jsonrpc-error"), -32601, 500, "Method not found", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto ctx = contextAt(c.url, options(5000, 10000, true));
        testing::internal::CaptureStderr();
        const Timed t = gasPrice(ctx.get());
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(t.status, AA_ERR_RPC);
        EXPECT_EQ(t.message, "vantor_getUserOperationGasPrice failed: JsonRpcError");
        aa_rpc_error e{};
        ASSERT_EQ(aa_get_last_rpc_error(&e), 1);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.http_status, c.status);
        EXPECT_STREQ(e.method, "vantor_getUserOperationGasPrice");
        EXPECT_EQ(std::string(e.message), c.message);
        EXPECT_EQ(std::string(e.data), c.data);
    }
}

// One send of one call through the built-in client and middleware.
aa_status sendOnce(aa_context* ctx, aa_signer* signer, std::uint32_t index = 0) {
    auto account = test::makeAccount(ctx, signer, 1, index);
    aa_call call{};
    std::memset(call.target, 0x77, 20);
    std::uint8_t hash[32];
    return aa_send_userop(account.get(), &call, 1, hash);
}

TEST(HttpReuse, ASendUsesOneConnectionWithReuseAndOnePerCallWithout) {
    const auto key = test::key32(9);
    auto signer = test::makeLocalSigner(key.data());
    struct Case {
        std::string base;
        bool reuse, sponsored;
        int requests, connections;
    } cases[] = {
        {http(""), false, false, 4, 4},
        {http(""), true, false, 4, 1},
        {http(""), true, true, 6, 1},
        {"https://localhost:" + ports().https, false, false, 4, 4},
        {"https://localhost:" + ports().https, true, true, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + (c.reuse ? " reuse" : "") + (c.sponsored ? " sponsored" : ""));
        const std::string k = freshKey("send");
        auto ctx = contextAt(c.base + "/bundler?count=" + k, options(5000, 10000, c.reuse));
        if (c.sponsored) aa_context_set_paymaster_middleware(ctx.get(), aa_paymaster_vantor);
        ASSERT_EQ(sendOnce(ctx.get(), signer.get()), AA_OK) << aa_get_last_error();
        EXPECT_EQ(counts(k), std::make_pair(c.requests, c.connections));
        // A second send on the same context and thread keeps the connection.
        ASSERT_EQ(sendOnce(ctx.get(), signer.get(), 1), AA_OK) << aa_get_last_error();
        EXPECT_EQ(counts(k), std::make_pair(2 * c.requests, c.reuse ? 1 : 2 * c.connections));
    }
}

TEST(HttpReuse, AClosedConnectionIsReplacedAndARequestIsNeverSentTwice) {
    vantor::http::ConnectionPool idlePool, dropPool, againPool;
    vantor::http::Settings settings;
    using vantor::http::Resend;
    auto exchange = [&](const std::string& url, Resend resend = Resend::Never) -> std::string {
        settings.pool = url.find("/close-idle") != std::string::npos ? &idlePool
                        : url.find("again") != std::string::npos   ? &againPool
                                                                   : &dropPool;
        auto r = vantor::http::exchange(vantor::cHeap(), url, "{}", resend, settings);
        if (!r) return std::string("<") + vantor::failureName(r.error()) + ">";
        std::string body(r->body);
        vantor::cHeap().freeText(r->body);
        return body;
    };
    // The server closed the idle connection before the second request: a new
    // connection carries it.
    const std::string idle = freshKey("idle");
    EXPECT_EQ(exchange(http("/close-idle?count=" + idle)), "ok");
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(exchange(http("/close-idle?count=" + idle)), "ok");
    EXPECT_EQ(counts(idle), std::make_pair(2, 2));

    // The server read the second request and closed without a reply: the
    // request may have taken effect, so it is not sent again.
    const std::string drop = freshKey("drop");
    EXPECT_EQ(exchange(http("/drop-second?count=" + drop)), "first");
    EXPECT_EQ(exchange(http("/drop-second?count=" + drop)), "<ReadFailed>");
    EXPECT_EQ(counts(drop), std::make_pair(2, 1));
    // The pool recovers for the next call.
    EXPECT_EQ(exchange(http("/drop-second?count=" + drop)), "first");

    // A request whose repetition does no harm goes out once more, on a new
    // connection, and never a third time.
    const std::string again = freshKey("again");
    EXPECT_EQ(exchange(http("/drop-second?count=" + again)), "first");
    EXPECT_EQ(exchange(http("/drop-second?count=" + again), Resend::IfUnanswered), "first");
    EXPECT_EQ(counts(again), std::make_pair(3, 2));
}

// The nonce a context reads through the built-in client, or the failure's
// message.
std::string nonceAt(aa_context* ctx, aa_signer* signer) {
    auto account = test::makeAccount(ctx, signer);
    std::uint8_t nonce[32];
    if (aa_account_get_nonce(account.get(), nullptr, nonce) != AA_OK) return aa_get_last_error();
    return "0x" + test::toHex(nonce, 32).substr(48);
}

// An idle pooled connection on which the server sent anything (a late or
// unsolicited response, a goodbye before it closes, bytes after a chunked
// body) or which it closed is replaced before a request goes out: nothing
// stray is ever read as a reply.
TEST(HttpReuse, BytesOnAnIdleConnectionAreNeverReadAsAReply) {
    const auto key = test::key32(9);
    auto signer = test::makeLocalSigner(key.data());
    struct Case {
        std::string query;
        int calls;
        milliseconds apart;
        int connections;  // at the server, for all calls
    } cases[] = {
        {"stray=response", 3, milliseconds(400), 3},
        {"stray=goodbye", 3, milliseconds(400), 3},
        {"stray=chunk-tail", 3, milliseconds(400), 3},
        // Closed right after each reply: the close races the next request;
        // one that dies unanswered on the reused connection is sent again.
        {"close=1", 6, milliseconds(0), 6},
        {"", 3, milliseconds(0), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string k = freshKey("nonce");
        auto ctx = contextAt(http("/nonce?count=" + k + "&" + c.query), options(5000, 10000, true));
        for (int i = 1; i <= c.calls; ++i) {
            char expected[24];
            std::snprintf(expected, sizeof expected, "0x%016x", i);
            EXPECT_EQ(nonceAt(ctx.get(), signer.get()), expected) << "call " << i;
            std::this_thread::sleep_for(c.apart);
        }
        const auto [requests, connections] = counts(k);
        // Only a request that died unanswered goes out again.
        const int resent = c.query == "close=1" ? c.calls : 0;
        EXPECT_GE(requests, c.calls);
        EXPECT_LE(requests, c.calls + resent);
        EXPECT_GE(connections, c.connections);
    }
}

// Over reused connections a reply must carry its request's id, unique for
// the context's life: a reply meant for another request fails the call
// instead of becoming its result. On a fresh connection the id is not read.
TEST(HttpReuse, AReplyForAnotherRequestIsNeverAResult) {
    const auto key = test::key32(9);
    auto signer = test::makeLocalSigner(key.data());
    for (const bool reuse : {false, true}) {
        SCOPED_TRACE(reuse);
        auto ctx = contextAt(http("/rpc/ids?id=7&result=%22" + std::string("0x") + std::string(64, '0') + "%22"),
                             options(5000, 10000, reuse));
        EXPECT_EQ(nonceAt(ctx.get(), signer.get()), reuse ? "getNonce failed: JsonRpcIdMismatch" : "0x0000000000000000");
    }

    // Ids go on from one operation to the next over the same connections.
    auto ctx = contextAt(http("/rpc/ids"), options(5000, 10000, true));
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        std::uint8_t nonce[32];
        auto account = test::makeAccount(ctx.get(), signer.get());
        aa_account_get_nonce(account.get(), nullptr, nonce);
        auto last = test::httpPost(vantor::cHeap(), http("/last-request/ids"), "");
        ASSERT_TRUE(last.has_value());
        const std::string body(*last);
        vantor::cHeap().freeText(*last);
        ids.push_back(body.substr(body.rfind("\"id\":")));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"\"id\":1}", "\"id\":2}", "\"id\":3}"}));

    // An unsolicited second response arrives while the next request waits
    // for its reply (the server writes it once that request is in): the
    // refused submission must not read it as its own success.
    auto send = contextAt(http("/bundler?refuse=eth_sendUserOperation&stray=eth_estimateUserOperationGas"),
                          options(5000, 10000, true));
    testing::internal::CaptureStderr();
    EXPECT_EQ(sendOnce(send.get(), signer.get()), AA_ERR_RPC);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(aa_get_last_error(), "eth_sendUserOperation failed: JsonRpcIdMismatch");
}

// Set by a thread that wants its own next operation cancelled; the context's
// hook reads the calling thread's flag.
thread_local bool t_cancelNext = false;
int cancelThisThread(void*) { return t_cancelNext ? 1 : 0; }

// Eight threads share one reusing context and one account: each sends, waits
// for the receipt, and now and then has an operation cancelled, interleaved
// with the others' exchanges on the pooled connections.
TEST(HttpReuse, EightThreadsSendWaitAndCancelThroughOneContext) {
    constexpr std::uint32_t kThreads = 8, kRounds = 3;
    const auto key = test::key32(11);
    auto signer = test::makeLocalSigner(key.data());
    const std::string k = freshKey("threads");
    auto ctx = contextAt(http("/bundler?count=" + k), options(5000, 10000, true, &cancelThisThread));
    auto account = test::makeAccount(ctx.get(), signer.get());
    std::atomic<int> failures{0}, cancelled{0};
    std::vector<std::thread> threads;
    for (std::uint32_t i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            aa_call call{};
            std::memset(call.target, static_cast<int>(i + 1), 20);
            for (std::uint32_t n = 0; n < kRounds; ++n) {
                std::uint8_t hash[32];
                if (aa_send_userop(account.get(), &call, 1, hash) != AA_OK) ++failures;
                std::uint8_t* receipt = nullptr;
                std::size_t len = 0;
                if (aa_wait_for_user_operation_receipt(account.get(), hash, 1000, 10, &receipt, &len) != AA_OK) {
                    ++failures;
                } else {
                    aa_free(receipt);
                }
                if ((i + n) % 3 == 0) {
                    t_cancelNext = true;
                    if (aa_send_userop(account.get(), &call, 1, hash) == AA_ERR_CANCELLED) ++cancelled;
                    t_cancelNext = false;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    int expected_cancels = 0;
    for (std::uint32_t i = 0; i < kThreads; ++i) {
        for (std::uint32_t n = 0; n < kRounds; ++n) expected_cancels += (i + n) % 3 == 0;
    }
    EXPECT_EQ(cancelled.load(), expected_cancels);
    const auto [requests, connections] = counts(k);
    EXPECT_EQ(requests, static_cast<int>(kThreads * kRounds * 5)) << "four per send and one per receipt; none cancelled";
    EXPECT_GE(connections, 1);
    EXPECT_LE(connections, static_cast<int>(kThreads)) << "at most one connection per thread";
}

// Every allocation of a send through the built-in client, with reuse on, may
// fail: each failure is reported as the step's out-of-memory outcome and the
// sanitizer build checks that nothing leaks, pooled connections included.
TEST(HttpReuse, OutOfMemoryAnywhereInASend) {
    const auto key = test::key32(13);
    auto signer = test::makeLocalSigner(key.data());
    auto ctx = contextAt(http("/bundler"), options(5000, 10000, true));
    auto account = test::makeAccount(ctx.get(), signer.get());
    aa_call call{};
    auto failures = test::sweepAllocationFailures([&] {
        std::uint8_t hash[32];
        return aa_send_userop(account.get(), &call, 1, hash);
    });
    for (const test::Reported& o : failures) {
        EXPECT_TRUE(o.status == AA_ERR_OUT_OF_MEMORY || o.message.ends_with("OutOfMemory") ||
                    o.message.starts_with("failed to") || o.status == AA_ERR_JSON_SERIALIZE)
            << o;
    }
    EXPECT_FALSE(failures.empty());
}

}  // namespace
