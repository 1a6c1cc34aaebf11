// Waiting for a receipt: the requests made, which answers mean "not yet",
// which end the wait, how the budget is counted, and the text handed back.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "support/handles.hpp"
#include "support/scripted_transport.hpp"

namespace capi = vantor::capi;
using test::Answer;
using test::Reported;
using test::ScriptedTransport;
using test::Step;

namespace {

constexpr const char* kUrl = "http://127.0.0.1:1/rpc";
constexpr const char* kMethod = "eth_getUserOperationReceipt";

class Receipt : public testing::Test {
protected:
    void SetUp() override {
        t.install(ctx.get());
        for (int i = 0; i < 32; ++i) hash[i] = static_cast<std::uint8_t>(0xf0 + i);
        params = R"(["0x)" + test::toHex(hash, 32) + R"("])";
    }

    // One step per reply, ids counting up from 1, each with the exact params.
    std::vector<Step> steps(const std::vector<std::string>& replies, Answer last = Answer::Body) {
        std::vector<Step> s;
        for (std::size_t i = 0; i < replies.size(); ++i) {
            s.push_back({.method = kMethod, .id = i + 1, .params = params, .reply = replies[i]});
        }
        if (!s.empty()) s.back().answer = last;
        return s;
    }

    aa_status wait(std::uint32_t timeout_ms, std::uint32_t interval_ms) {
        out = reinterpret_cast<std::uint8_t*>(0x1);
        len = 7;
        testing::internal::CaptureStderr();
        const aa_status st = aa_wait_for_user_operation_receipt(account.get(), hash, timeout_ms, interval_ms, &out, &len);
        testing::internal::GetCapturedStderr();
        return st;
    }
    bool outputsUntouched() const { return out == reinterpret_cast<std::uint8_t*>(0x1) && len == 7; }
    // The receipt text, released.
    std::string take() {
        std::string s(reinterpret_cast<const char*>(out), len);
        aa_free(out);
        out = nullptr;
        return s;
    }

    test::Context ctx = test::makeContext(1, kUrl);
    std::array<std::uint8_t, 32> key = test::key32(9);
    test::Signer signer = test::makeLocalSigner(key.data());
    test::Account account = test::makeAccount(ctx.get(), signer.get());
    ScriptedTransport t;
    std::uint8_t hash[32];
    std::string params;
    std::uint8_t* out = nullptr;
    std::size_t len = 0;
};

const std::string kNull = test::resultReply("null");

}  // namespace

TEST_F(Receipt, NotYetAnswersAreRetriedUntilAReceipt) {
    t.script(steps({kNull, test::errorReply("not found"), R"({"jsonrpc":"2.0","id":3,"error":null,"result":null})",
                    test::errorReply(), test::resultReply(R"( { "z" : 1, "a" : [ true , null, "\u00e9\n" ], "logs" : [ ] ,
                    "n": 18446744073709551616, "f": {} } )")}));
    ASSERT_EQ(wait(1000, 1), AA_OK);
    EXPECT_EQ(t.remaining(), 0u);
    for (const auto& r : t.seen) EXPECT_EQ(r.url, kUrl);
    // Compact, keys in the order received.
    EXPECT_EQ(take(), "{\"z\":1,\"a\":[true,null,\"\xc3\xa9\\n\"],\"logs\":[],\"n\":18446744073709551616,\"f\":{}}");
}

TEST_F(Receipt, AnObjectIsAReceiptAndNothingElseIs) {
    t.script(steps({test::resultReply("{}")}));
    ASSERT_EQ(wait(5, 1), AA_OK);
    EXPECT_EQ(take(), "{}");
    // Anything else but null is a malformed reply, never handed back.
    const std::pair<std::string, std::string> cases[] = {
        {"false", "false"},  {"true", "true"},       {"0", "a number"},
        {"-1.5", "a number"}, {R"("")", "a string"}, {R"("x")", "a string"},
        {"[]", "an array"},
    };
    for (const auto& [result, got] : cases) {
        SCOPED_TRACE(result);
        t.script(steps({test::resultReply(result)}));
        EXPECT_EQ(wait(1000, 1), AA_ERR_RECEIPT);
        EXPECT_EQ(aa_get_last_error(), "eth_getUserOperationReceipt failed: expected a receipt object, got " + got);
        EXPECT_TRUE(outputsUntouched());
        EXPECT_EQ(t.remaining(), 0u);
    }
}

// With instant answers the budget is counted in sleeps: ceil(timeout /
// interval) requests, at least one, then one more sleep, cut at the
// deadline, before the time-out. (Intervals of tens of milliseconds, so the
// time the requests take does not count.)
TEST_F(Receipt, TimeOutAfterTheBudget) {
    struct Case {
        std::uint32_t timeout, interval;
        std::size_t requests;
        bool errors;  // every answer a JSON-RPC error instead of null
    };
    const Case cases[] = {
        {100, 40, 3, false},  // elapsed 40, 80, then the deadline
        {100, 40, 3, true},   {80, 40, 2, false}, {20, 100, 1, false}, {100, 100, 1, true},
        {120, 100, 2, false}, {60, 20, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.timeout) + "/" + std::to_string(c.interval));
        t.script(steps(std::vector<std::string>(c.requests, c.errors ? test::errorReply() : kNull)));
        capi::setLastError({"earlier"});
        EXPECT_EQ(wait(c.timeout, c.interval), AA_ERR_RECEIPT_TIMEOUT);
        EXPECT_EQ(aa_get_last_error(), "receipt polling timed out after " + std::to_string(c.timeout) + "ms");
        EXPECT_EQ(t.seen.size(), c.requests);
        EXPECT_EQ(t.remaining(), 0u);
        EXPECT_TRUE(outputsUntouched());
    }
}

// An interval of 0 stands for 2000 ms: with a budget of 2001 ms that is two
// requests (elapsed 2000, then 4000).
TEST_F(Receipt, DefaultIntervalIsTwoSeconds) {
    t.script(steps({kNull, kNull}));
    EXPECT_EQ(wait(2001, 0), AA_ERR_RECEIPT_TIMEOUT);
    EXPECT_STREQ(aa_get_last_error(), "receipt polling timed out after 2001ms");
    EXPECT_EQ(t.seen.size(), 2u);
}

// The wait ends by the clock: within its budget plus at most the time of the
// request under way at the deadline, however slow the answers and however
// long the interval.
TEST_F(Receipt, TheWaitEndsByTheClock) {
    using std::chrono::milliseconds;
    struct Case {
        std::uint32_t timeout, interval;
        milliseconds answer;  // each answer's time
        std::size_t requests;
    } cases[] = {
        {2000, 500, milliseconds(600), 2},  // answers at 0.6 and 1.7 s, then the deadline
        {1000, 6000, milliseconds(0), 1},   // the one sleep is cut at the deadline
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.timeout) + "/" + std::to_string(c.interval));
        std::vector<Step> s = steps(std::vector<std::string>(c.requests, kNull));
        for (Step& step : s) step.delay = c.answer;
        t.script(s);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(wait(c.timeout, c.interval), AA_ERR_RECEIPT_TIMEOUT);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(aa_get_last_error(), "receipt polling timed out after " + std::to_string(c.timeout) + "ms");
        EXPECT_EQ(t.seen.size(), c.requests);
        EXPECT_GE(took, milliseconds(c.timeout));
        EXPECT_LT(took, milliseconds(c.timeout) + c.answer + milliseconds(500));
    }
}

