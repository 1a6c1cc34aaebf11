// What a host can learn about and control in a network operation: the
// library's version and status names, the last JSON-RPC error reply, the HTTP
// options record, and cancelling between steps (through a host transport; the
// built-in client's timeouts, cancel and reuse are tested against local
// servers in tests/http).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "handles/context.hpp"
#include "json_rpc/rpc_error.hpp"
#include "support/handles.hpp"
#include "support/scripted_transport.hpp"

using test::Reported;
using test::ScriptedTransport;
using test::Step;

namespace {

// Drives the aa_ C interface and compares status codes, output values and the error state left
// behind. Tests that need JSON-RPC replies install a callback on a context made for a loopback
// URL, so the replies come from the test itself, either from a script or from CancelAfter, whose
// transport and cancel callbacks share one call counter. The last-error text and the rpc-error
// record outlive the call that set them, so the order of calls within a test is part of what it
// checks.
TEST(Version, HeaderLibraryAndProjectAgree) {
    EXPECT_STREQ(aa_version(), AA_VERSION_STRING);
    EXPECT_STREQ(AA_VERSION_STRING, VANTOR_PROJECT_VERSION);
    const std::string text = std::to_string(AA_VERSION_MAJOR) + "." + std::to_string(AA_VERSION_MINOR) + "." +
                             std::to_string(AA_VERSION_PATCH);
    EXPECT_EQ(text, AA_VERSION_STRING);
    // Minor and patch get two decimal digits each, so 1.2.3 gives 10203. Numbers compare in
    // release order only while both stay below 100.
    EXPECT_EQ(AA_VERSION_NUMBER, AA_VERSION_MAJOR * 10000 + AA_VERSION_MINOR * 100 + AA_VERSION_PATCH);
}

TEST(StatusName, EveryStatusByItsMacroAndUnknownOtherwise) {
    // The last six rows are values with no status of their own. 28 is one past
    // AA_ERR_ACCOUNT_CODE, so giving that number to a new status means changing its row here.
    const std::pair<aa_status, const char*> names[] = {
        {AA_OK, "AA_OK"},
        {AA_ERR_NULL_ARGUMENT, "AA_ERR_NULL_ARGUMENT"},
        {AA_ERR_OUT_OF_MEMORY, "AA_ERR_OUT_OF_MEMORY"},
        {AA_ERR_INVALID_PRIVATE_KEY, "AA_ERR_INVALID_PRIVATE_KEY"},
        {AA_ERR_INVALID_VERSION, "AA_ERR_INVALID_VERSION"},
        {AA_ERR_NULL_CONTEXT, "AA_ERR_NULL_CONTEXT"},
        {AA_ERR_NULL_ACCOUNT, "AA_ERR_NULL_ACCOUNT"},
        {AA_ERR_NULL_USEROP, "AA_ERR_NULL_USEROP"},
        {AA_ERR_ADDRESS_DERIVATION, "AA_ERR_ADDRESS_DERIVATION"},
        {AA_ERR_ENCODING, "AA_ERR_ENCODING"},
        {AA_ERR_HASH, "AA_ERR_HASH"},
        {AA_ERR_SIGNING, "AA_ERR_SIGNING"},
        {AA_ERR_RPC, "AA_ERR_RPC"},
        {AA_ERR_GAS_ESTIMATION, "AA_ERR_GAS_ESTIMATION"},
        {AA_ERR_PAYMASTER, "AA_ERR_PAYMASTER"},
        {AA_ERR_INVALID_CALLS, "AA_ERR_INVALID_CALLS"},
        {AA_ERR_JSON_PARSE, "AA_ERR_JSON_PARSE"},
        {AA_ERR_JSON_SERIALIZE, "AA_ERR_JSON_SERIALIZE"},
        {AA_ERR_NO_GAS_MIDDLEWARE, "AA_ERR_NO_GAS_MIDDLEWARE"},
        {AA_ERR_RECEIPT_TIMEOUT, "AA_ERR_RECEIPT_TIMEOUT"},
        {AA_ERR_RECEIPT, "AA_ERR_RECEIPT"},
        {AA_ERR_NULL_SIGNER, "AA_ERR_NULL_SIGNER"},
        {AA_ERR_CANCELLED, "AA_ERR_CANCELLED"},
        {AA_ERR_INVALID_ARGUMENT, "AA_ERR_INVALID_ARGUMENT"},
        {AA_ERR_ACCOUNT_CODE, "AA_ERR_ACCOUNT_CODE"},
        {2, "AA_ERR_UNKNOWN"},
        {17, "AA_ERR_UNKNOWN"},
        {21, "AA_ERR_UNKNOWN"},
        {28, "AA_ERR_UNKNOWN"},
        {-1, "AA_ERR_UNKNOWN"},
        {INT32_MAX, "AA_ERR_UNKNOWN"},
    };
    for (const auto& [status, name] : names) EXPECT_STREQ(aa_status_name(status), name) << status;
    // The loop above goes through the macros and would still pass if these were renumbered; the
    // literals pin the values that hosts compile in.
    EXPECT_EQ(AA_ERR_CANCELLED, 25);
    EXPECT_EQ(AA_ERR_INVALID_ARGUMENT, 26);
    EXPECT_EQ(AA_ERR_ACCOUNT_CODE, 27);
}

// ---------------------------------------------------------------------------
// The rpc-error record

struct RecordedError {
    std::int64_t code;
    std::int32_t http_status;
    // Held as strings of their own, so a result can still be compared after later calls have
    // changed the library's record.
    std::string method, message, data;
};

// Reads the record of the calling thread, so it must run on the thread that made the operation.
// Reading does not use the record up.
std::optional<RecordedError> lastRpcError() {
    aa_rpc_error e{};
    if (aa_get_last_rpc_error(&e) != 1) return std::nullopt;
    return RecordedError{e.code, e.http_status, e.method, e.message, e.data};
}

// Checks structure only, meaning sequence lengths and continuation bytes, which is what a cut in
// the middle of a character would break.
bool validUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes; 0xE2
        // >> 4 is 14, so three; 0xF0 >> 3 is 30, so four. A stray continuation byte such as 0x82
        // matches none of them and gets 0.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The second test catches a text that ends before its last character is complete.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

struct RpcErrorRecord : ::testing::Test {
    // aa_gas_vantor through the scripted transport, answered with `reply`.
    aa_status gasWith(const std::string& reply) {
        // Scripted anew on each call, so one test can run several operations with different
        // replies.
        t.script({{.method = "vantor_getUserOperationGasPrice", .params = "[]", .reply = reply}});
        aa_gas_price out{};
        // Keeps what the operation prints out of the test log. GoogleTest allows one stderr
        // capture at a time, so nothing may return between this line and the matching
        // GetCapturedStderr.
        testing::internal::CaptureStderr();
        const aa_status st = aa_gas_vantor(ctx.get(), &out);
        testing::internal::GetCapturedStderr();
        return st;
    }

