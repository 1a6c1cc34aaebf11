// The JSON-RPC client over a host transport: the request envelope, request
// ids, how replies are read, the warning line for error replies, and that the
// host's response buffer is released on every path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/owned.hpp"
#include "json_rpc/client.hpp"
#include "support/scripted_transport.hpp"
#include "utils/alloc.hpp"

using namespace vantor;
using test::Answer;
using test::ScriptedTransport;

namespace {

constexpr std::string_view kUrl = "http://127.0.0.1:1/rpc";

json_rpc::Client clientOver(ScriptedTransport& t) {
    return json_rpc::Client{cHeap(), kUrl, 1, &ScriptedTransport::call, &t};
}

json::Value parsed(std::string_view text) {
    auto v = json::parse(cHeap(), text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value{};
}

std::string written(const json::Value& v) {
    auto text = json::write(cHeap(), v);
    EXPECT_TRUE(text.has_value());
    if (!text) return {};
    std::string s(*text);
    cHeap().freeText(*text);
    return s;
}

// "ok:" and the result as compact JSON, or "fail:" and the failure name.
std::string outcome(const Result<json::Value>& r) {
    if (!r) return std::string("fail:") + failureName(r.error());
    const std::string s = "ok:" + written(*r);
    json::freeValue(cHeap(), *r);
    return s;
}

}  // namespace

TEST(RpcClient, EnvelopeAndIdsCountUpAcrossFailures) {
    ScriptedTransport t({
        {.method = "vantor_getUserOperationGasPrice", .id = 1, .params = "[]", .answer = Answer::TransportFailure},
        {.method = "eth_call",
         .id = 2,
         .params = R"([{"to":"0xAb","data":"q\"\\\n\u0001é"},"latest",7,null,[true,false]])",
         .reply = test::resultReply(R"("0x1")")},
        {.method = "m", .id = 3, .params = R"({"b":1,"a":2})", .reply = test::resultReply("1")},
    });
    auto client = clientOver(t);

    // The first request of a new client, byte for byte.
    const json::OwnedValue empty(cHeap(), parsed("[]"));
    EXPECT_EQ(outcome(client.call("vantor_getUserOperationGasPrice", empty.get())), "fail:HttpTransportFailed");
    ASSERT_EQ(t.seen.size(), 1u);
    EXPECT_EQ(t.seen[0].body, R"({"jsonrpc":"2.0","method":"vantor_getUserOperationGasPrice","params":[],"id":1})");

    // The failed call used up id 1; params keep key order and are written
    // with the usual escapes, non-ASCII as it is.
    const json::OwnedValue params(cHeap(),
                                  parsed(R"([ {"to":"0xAb", "data":"q\"\\\n\u0001\u00e9"}, "latest", 7, null, [true,false] ])"));
    EXPECT_EQ(outcome(client.call("eth_call", params.get())), R"(ok:"0x1")");
    const json::OwnedValue object(cHeap(), parsed(R"({"b":1,"a":2})"));
    EXPECT_EQ(outcome(client.call("m", object.get())), "ok:1");

    EXPECT_EQ(client.nextId, 4u);
    EXPECT_EQ(t.remaining(), 0u);
    for (const auto& r : t.seen) EXPECT_EQ(r.url, kUrl);
    // The caller's params are untouched (released by their owners above).
    EXPECT_EQ(written(params.get()), R"([{"to":"0xAb","data":"q\"\\\n\u0001é"},"latest",7,null,[true,false]])");
}

TEST(RpcClient, ReadingReplies) {
    struct Case {
        std::string reply;
        std::string expected;
        Answer answer = Answer::Body;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"result":null})", "ok:null"},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"no"},"result":5})", "fail:JsonRpcError"},
        {R"({"jsonrpc":"2.0","id":1,"error":null,"result":5})", "ok:5"},
        {R"({"jsonrpc":"2.0","id":1,"error":"plain text"})", "fail:JsonRpcError"},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000}})", "fail:JsonRpcError"},
        {R"({"jsonrpc":"2.0","id":1,"error":0,"result":1})", "fail:JsonRpcError"},
        {R"([{"jsonrpc":"2.0","id":1,"result":1}])", "fail:InvalidJsonRpcResponse"},
        {R"("result")", "fail:InvalidJsonRpcResponse"},
        {"", "fail:UnexpectedEndOfInput"},
        {"", "fail:UnexpectedEndOfInput", Answer::NullBody},
        {"{}", "fail:HttpTransportFailed", Answer::NullBody},
        {"<html><body>Bad Gateway</body></html>", "fail:UnexpectedToken"},
        {R"({"jsonrpc":"2.0","id":1,"result":1} x)", "fail:TrailingCharacters"},
        {R"({"result":1,"result":2})", "fail:DuplicateField"},
        {R"({"jsonrpc":"2.0","id":1,"result":{"a":1,"b":{"c":1,"c":1}}})", "fail:DuplicateField"},
        {R"({"jsonrpc":"2.0","id":1})", "fail:MissingResult"},
        {R"({"jsonrpc":"2.0","id":1,"error":null})", "fail:MissingResult"},
        {R"({"jsonrpc":"1.0","id":"other","result":true,"extra":[1,2]})", "ok:true"},
        {R"({"jsonrpc":"2.0","id":99,"result":"x"})", R"(ok:"x")"},
        {" \n\t{\"result\" : { \"z\" : [1, {\"y\":null}], \"a\" : \"\" } }\r\n ", R"(ok:{"z":[1,{"y":null}],"a":""})"},
        {R"({"result":18446744073709551616})", "ok:18446744073709551616"},
        {R"({"result":-9223372036854775808})", "ok:-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedTransport t({{.method = "eth_sendUserOperation", .params = "[]", .reply = c.reply, .answer = c.answer}});
        auto client = clientOver(t);
        const json::OwnedValue params(cHeap(), parsed("[]"));
        testing::internal::CaptureStderr();
        const std::string got = outcome(client.call("eth_sendUserOperation", params.get()));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.expected);
        // Only an error object with a string message is logged.
        EXPECT_EQ(err, c.reply.find(R"("message":"no")") != std::string::npos
                           ? "warning: JSON-RPC error (eth_sendUserOperation): no\n"
                           : "");
    }

    // 2^64 is kept as number text with exactly its digits; 5 is an integer.
    ScriptedTransport t({{.method = "m", .params = "[]", .reply = R"({"result":18446744073709551616})"},
                         {.method = "m", .id = 2, .params = "[]", .reply = R"({"error":null,"result":5})"}});
    auto client = clientOver(t);
    const json::OwnedValue params(cHeap(), parsed("[]"));
    auto big = client.call("m", params.get());
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->kind, json::Kind::NumberText);
    EXPECT_EQ(big->str(), "18446744073709551616");
    json::freeValue(cHeap(), *big);
    auto five = client.call("m", params.get());
    ASSERT_TRUE(five.has_value());
    EXPECT_EQ(five->kind, json::Kind::Integer);
    EXPECT_EQ(five->integer, 5);
}