// A signal that interrupts the sleep does not cut it short: the wait goes on
// for the rest of the interval. (The bound only checks that the whole
// interval passed; it cannot fail on a slow machine.)
TEST_F(Receipt, SignalsDoNotShortenTheSleep) {
    struct sigaction action {};
    action.sa_handler = [](int) {};  // no SA_RESTART: the sleep returns EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    t.script(steps({kNull}));
    const pthread_t waiter = pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        for (int i = 0; i < 20 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pthread_kill(waiter, SIGUSR1);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait(300, 300), AA_ERR_RECEIPT_TIMEOUT);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    done = true;
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_EQ(t.seen.size(), 1u);
}

TEST_F(Receipt, OtherFailuresEndTheWaitAtOnce) {
    struct Case {
        std::vector<std::string> replies;
        Answer last;
        std::string name;
    };
    const Case cases[] = {
        {{R"({"jsonrpc":"2.0","id":1})"}, Answer::Body, "MissingResult"},
        {{kNull, R"({"jsonrpc":"2.0","id":2,"error":null})"}, Answer::Body, "MissingResult"},
        {{test::errorReply(), ""}, Answer::TransportFailure, "HttpTransportFailed"},
        {{R"([{"result":{}}])"}, Answer::Body, "InvalidJsonRpcResponse"},
        {{"Service Unavailable"}, Answer::Body, "UnexpectedToken"},
        {{""}, Answer::Body, "UnexpectedEndOfInput"},
        {{"{}"}, Answer::NullBody, "HttpTransportFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.script(steps(c.replies, c.last));
        EXPECT_EQ(wait(1000, 1), AA_ERR_RECEIPT);
        EXPECT_EQ(aa_get_last_error(), "eth_getUserOperationReceipt failed: " + c.name);
        EXPECT_EQ(t.seen.size(), c.replies.size());
        EXPECT_TRUE(outputsUntouched());
    }
}

TEST_F(Receipt, ArgumentChecks) {
    capi::setLastError({"earlier"});
    std::uint8_t* o = nullptr;
    std::size_t n = 0;
    EXPECT_EQ(aa_wait_for_user_operation_receipt(nullptr, nullptr, 1, 1, nullptr, nullptr), AA_ERR_NULL_ACCOUNT);
    EXPECT_EQ(aa_wait_for_user_operation_receipt(account.get(), nullptr, 1, 1, &o, &n), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_wait_for_user_operation_receipt(account.get(), hash, 1, 1, nullptr, &n), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_wait_for_user_operation_receipt(account.get(), hash, 1, 1, &o, nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "earlier");
    EXPECT_TRUE(t.seen.empty());
}

TEST_F(Receipt, OutOfMemory) {
    const std::string receipt = test::resultReply(R"({"userOpHash":"0x01","logs":[{"data":"0x)" + std::string(3000, 'a') +
                                                  R"("}],"success":true})");
    auto failures = test::sweepAllocationFailures([&] {
        t.script(steps({kNull, receipt}));
        const aa_status st = wait(10, 1);
        if (st == AA_OK) {
            EXPECT_EQ(take().size(), receipt.size() - std::string(R"({"jsonrpc":"2.0","id":1,"result":})").size());
        } else {
            EXPECT_TRUE(outputsUntouched());
        }
        return st;
    });
    const std::set<Reported> documented = {
        {AA_ERR_RECEIPT, "failed to create RPC client for receipt polling"},
        {AA_ERR_RECEIPT, "eth_getUserOperationReceipt failed: OutOfMemory"},
        {AA_ERR_JSON_SERIALIZE, "failed to serialize receipt JSON"},
    };
    EXPECT_EQ(failures, documented);
}