    // Nothing has to listen at this address: SetUp installs the scripted transport before each
    // test body runs.
    test::Context ctx = test::makeContext(1, "http://127.0.0.1:1/rpc");
    ScriptedTransport t;
    void SetUp() override { t.install(ctx.get()); }
};

TEST_F(RpcErrorRecord, ABundlerRefusalIsReadBackWithCodeMethodMessageAndData) {
    aa_rpc_error unset{};
    EXPECT_EQ(aa_get_last_rpc_error(nullptr), 0);

    const std::string refusal =
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32500,"message":"AA21 didn't pay prefund \"x\"\n",)"
        R"("data":{"reason":"AA21","aggregator":null}}})";
    ASSERT_EQ(gasWith(refusal), AA_ERR_RPC);
    // The general error text carries only the method and the kind of failure; the server's code,
    // message and data are found in the record alone.
    EXPECT_STREQ(aa_get_last_error(), "vantor_getUserOperationGasPrice failed: JsonRpcError");
    auto e = lastRpcError();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, -32500);
    EXPECT_EQ(e->http_status, 0) << "a transport callback answered";
    EXPECT_EQ(e->method, "vantor_getUserOperationGasPrice");
    EXPECT_EQ(e->message, "AA21 didn't pay prefund \"x\"\n") << "as received, not escaped";
    EXPECT_EQ(e->data, R"({"reason":"AA21","aggregator":null})");

    // The next operation that makes JSON-RPC calls clears it, even when it
    // fails before any request; an offline one does not.
    aa_userop* op = nullptr;
    // A null handle gives an offline call that fails, which shows that even an offline error
    // leaves the record alone.
    EXPECT_EQ(aa_userop_destroy(op), AA_ERR_NULL_USEROP);
    EXPECT_TRUE(lastRpcError());
    EXPECT_EQ(aa_gas_vantor(ctx.get(), nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_FALSE(lastRpcError());
    EXPECT_EQ(aa_get_last_rpc_error(&unset), 0);

    ASSERT_EQ(gasWith(refusal), AA_ERR_RPC);
    ASSERT_EQ(gasWith(test::resultReply(R"({"fast":{"maxFeePerGas":"0x2","maxPriorityFeePerGas":"0x1"}})")), AA_OK);
    EXPECT_FALSE(lastRpcError()) << "a successful operation leaves no record";

    // Each thread has its own record.
    ASSERT_EQ(gasWith(refusal), AA_ERR_RPC);
    std::thread([] { EXPECT_FALSE(lastRpcError()); }).join();
    // The other thread's lookup found nothing and also left this thread's record in place.
    EXPECT_TRUE(lastRpcError());
}

// For an object, the code counts only if it is an integer that fits 64 bits, otherwise it is 0; a
// message that is not a string becomes empty; data is kept as JSON text, so a string keeps its
// quotes. Any other value becomes the message as JSON text, with code 0.
TEST_F(RpcErrorRecord, AnyShapeOfErrorMemberFillsIt) {
    // Ends at 5001 bytes, past the 4096-byte limit. As a message, 1365 characters fill 4095 bytes
    // and the next would not fit. As data, the opening quote takes one byte, so the same 1365
    // characters end exactly at 4096 and the closing quote is lost.
    const std::string long_text = [] {
        std::string s;
        while (s.size() < 5000) s += "\xE2\x82\xAC";  // a three-byte character
        return s;
    }();
    struct Case {
        std::string error;  // the "error" member's JSON
        std::int64_t code;
        std::string message, data;
    } cases[] = {
        {R"({"message":"no code"})", 0, "no code", ""},
        {R"({"code":7,"message":42})", 7, "", ""},
        {R"({"code":-1})", -1, "", ""},
        {R"({"code":1.5,"message":"float code"})", 0, "float code", ""},
        {R"({"code":99999999999999999999,"message":"huge"})", 0, "huge", ""},
        {R"({"code":3,"message":"m","data":"text"})", 3, "m", R"("text")"},
        {R"({"code":3,"message":"m","data":[1,{"a":"\u00e9"}]})", 3, "m", "[1,{\"a\":\"\xC3\xA9\"}]"},
        {R"("just a string")", 0, R"("just a string")", ""},
        {R"([1,2])", 0, "[1,2]", ""},
        {R"(-32000)", 0, "-32000", ""},
        {R"(false)", 0, "false", ""},
        {R"({})", 0, "", ""},
        {R"({"code":1,"message":")" + long_text + R"(","data":")" + long_text + R"("})", 1, long_text.substr(0, 4095),
         "\"" + long_text.substr(0, 4095)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // The row's text is spliced in unescaped, so each must be valid JSON by itself.
        ASSERT_EQ(gasWith(R"({"jsonrpc":"2.0","id":1,"error":)" + c.error + "}"), AA_ERR_RPC);
        auto e = lastRpcError();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code, c.code);
        EXPECT_EQ(e->message, c.message);
        EXPECT_EQ(e->data, c.data);
        EXPECT_LE(e->message.size(), 4096u);
        EXPECT_LE(e->data.size(), 4096u);
        EXPECT_TRUE(validUtf8(e->message) && validUtf8(e->data));
    }
    // "error": null is no error.
    ASSERT_EQ(gasWith(R"({"jsonrpc":"2.0","id":1,"error":null,"result":{"fast":{"maxFeePerGas":"0x2","maxPriorityFeePerGas":"0x1"}}})"),
              AA_OK);
    // The last row of the loop left a record, so this also shows that it was cleared.
    EXPECT_FALSE(lastRpcError());
}

TEST(RpcErrorText, CutsOnACharacterBoundary) {
    using vantor::json_rpc::utf8Prefix;
    EXPECT_EQ(utf8Prefix("abc", 3), "abc");
    EXPECT_EQ(utf8Prefix("abcd", 3), "abc");
    // The limit counts bytes. Two bytes would keep half of the two-byte character, so it is
    // dropped whole.
    EXPECT_EQ(utf8Prefix("a\xC3\xA9", 2), "a");
    // The four-byte character fills bytes 1 to 4. A limit of 4 would cut off its last byte, while
    // 5 just fits it.
    EXPECT_EQ(utf8Prefix("a\xF0\x9F\x98\x80z", 4), "a");
    EXPECT_EQ(utf8Prefix("a\xF0\x9F\x98\x80z", 5), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8Prefix("", 0), "");
}

// ---------------------------------------------------------------------------
// The options record

aa_http_options options(std::uint32_t connect = 0, std::uint32_t request = 0, bool reuse = false,
                        aa_cancel_fn cancel = nullptr, void* user = nullptr) {
    // Called without arguments, this asks for zero timeouts, no reuse and no callback.
    return test::httpOptions(connect, request, reuse, cancel, user);
}

TEST(HttpOptions, ChecksInOrderAndTheRecordsSize) {
    auto ctx = test::makeContext(1, "http://127.0.0.1:1/rpc");
    const aa_http_options o = options(1000, 2000, true);
    // A marker text: the two null-argument refusals below must return their status without
    // replacing it.
    vantor::capi::setLastError({"earlier"});
    // Both arguments are null, so the status shows that the context is checked first.
    EXPECT_EQ(aa_context_set_http_options(nullptr, nullptr), AA_ERR_NULL_CONTEXT);
    EXPECT_EQ(aa_context_set_http_options(ctx.get(), nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "earlier");

    aa_http_options small = o;
    // One byte short of the known record is already refused.
    small.struct_size = sizeof small - 1;
    EXPECT_EQ(aa_context_set_http_options(ctx.get(), &small), AA_ERR_INVALID_ARGUMENT);
    EXPECT_NE(std::string(aa_get_last_error()).find("struct_size"), std::string::npos) << aa_get_last_error();
    EXPECT_EQ(ctx->http.connectTimeoutMs, 0u) << "nothing taken from a refused record";

    // A later release's larger record: the known fields are read, the rest not.
    struct Larger {
        // Must stay the first member, so that a pointer to it is also the start of the larger
        // record that struct_size describes.
        aa_http_options known;
        std::uint64_t future;
    } larger{o, 0xfeed};
    larger.known.struct_size = sizeof larger;
    EXPECT_EQ(aa_context_set_http_options(ctx.get(), &larger.known), AA_OK);
    EXPECT_EQ(ctx->http.connectTimeoutMs, 1000u);
    EXPECT_EQ(ctx->http.requestTimeoutMs, 2000u);
    EXPECT_NE(ctx->http.pool, nullptr);

    // Options are replaced as a whole; reuse off closes the pool.
    const aa_http_options off = options();
    EXPECT_EQ(aa_context_set_http_options(ctx.get(), &off), AA_OK);
    EXPECT_EQ(ctx->http.pool, nullptr);
    EXPECT_EQ(ctx->http.requestTimeoutMs, 0u);
}

TEST(HttpOptions, OutOfMemoryLeavesTheOptionsAsTheyWere) {
    const aa_http_options reuse = options(1000, 0, true);
    auto ctx = test::makeContext(1, "http://127.0.0.1:1/rpc");
    auto failures = test::sweepAllocations([&] {
        const aa_status st = aa_context_set_http_options(ctx.get(), &reuse);
        EXPECT_EQ(ctx->http.pool != nullptr, st == AA_OK);
        // Zero means untouched because no earlier run on this shared context has succeeded; a
        // failure after a success would find 1000 here.
        EXPECT_EQ(ctx->http.connectTimeoutMs, st == AA_OK ? 1000u : 0u);
        return st;
    });
    EXPECT_EQ(failures, (std::vector<Reported>{{AA_ERR_OUT_OF_MEMORY, "out of memory setting HTTP options"}}));
}

// ---------------------------------------------------------------------------
// Cancelling between steps, with a host transport

struct CancelAfter {
    std::atomic<int> calls{0};
    int limit = 0;
    // Requests a cancel once `limit` calls have been answered; a limit of 0 cancels before the
    // first.
    static int cancel(void* u) {
        auto* self = static_cast<CancelAfter*>(u);
        return self->calls.load() >= self->limit ? 1 : 0;
    }
    // Answers every method of an unsponsored send; counts the calls.
    static int transport(void* u, const char*, const uint8_t* body, size_t body_len, uint8_t** out, size_t* out_len) {
        auto* self = static_cast<CancelAfter*>(u);
        ++self->calls;
        const std::string request(reinterpret_cast<const char*>(body), body_len);
        // Searches the raw request body. The quotes in the patterns make the whole method name
        // match, not part of a longer one.
        auto has = [&](const char* m) { return request.find(m) != std::string::npos; };
        const std::string result =
            has("\"eth_call\"")                          ? R"("0x1")"
            : has("\"vantor_getUserOperationGasPrice\"") ? R"({"fast":{"maxFeePerGas":"0x10","maxPriorityFeePerGas":"0x1"}})"
            : has("\"eth_estimateUserOperationGas\"")
                ? R"({"callGasLimit":"0x10","verificationGasLimit":"0x10","preVerificationGas":"0x10"})"
            : has("\"eth_sendUserOperation\"") ? "\"0x" + std::string(64, '1') + "\""
                                                : "null";
        const std::string reply = R"({"jsonrpc":"2.0","id":1,"result":)" + result + "}";
        *out = static_cast<uint8_t*>(std::malloc(reply.size()));
        // The buffer is not freed here: it passes to the caller with its length, and has no
        // terminating zero.
        std::memcpy(*out, reply.data(), reply.size());
        *out_len = reply.size();
        return 0;
    }
};

TEST(Cancel, StopsASendBetweenItsSteps) {
    const auto key = test::key32(5);
    auto signer = test::makeLocalSigner(key.data());
    // A full send makes four requests. With limit 2, two are answered, the callback then returns 1
    // and the third must not go out. With limit 4 it turns to 1 only after the last request, so
    // the send succeeds.
    for (int limit = 0; limit <= 4; ++limit) {
        SCOPED_TRACE(limit);
        CancelAfter c;
        c.limit = limit;
        auto ctx = test::makeContext(1, "http://127.0.0.1:1/rpc");
        aa_context_set_http_transport(ctx.get(), &CancelAfter::transport, &c);
        // Its price request is one of the four counted below.
        aa_context_set_gas_middleware(ctx.get(), aa_gas_vantor);
        const aa_http_options o = options(0, 0, false, &CancelAfter::cancel, &c);
        ASSERT_EQ(aa_context_set_http_options(ctx.get(), &o), AA_OK);
        auto account = test::makeAccount(ctx.get(), signer.get());
        aa_call call{};
        // A marker byte, to show that a cancelled send leaves the caller's hash unwritten.
        std::uint8_t hash[32] = {0x5a};
        const aa_status st = aa_send_userop(account.get(), &call, 1, hash);
        EXPECT_EQ(c.calls.load(), limit) << "no request after the cancel";
        if (limit < 4) {
            EXPECT_EQ(st, AA_ERR_CANCELLED);
            EXPECT_STREQ(aa_get_last_error(), "cancelled by the host");
            EXPECT_EQ(hash[0], 0x5a);
        } else {
            EXPECT_EQ(st, AA_OK) << "nothing is left to cancel after the submission";
        }
    }
}

TEST(Cancel, StopsAReceiptWaitDuringItsSleep) {
    // Atomic because the canceller thread sets it while the waiting thread reads it through the
    // callback.
    std::atomic<bool> stop{false};
    auto ctx = test::makeContext(1, "http://127.0.0.1:1/rpc");
    CancelAfter answers;  // its transport answers the receipt with null
    // Has no effect on this test, since the cancel callback installed below is a different one;
    // only the transport and its counter are used.
    answers.limit = 1000;
    aa_context_set_http_transport(ctx.get(), &CancelAfter::transport, &answers);
    aa_http_options o = options();
    // Only a lambda without captures converts to a C function pointer, so the flag has to travel
    // through cancel_user_data.
    o.cancel = [](void* u) { return static_cast<std::atomic<bool>*>(u)->load() ? 1 : 0; };
    o.cancel_user_data = &stop;
    ASSERT_EQ(aa_context_set_http_options(ctx.get(), &o), AA_OK);
    const auto key = test::key32(5);
    auto signer = test::makeLocalSigner(key.data());
    auto account = test::makeAccount(ctx.get(), signer.get());

    std::thread canceller([&] {
        // Leaves time for the first poll to be answered, so that the cancel falls in the sleep
        // that follows.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    const std::uint8_t hash[32] = {};
    std::uint8_t* out = nullptr;
    std::size_t len = 0;
    const auto start = std::chrono::steady_clock::now();
    const aa_status st = aa_wait_for_user_operation_receipt(account.get(), hash, 60000, 10000, &out, &len);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Joined before the checks: destroying a thread that is still joinable ends the program, and
    // the thread uses `stop` by reference.
    canceller.join();
    EXPECT_EQ(st, AA_ERR_CANCELLED);
    EXPECT_STREQ(aa_get_last_error(), "cancelled by the host");
    EXPECT_EQ(out, nullptr);
    // One poll and no second: the wait ended within its first sleep.
    EXPECT_EQ(answers.calls.load(), 1);
    // Well inside the 10 s poll interval: the sleep is cut into 100 ms steps.
    EXPECT_LT(waited, std::chrono::seconds(3));
}

}  // namespace