static std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(RpcClient, WarningLineForErrorReplies) {
    struct Case {
        std::string message;  // JSON string body
        std::string line;
    };
    const Case cases[] = {
        {"AA21", "warning: JSON-RPC error (eth_sendUserOperation): AA21\n"},
        {"", "warning: JSON-RPC error (eth_sendUserOperation): \n"},
        // Control characters of the server's text are escaped; other text,
        // UTF-8 included, is written as it is.
        {R"(a\nwarning: forged\r\u001b[31m\t\u007f\u0085\u009f\u00a0é\\\")",
         "warning: JSON-RPC error (eth_sendUserOperation): a\\x0awarning: forged\\x0d\\x1b[31m\\x09\\x7f\\x85\\x9f"
         "\xc2\xa0\xc3\xa9\\\"\n"},
        // The message is cut at 4096 bytes, at a character, with a marker; a
        // long one is neither written a byte at a time nor whole.
        {std::string(9'000'000, 'x'),
         "warning: JSON-RPC error (eth_sendUserOperation): " + std::string(4096, 'x') + " [message cut at 4096 bytes]\n"},
        {repeat("€", 2000),
         "warning: JSON-RPC error (eth_sendUserOperation): " + repeat("€", 1365) + " [message cut at 4096 bytes]\n"},
        {std::string(4095, 'a') + "\\n",
         "warning: JSON-RPC error (eth_sendUserOperation): " + std::string(4095, 'a') + "\\x0a\n"},
        {std::string(4095, 'a') + "\\nb",
         "warning: JSON-RPC error (eth_sendUserOperation): " + std::string(4095, 'a') + "\\x0a [message cut at 4096 bytes]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 80));
        const std::string reply = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":")" + c.message +
                                  R"(","data":{"reason":"x"}}})";
        ScriptedTransport t({{.method = "eth_sendUserOperation", .params = "[]", .reply = reply}});
        auto client = clientOver(t);
        const json::OwnedValue params(cHeap(), parsed("[]"));
        testing::internal::CaptureStderr();
        const std::string got = outcome(client.call("eth_sendUserOperation", params.get()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(got, "fail:JsonRpcError");
    }
}

// Every allocation of a call can fail: the call then fails with OutOfMemory,
// uses up its id, and (the sanitizer build checks) releases everything, the
// host's response buffer included.
TEST(RpcClient, OutOfMemoryAnywhere) {
    const std::string reply = R"({"jsonrpc":"2.0","id":1,"result":{"blockHash":"0x01","logs":[{"a":1},"b",2.5]}})";
    const json::OwnedValue params(cHeap(), parsed(R"([{"k":"v"},"latest"])"));
    for (std::uint64_t k = 1;; ++k) {
        ASSERT_LT(k, 1000u);
        ScriptedTransport t({{.method = "eth_getUserOperationReceipt", .id = 5, .reply = reply}});
        auto client = clientOver(t);
        client.nextId = 5;
        failHeapAllocationsFrom(k);
        auto r = client.call("eth_getUserOperationReceipt", params.get());
        const bool reached = heapAllocationCount() >= k;
        failHeapAllocationsFrom(0);
        EXPECT_EQ(client.nextId, 6u);
        if (!reached) {
            EXPECT_EQ(outcome(r), R"(ok:{"blockHash":"0x01","logs":[{"a":1},"b",2.5]})");
            EXPECT_GT(k, 4u);  // envelope, URL copy, reply copy, parse, result copy
            break;
        }
        EXPECT_EQ(outcome(r), "fail:OutOfMemory") << "k=" << k;
    }
}
