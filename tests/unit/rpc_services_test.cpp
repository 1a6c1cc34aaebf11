// The services behind the JSON-RPC client: the bundler requests (nonce read,
// gas estimation, submission) and the hex quantity rule, the built-in
// paymaster and gas-price middleware, and how every network operation finds
// its endpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/bundler.hpp"
#include "core/deployment.hpp"
#include "core/userop.hpp"
#include "json/owned.hpp"
#include "support/handles.hpp"
#include "support/scripted_transport.hpp"
#include "primitives/quantity.hpp"

using namespace vantor;
using test::Answer;
using test::Reported;
using test::ScriptedTransport;

namespace {

// The URL is compared as text with what the transport recorded. PaymasterFixture and the gas tests
// pass the same text as a literal of their own, so a change here has to be made there too.
constexpr std::string_view kUrl = "http://127.0.0.1:1/rpc";
// Requests carry this text letter for letter, mixed case included. The expected params below
// repeat it in full instead of using the constant, so both have to change together.
constexpr const char* kEntryPoint = "0x0000000071727De22E5E9d8BAf0edAc6f37da032";

// The third value is the client's starting nextId, so the first request goes out with id 1. The
// client keeps a pointer to t, so t must outlive it; the tests declare the transport before the
// client for that reason.
json_rpc::Client clientOver(ScriptedTransport& t) {
    return json_rpc::Client{cHeap(), kUrl, 1, &ScriptedTransport::call, &t};
}

// Takes the lowest four bits, puts their digit in front and shifts them out. 0x1f first gives "f",
// then "1f". The loop body runs before the test, so zero gives "0" and not an empty string. There
// is no 0x prefix.
std::string hex128(U128 v) {
    std::string s;
    do {
        s.insert(s.begin(), "0123456789abcdef"[static_cast<int>(v & 15)]);
        v >>= 4;
    } while (v != 0);
    return s;
}

// 256 bits need at most 64 hex digits, which sets the buffer size. The call returns how many
// digits it wrote, and that count ends the string, since the buffer is not terminated.
std::string hex256(const U256& v) {
    char digits[64];
    return std::string(digits, u256HexDigits(v, digits));
}

}  // namespace

// ---------------------------------------------------------------------------
// Hex quantities and bundler requests

TEST(HexQuantity, ParseHex) {
    // One column holds either kind of outcome, so a row that should fail but succeeds, or the
    // reverse, shows up as a plain text mismatch.
    struct Case {
        std::string text;
        std::string expected;  // hex digits of the value, or the failure name
    };
    // The limit counts digits, not value: 32 zeros after the prefix read as 0, while 33 zeros are
    // an Overflow although the number would fit. The prefix is removed once, so in "0x0x1" the
    // second x is an invalid character. Empty text, with or without the prefix, reads as 0.
    const Case cases[] = {
        {"", "0"},
        {"0x", "0"},
        {"0X", "0"},
        {"0", "0"},
        {"7", "7"},
        {"x", "InvalidCharacter"},  // one character is never stripped
        {"0x0", "0"},
        {"0XaBcDeF", "abcdef"},
        {"00ff", "ff"},
        {"0x" + std::string(32, 'f'), std::string(32, 'f')},
        {"0x" + std::string(32, '0'), "0"},
        {"0x" + std::string(33, '0'), "Overflow"},
        {"0x0x1", "InvalidCharacter"},
        {"-1", "InvalidCharacter"},
        {" 1", "InvalidCharacter"},
        {"0x1 ", "InvalidCharacter"},
        {"0xg", "InvalidCharacter"},
        {"12", "12"},  // hex, never decimal
    };
    for (const Case& c : cases) {
        auto v = parseQuantity128(c.text);
        EXPECT_EQ(v ? hex128(*v) : failureName(v.error()), c.expected) << '"' << c.text << '"';
    }
}

TEST(BundlerNonce, RequestAndResults) {
    // The call data is built from its parts: the 8-digit selector, the sender's 20 bytes padded on
    // the left with 24 zero digits to a 32-byte word, and a second word of 64 zero digits.
    const std::string params = std::string(R"([{"to":"0x0000000071727De22E5E9d8BAf0edAc6f37da032","data":"0x35567e1a)") +
                               std::string(24, '0') + std::string(40, '1') + std::string(64, '0') + R"("},"latest"])";
    // Checks the expected text itself before it is used. The data string must be 138 characters
    // long: 2 for 0x, 8 for the selector, 24 + 40 for the sender's word and 64 for the zero word.
    ASSERT_EQ(params.find("\"},"), std::string(R"([{"to":"0x0000000071727De22E5E9d8BAf0edAc6f37da032","data":")").size() + 138);
    Address sender;
    // Twenty bytes of 0x11 print as the forty '1' digits in the expected params.
    sender.bytes.fill(0x11);

    struct Case {
        std::string reply;
        std::string expected;
    };
    // A nonce has 256 bits, so the limit is 64 digits: a 1 followed by 63 zeros is kept whole, and
    // a 1 followed by 64 zeros is an Overflow. A result that is not a JSON string is an
    // UnexpectedResponse, even a number such as 5 that could be a nonce.
    const Case cases[] = {
        {test::resultReply(R"("0x")"), "0"},
        {test::resultReply(R"("")"), "0"},
        {test::resultReply(R"("0x0")"), "0"},
        {test::resultReply(R"("0X1F")"), "1f"},
        {test::resultReply(R"("0x)" + std::string(63, '0') + "1\""), "1"},
        {test::resultReply(R"("0x1)" + std::string(63, '0') + "\""), "1" + std::string(63, '0')},
        {test::resultReply(R"("0x1)" + std::string(64, '0') + "\""), "Overflow"},
        {test::resultReply(R"("0xz")"), "InvalidCharacter"},
        {test::resultReply("5"), "UnexpectedResponse"},
        {test::resultReply("null"), "UnexpectedResponse"},
        {test::errorReply(), "JsonRpcError"},
        {R"({"jsonrpc":"2.0","id":1})", "MissingResult"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedTransport t({{.method = "eth_call", .params = params, .reply = c.reply}});
        auto client = clientOver(t);
        // The error reply makes the client print a warning. It is captured and dropped here,
        // because the exact line is checked in other tests.
        testing::internal::CaptureStderr();
        auto nonce = core::readNonce(client, sender);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(nonce ? hex256(*nonce) : failureName(nonce.error()), c.expected);
        // The scripted step must have been used up, so the result really came from a request and
        // not from an early failure.
        EXPECT_EQ(t.remaining(), 0u);
    }
}

TEST(BundlerEstimate, ResultsAndFailures) {
    struct Case {
        std::string result;
        std::string expected;  // "c v p pv po" in hex, or the failure name
    };
    // 33 digits with the value 1. It is too long for a 128-bit field, although the number itself
    // is small, so it tells a digit limit from a value limit.
    const std::string d33 = std::string(32, '0') + "1";
    // The rows separate two kinds of field. A bad value in one of the three required limits fails
    // the whole call, while a bad paymaster limit becomes 0 and the call succeeds.
    // preVerificationGas has 256 bits and takes 64 digits; callGasLimit and verificationGasLimit
    // overflow at 33.
    const Case cases[] = {
        {R"({"callGasLimit":"0x1","verificationGasLimit":"0x2","preVerificationGas":"0x3"})", "1 2 3 0 0"},
        {R"({"preVerificationGas":"0X3","verificationGasLimit":"2","callGasLimit":"","paymasterPostOpGasLimit":"0x10",)"
         R"("paymasterVerificationGasLimit":"0xFf","other":[]})",
         "0 2 3 ff 10"},
        // Unreadable paymaster limits count as absent.
        {R"({"callGasLimit":"0x1","verificationGasLimit":"0x2","preVerificationGas":"0x3",)"
         R"("paymasterVerificationGasLimit":5,"paymasterPostOpGasLimit":"0xzz"})",
         "1 2 3 0 0"},
        {R"({"callGasLimit":"0x1","verificationGasLimit":"0x2","preVerificationGas":"0x3",)"
         R"("paymasterVerificationGasLimit":"0x)" + d33 + R"(","paymasterPostOpGasLimit":null})",
         "1 2 3 0 0"},
        {R"({"callGasLimit":"0x)" + std::string(32, 'f') + R"(","verificationGasLimit":"0x2","preVerificationGas":"0x)" +
             std::string(64, 'f') + R"("})",
         std::string(32, 'f') + " 2 " + std::string(64, 'f') + " 0 0"},
        // Presence of all three before their types.
        {R"({"callGasLimit":7,"preVerificationGas":"0x3"})", "MissingField"},
        {R"({"callGasLimit":"0x1","verificationGasLimit":"0x2"})", "MissingField"},
        {R"({"callGasLimit":7,"verificationGasLimit":"0x2","preVerificationGas":"0x3"})", "UnexpectedResponse"},
        {R"({"callGasLimit":"0x1","verificationGasLimit":"0x2","preVerificationGas":null})", "UnexpectedResponse"},
        {R"({"callGasLimit":"0x)" + d33 + R"(","verificationGasLimit":"0x2","preVerificationGas":"0x3"})", "Overflow"},
        {R"({"callGasLimit":"0x1","verificationGasLimit":"0x2","preVerificationGas":"0x1)" + std::string(64, '0') +
             R"("})",
         "Overflow"},
        // The three are read in order; the first failure counts.
        {R"({"callGasLimit":"0xg","verificationGasLimit":"0x)" + d33 + R"(","preVerificationGas":"0x3"})",
         "InvalidCharacter"},
        {R"({"callGasLimit":"0x1","verificationGasLimit":"0x)" + d33 + R"(","preVerificationGas":"0xg"})", "Overflow"},
        {R"(["0x1","0x2","0x3"])", "UnexpectedResponse"},
        {"null", "UnexpectedResponse"},
    };
    // The operation is handed over as JSON text and must appear in the params as an object, not as
    // a quoted string, with its keys in the same order.
    const std::string user_op = R"({"sender":"0x01","nonce":"0x0","a":[1]})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        ScriptedTransport t({{.method = "eth_estimateUserOperationGas",
                              .params = R"([{"sender":"0x01","nonce":"0x0","a":[1]},"0x0000000071727De22E5E9d8BAf0edAc6f37da032"])",
                              .reply = test::resultReply(c.result)}});
        auto client = clientOver(t);
        auto e = core::estimateUserOperationGas(client, user_op);
        // Joins the five numbers in the order of the expected column, with the paymaster
        // verification limit before the post-op limit. For example, limits of 0, 2, 3, 0xff and
        // 0x10 give "0 2 3 ff 10".
        EXPECT_EQ(e ? hex128(e->callGasLimit) + " " + hex128(e->verificationGasLimit) + " " +
                          hex256(e->preVerificationGas) + " " + hex128(e->paymasterVerificationGasLimit) + " " +
                          hex128(e->paymasterPostOpGasLimit)
                    : failureName(e.error()),
                  c.expected);
    }
    ScriptedTransport t({{.method = "eth_estimateUserOperationGas", .reply = test::errorReply("AA23 reverted")}});
    auto client = clientOver(t);
    // Unlike in the nonce test, the captured text is compared, so this pins the method name and
    // the server's message in the warning line.
    testing::internal::CaptureStderr();
    auto e = core::estimateUserOperationGas(client, user_op);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: JSON-RPC error (eth_estimateUserOperationGas): AA23 reverted\n");
    EXPECT_EQ(e.error(), Failure::JsonRpcError);
}

TEST(BundlerSend, Results) {
    struct Case {
        std::string result;
        std::string expected;
    };
    // The result only has to be a JSON string. Its content is passed on as it is, so an empty
    // string is a success too, while an object that holds the hash in a field is refused.
    const Case cases[] = {
        {R"("0xabc")", "0xabc"},
        {R"("")", ""},
        {R"("not even hex")", "not even hex"},  // unchecked
        {R"({"userOpHash":"0x1"})", "UnexpectedResponse"},
        {"null", "UnexpectedResponse"},
        {"12", "UnexpectedResponse"},
    };
    const std::string user_op = R"({"z":"1","b":"2"})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        ScriptedTransport t({{.method = "eth_sendUserOperation",
                              .id = 3,
                              .params = R"([{"z":"1","b":"2"},"0x0000000071727De22E5E9d8BAf0edAc6f37da032"])",
                              .reply = test::resultReply(c.result)}});
        auto client = clientOver(t);
        // Moves the counter before the call, so the id 3 in the scripted step shows that the
        // request takes its id from the client and does not start again at 1.
        client.nextId = 3;
        auto sent = core::sendUserOperation(client, cHeap(), user_op);
        EXPECT_EQ(sent ? std::string(*sent) : failureName(sent.error()), c.expected);
        // The returned text was allocated from the heap passed to the call and belongs to the
        // caller. It is copied into a std::string for the comparison above before it is released
        // here.
        if (sent) cHeap().freeText(*sent);
    }
}

// ---------------------------------------------------------------------------
// The built-in paymaster middleware

namespace {

// Joins one context to one scripted transport. Members are built in the order they are declared,
// so both exist when the constructor body installs the transport. The context's chain is 1 while
// run() passes 137 by default, so a request that took its chain from the context would not match
// the expected params.
struct PaymasterFixture {
    test::Context ctx = test::makeContext(1, "http://127.0.0.1:1/rpc");
    ScriptedTransport t;
    PaymasterFixture() { t.install(ctx.get()); }

    // Calls the middleware with `out` pre-filled with a pattern.
    aa_status run(std::string_view user_op, std::int32_t is_final, aa_paymaster_result& out,
                  std::uint64_t chain = 137, const char* entry_point = kEntryPoint) {
        // Fills the whole struct, padding included, so that untouched() can compare raw bytes
        // afterwards. Without this step a failed call could not be told from one that wrote zeros.
        std::memset(&out, 0x5a, sizeof out);
        return aa_paymaster_vantor(ctx.get(), reinterpret_cast<const std::uint8_t*>(user_op.data()), user_op.size(),
                                   entry_point, chain, is_final, &out);
    }
};

// Upper-case digits on purpose differ from kPaymasterBytes below. The results are compared after
// decoding to bytes, so the case of the server's text must not matter.
const std::string kPaymaster = "0x" + std::string(40, 'A');
const std::string kPaymasterBytes = std::string(40, 'a');

// Compares the struct byte by byte with the pattern run() put there, so a partly filled result
// counts as touched. This holds only if the same struct went through run() just before.
bool untouched(const aa_paymaster_result& out) {
    aa_paymaster_result pattern;
    std::memset(&pattern, 0x5a, sizeof pattern);
    return std::memcmp(&out, &pattern, sizeof out) == 0;
}

}  // namespace

TEST(PaymasterMiddleware, RequestForwardsTheOperationAsParsed) {
    struct Case {
        std::int32_t is_final;
        std::uint64_t chain;
        const char* entry_point;
        std::string user_op;
        std::string params;
    };
    // Zero selects the stub request, and any other value here, 1, 2 or -1, selects the final one.
    // The chain is written as hex without leading zeros: 137 is 8 * 16 + 9, so "0x89", and 0 is
    // "0x0". The operation may be any JSON value; it loses its white space but keeps its key
    // order. The entry point is sent as given, even when empty.
    const Case cases[] = {
        {0, 137, kEntryPoint, R"( { "z" : "0x1", "a" : [ true , null ], "m": {"y":1,"b":2.5} } )",
         R"([{"z":"0x1","a":[true,null],"m":{"y":1,"b":2.5}},"0x0000000071727De22E5E9d8BAf0edAc6f37da032","0x89"])"},
        {1, 10, "0xentry", "42", R"([42,"0xentry","0xa"])"},
        {2, 0, kEntryPoint, "\"text\"", R"(["text","0x0000000071727De22E5E9d8BAf0edAc6f37da032","0x0"])"},
        {-1, UINT64_MAX, "", "[]", R"([[],"","0xffffffffffffffff"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        PaymasterFixture f;
        f.t.script({{.method = c.is_final == 0 ? "pm_getPaymasterStubData" : "pm_getPaymasterData",
                     .params = c.params,
                     .reply = test::resultReply(R"({"paymaster":")" + kPaymaster + R"(","paymasterData":"0x01"})")}});
        aa_paymaster_result out;
        // Must stop the test on failure: out would still hold the fill pattern, and the lines
        // below would read through its data pointer and free it.
        ASSERT_EQ(f.run(c.user_op, c.is_final, out, c.chain, c.entry_point), AA_OK);
        EXPECT_EQ(f.t.remaining(), 0u);
        EXPECT_EQ(f.t.seen[0].url, kUrl);
        ASSERT_EQ(out.paymaster_data_len, 1u);
        EXPECT_EQ(out.paymaster_data[0], 1);
        // The data buffer belongs to the caller after a success and is released with aa_free, not
        // with the C++ heap.
        aa_free(out.paymaster_data);
    }
}

TEST(PaymasterMiddleware, Results) {
    // The defaults describe a success with no data, a post-op limit of 0 and the usual paymaster,
    // so most rows state only what differs.
    struct Case {
        std::int32_t is_final;
        std::string result;
        aa_status status;
        std::string message;  // "" for success
        std::string data = "";
        std::uint64_t post_op = 0;
        std::string paymaster = kPaymasterBytes;
    };
    const std::string pm = R"("paymaster":")" + kPaymaster + R"(")";
    // An odd number of digits is decoded as if a zero stood in front: "abc" gives the bytes 0a bc,
    // and 39 digits give 20 bytes. The post-op limit keeps its low 64 bits, so
    // 0x10000000000000005, which is 2^64 + 5, gives 5; a limit that can't be read gives 0 without
    // failing the call. A paymaster of 2048 digits still reaches the length check, while one of
    // 2050 ends as OutOfMemory.
    const Case cases[] = {
        // Empty data: no buffer, post-op 0.
        {0, "{" + pm + R"(,"paymasterData":"0x"})", AA_OK, ""},
        {0, "{" + pm + R"(,"paymasterData":"0xDEADbeef","paymasterPostOpGasLimit":"0x10","x":1})", AA_OK, "", "deadbeef",
         16},
        {0, "{" + pm + R"(,"paymasterData":"abc","paymasterPostOpGasLimit":16})", AA_OK, "", "0abc"},
        {0, "{" + pm + R"(,"paymasterData":"0x","paymasterPostOpGasLimit":"0xzz"})", AA_OK, ""},
        {0, "{" + pm + R"(,"paymasterData":"0x","paymasterPostOpGasLimit":"0x10000000000000005"})", AA_OK, "", "", 5},
        {0, "{" + pm + R"(,"paymasterData":"0x","paymasterPostOpGasLimit":"0x)" + std::string(33, '0') + R"("})", AA_OK,
         ""},
        // The final phase never reads the post-op limit; neither phase reads
        // the verification limit.
        {1, "{" + pm + R"(,"paymasterData":"0x02","paymasterPostOpGasLimit":"0x10","paymasterVerificationGasLimit":"0x7"})",
         AA_OK, "", "02"},
        // 39 digits decode to 20 bytes.
        {0, R"({"paymaster":"0x)" + std::string(39, 'f') + R"(","paymasterData":"0x"})", AA_OK, "", "", 0,
         "0" + std::string(39, 'f')},
        {0, R"({"paymaster":"0x)" + std::string(38, 'a') + R"(","paymasterData":"0x"})", AA_ERR_PAYMASTER,
         "pm_getPaymasterStubData failed: InvalidAddressLength"},
        {0, R"({"paymaster":"0x)" + std::string(41, 'a') + R"(","paymasterData":"0x"})", AA_ERR_PAYMASTER,
         "pm_getPaymasterStubData failed: InvalidAddressLength"},
        {1, R"({"paymaster":"0x)" + std::string(2048, 'a') + R"(","paymasterData":"0x"})", AA_ERR_PAYMASTER,
         "pm_getPaymasterData failed: InvalidAddressLength"},
        {1, R"({"paymaster":"0x)" + std::string(2050, 'a') + R"(","paymasterData":"0x"})", AA_ERR_PAYMASTER,
         "pm_getPaymasterData failed: OutOfMemory"},
        {0, R"({"paymaster":"0x)" + std::string(39, 'a') + R"(g","paymasterData":"0x"})", AA_ERR_PAYMASTER,
         "pm_getPaymasterStubData failed: InvalidHexCharacter"},
        // The paymaster is read completely before the data.
        {0, R"({"paymasterData":"0x"})", AA_ERR_PAYMASTER, "pm_getPaymasterStubData failed: MissingField"},
        {0, R"({"paymaster":"0x11"})", AA_ERR_PAYMASTER, "pm_getPaymasterStubData failed: InvalidAddressLength"},
        {1, R"({"paymaster":20,"paymasterData":"0x"})", AA_ERR_PAYMASTER, "pm_getPaymasterData failed: UnexpectedResponse"},
        {1, "{" + pm + "}", AA_ERR_PAYMASTER, "pm_getPaymasterData failed: MissingField"},
        {0, "{" + pm + R"(,"paymasterData":null})", AA_ERR_PAYMASTER, "pm_getPaymasterStubData failed: UnexpectedResponse"},
        {0, "{" + pm + R"(,"paymasterData":"0x0g"})", AA_ERR_PAYMASTER,
         "pm_getPaymasterStubData failed: InvalidHexCharacter"},
        {0, R"("0x1234")", AA_ERR_PAYMASTER, "pm_getPaymasterStubData failed: UnexpectedResponse"},
        {1, "null", AA_ERR_PAYMASTER, "pm_getPaymasterData failed: UnexpectedResponse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.substr(0, 200));
        PaymasterFixture f;
        f.t.script({{.method = c.is_final == 0 ? "pm_getPaymasterStubData" : "pm_getPaymasterData",
                     .reply = test::resultReply(c.result)}});
        aa_paymaster_result out;
        // A known earlier message shows whether the call writes the last error: a success must
        // leave it alone, and a failure must replace it.
        vantor::capi::setLastError({"earlier"});
        ASSERT_EQ(f.run("{}", c.is_final, out), c.status);
        if (c.status != AA_OK) {
            EXPECT_EQ(aa_get_last_error(), c.message);
            // A failure found late, such as bad data after a good paymaster, must not leave the
            // first fields filled in.
            EXPECT_TRUE(untouched(out));
            continue;
        }
        EXPECT_STREQ(aa_get_last_error(), "earlier");
        EXPECT_EQ(test::toHex(out.paymaster, 20), c.paymaster);
        EXPECT_EQ(out.paymaster_verification_gas_limit, 0u);
        EXPECT_EQ(out.paymaster_post_op_gas_limit, c.post_op);
        EXPECT_EQ(out.paymaster_data_len, c.data.size() / 2);
        // For empty data the pointer is null, so there is nothing to release. Otherwise two digits
        // of the expected text stand for one byte, which is why the length above is halved.
        if (c.data.empty()) {
            EXPECT_EQ(out.paymaster_data, nullptr);
        } else {
            EXPECT_EQ(test::toHex(out.paymaster_data, out.paymaster_data_len), c.data);
            aa_free(out.paymaster_data);
        }
    }
}

TEST(PaymasterMiddleware, FailuresBeforeAndOfTheRequest) {
    PaymasterFixture f;
    aa_paymaster_result out;
    const std::uint8_t json[] = "{}";
    vantor::capi::setLastError({"earlier"});
    // The context is checked first, so this call reports the null context although its other
    // pointers are null too. The result pointer comes before the JSON: with both null the status
    // is AA_ERR_NULL_ARGUMENT, and with only the JSON null it is AA_ERR_PAYMASTER.
    EXPECT_EQ(aa_paymaster_vantor(nullptr, nullptr, 0, kEntryPoint, 1, 0, nullptr), AA_ERR_NULL_CONTEXT);
    EXPECT_EQ(aa_paymaster_vantor(f.ctx.get(), nullptr, 0, kEntryPoint, 1, 0, nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_paymaster_vantor(f.ctx.get(), nullptr, 0, kEntryPoint, 1, 0, &out), AA_ERR_PAYMASTER);
    EXPECT_EQ(aa_paymaster_vantor(f.ctx.get(), json, 2, kEntryPoint, 1, 0, nullptr), AA_ERR_NULL_ARGUMENT);
    // None of the four calls above sets a message; a caller learns of these failures from the
    // status alone.
    EXPECT_STREQ(aa_get_last_error(), "earlier");

    // Only the given length is read; invalid JSON sends nothing.
    for (std::string_view bad : {"", "{", "{}}", "{\"a\":1,\"a\":2}", "0x12"}) {
        SCOPED_TRACE(bad);
        // The empty text has a valid pointer and a length of 0. It gets the same status as the
        // null pointer above, but with a message, because it fails in the parser.
        EXPECT_EQ(f.run(bad, 0, out), AA_ERR_PAYMASTER);
        EXPECT_STREQ(aa_get_last_error(), "failed to parse UserOp JSON in paymaster middleware");
        EXPECT_TRUE(untouched(out));
    }
    // No step was scripted so far, and the record covers all five inputs at once.
    EXPECT_TRUE(f.t.seen.empty());

    struct Case {
        test::Step step;
        std::int32_t is_final;
        std::string message;
    };
    // These failures come from the client and not from the result's fields. The message is the
    // method name followed by the client's failure name, so it also shows which phase was asked
    // for.
    const Case cases[] = {
        {{.method = "pm_getPaymasterStubData", .reply = test::errorReply()}, 0,
         "pm_getPaymasterStubData failed: JsonRpcError"},
        {{.method = "pm_getPaymasterData", .answer = Answer::TransportFailure}, 1,
         "pm_getPaymasterData failed: HttpTransportFailed"},
        {{.method = "pm_getPaymasterData", .reply = R"({"id":1})"}, 1, "pm_getPaymasterData failed: MissingResult"},
        {{.method = "pm_getPaymasterStubData", .reply = "[]"}, 0,
         "pm_getPaymasterStubData failed: InvalidJsonRpcResponse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The fixture is shared by the rows, so the step is set anew each time, and run() refills
        // out with the pattern before the call.
        f.t.script({c.step});
        testing::internal::CaptureStderr();
        EXPECT_EQ(f.run("{}", c.is_final, out), AA_ERR_PAYMASTER);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(aa_get_last_error(), c.message);
        EXPECT_TRUE(untouched(out));
        EXPECT_EQ(f.t.remaining(), 0u);
    }
}

TEST(PaymasterMiddleware, OutOfMemory) {
    PaymasterFixture f;
    const std::string reply = test::resultReply(R"({"paymaster":")" + kPaymaster +
                                                R"(","paymasterData":"0x0102030405","paymasterPostOpGasLimit":"0x9"})");
    // The long callData makes an operation of more than 3000 bytes, which has to be parsed and
    // then written again into the request.
    const std::string user_op = R"({"sender":"0x01","callData":"0x)" + std::string(3000, 'a') + R"("})";
    for (std::int32_t is_final : {0, 1}) {
        const std::string method = is_final ? "pm_getPaymasterData" : "pm_getPaymasterStubData";
        auto failures = test::sweepAllocationFailures([&] {
            // The script is set inside the sweep because a run that gets as far as the request
            // uses up its step, and the next run needs a new one.
            f.t.script({{.method = method, .reply = reply}});
            aa_paymaster_result out;
            const aa_status st = f.run(user_op, is_final, out);
            if (st == AA_OK) {
                EXPECT_EQ(out.paymaster_data_len, 5u);
                // Both phases get the same reply with a post-op limit of 9. The final phase must
                // still report 0, because it does not read that field.
                EXPECT_EQ(out.paymaster_post_op_gas_limit, is_final ? 0u : 9u);
                aa_free(out.paymaster_data);
            } else {
                EXPECT_TRUE(untouched(out));
            }
            return st;
        });
        // The entry with "earlier" is the failure that returns AA_ERR_OUT_OF_MEMORY and leaves the
        // last error as it was. The others replace it with their own message.
        const std::set<test::Reported> documented = {
            {AA_ERR_PAYMASTER, "failed to create RPC client for paymaster"},
            {AA_ERR_PAYMASTER, "failed to parse UserOp JSON in paymaster middleware"},
            {AA_ERR_PAYMASTER, method + " failed: OutOfMemory"},
            {AA_ERR_OUT_OF_MEMORY, "earlier"},
        };
        // The sets must be equal, so this fails both for a new, unlisted failure and for a listed
        // one that no longer occurs. A change in where the middleware allocates may need a change
        // of the list.
        EXPECT_EQ(failures, documented);
    }
}

// ---------------------------------------------------------------------------
// The built-in gas-price middleware

TEST(GasMiddleware, RequestAndResults) {
    struct Case {
        std::string result;
        std::string message;  // "" for success
        std::uint64_t max_fee = 0;
        std::uint64_t priority = 0;
    };
    const std::string d33 = "0x" + std::string(32, '0') + "1";
    const std::string prefix = "vantor_getUserOperationGasPrice: ";
    // A price keeps its low 64 bits: 2^64 + 5 gives 5, and 32 f digits give UINT64_MAX. Empty text
    // and "0x" are valid and give 0. A price that is absent, of the wrong type, too long or not
    // hex is reported as missing in each case, so the message does not tell these apart. Prices in
    // "slow" or "standard" never stand in for "fast".
    const Case cases[] = {
        {R"({"fast":{"maxFeePerGas":"0x10","maxPriorityFeePerGas":"0X2"}})", "", 16, 2},
        {R"({"slow":{},"fast":{"maxPriorityFeePerGas":"","maxFeePerGas":"0x","x":1}})", "", 0, 0},
        {R"({"fast":{"maxFeePerGas":"0x10000000000000005","maxPriorityFeePerGas":"0x)" + std::string(32, 'f') + R"("}})",
         "", 5, UINT64_MAX},
        {R"({"fast":{"maxFeePerGas":16,"maxPriorityFeePerGas":"0x2"}})", prefix + "missing maxFeePerGas"},
        {R"({"fast":{"maxFeePerGas":")" + d33 + R"(","maxPriorityFeePerGas":"0x2"}})", prefix + "missing maxFeePerGas"},
        {R"({"fast":{"maxPriorityFeePerGas":"0x2"}})", prefix + "missing maxFeePerGas"},
        {R"({"fast":{"maxFeePerGas":"0x1","maxPriorityFeePerGas":"0xg"}})", prefix + "missing maxPriorityFeePerGas"},
        {R"({"fast":{"maxFeePerGas":"0x1","maxPriorityFeePerGas":null}})", prefix + "missing maxPriorityFeePerGas"},
        {R"({"fast":{"maxFeePerGas":"0x1"}})", prefix + "missing maxPriorityFeePerGas"},
        {R"({"slow":{"maxFeePerGas":"0x1","maxPriorityFeePerGas":"0x1"},)"
         R"("standard":{"maxFeePerGas":"0x1","maxPriorityFeePerGas":"0x1"}})",
         prefix + "missing 'fast' field"},
        {R"({"fast":"0x1"})", prefix + "'fast' is not an object"},
        {R"({"fast":null})", prefix + "'fast' is not an object"},
        {R"([{"fast":{}}])", prefix + "unexpected response"},
        {"null", prefix + "unexpected response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        auto ctx = test::makeContext(5, "http://127.0.0.1:1/rpc");
        ScriptedTransport t({{.method = "vantor_getUserOperationGasPrice", .params = "[]", .reply = test::resultReply(c.result)}});
        t.install(ctx.get());
        // Two different marker values, so that a failed call that writes or swaps either field is
        // noticed. No successful row expects 111 or 222.
        aa_gas_price out{111, 222};
        vantor::capi::setLastError({"earlier"});
        const aa_status st = aa_gas_vantor(ctx.get(), &out);
        // Compares the whole body, so the id and the empty params are pinned for the successful
        // and the failing rows alike. The context's chain of 5 must not appear in it.
        EXPECT_EQ(t.seen.at(0).body, R"({"jsonrpc":"2.0","method":"vantor_getUserOperationGasPrice","params":[],"id":1})");
        if (c.message.empty()) {
            EXPECT_EQ(st, AA_OK);
            EXPECT_STREQ(aa_get_last_error(), "earlier");
            EXPECT_EQ(out.max_fee_per_gas, c.max_fee);
            EXPECT_EQ(out.max_priority_fee_per_gas, c.priority);
        } else {
            EXPECT_EQ(st, AA_ERR_RPC);
            EXPECT_EQ(aa_get_last_error(), c.message);
            EXPECT_EQ(out.max_fee_per_gas, 111u);
            EXPECT_EQ(out.max_priority_fee_per_gas, 222u);
        }
    }
}

TEST(GasMiddleware, Failures) {
    auto ctx = test::makeContext(5, "http://127.0.0.1:1/rpc");
    ScriptedTransport t;
    t.install(ctx.get());
    aa_gas_price out{111, 222};
    vantor::capi::setLastError({"earlier"});
    // With both pointers null the context decides the status. These two checks set no message and
    // send nothing, as the lines below confirm.
    EXPECT_EQ(aa_gas_vantor(nullptr, nullptr), AA_ERR_NULL_CONTEXT);
    EXPECT_EQ(aa_gas_vantor(ctx.get(), nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "earlier");
    EXPECT_TRUE(t.seen.empty());

    // Here the client fails before there is a result to read. The message has the form "method
    // failed: name", unlike the "method: reason" form used when the result itself has the wrong
    // shape.
    const std::pair<test::Step, std::string> cases[] = {
        {{.method = "vantor_getUserOperationGasPrice", .reply = test::errorReply()}, "JsonRpcError"},
        {{.method = "vantor_getUserOperationGasPrice", .answer = Answer::TransportFailure}, "HttpTransportFailed"},
        {{.method = "vantor_getUserOperationGasPrice", .reply = R"({"result":1,"result":1})"}, "DuplicateField"},
        {{.method = "vantor_getUserOperationGasPrice", .reply = R"({})"}, "MissingResult"},
    };
    for (const auto& [step, name] : cases) {
        t.script({step});
        testing::internal::CaptureStderr();
        EXPECT_EQ(aa_gas_vantor(ctx.get(), &out), AA_ERR_RPC);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(aa_get_last_error(), "vantor_getUserOperationGasPrice failed: " + name);
        EXPECT_EQ(out.max_fee_per_gas, 111u);
    }

    // Hosted endpoint: every allocation failure is one of the documented ones.
    aa_context* raw = nullptr;
    // An empty RPC URL selects the hosted endpoint, whose URL has to be put together first. That
    // adds an allocation which a context with an explicit URL does not have, and with it the
    // "failed to build RPC URL" message.
    ASSERT_EQ(aa_context_create("project", "", "", 1, &raw), AA_OK);
    test::Context hosted(raw);
    t.install(hosted.get());
    const std::string reply = test::resultReply(R"({"fast":{"maxFeePerGas":"0x3","maxPriorityFeePerGas":"0x1"}})");
    auto failures = test::sweepAllocationFailures([&] {
        t.script({{.method = "vantor_getUserOperationGasPrice", .params = "[]", .reply = reply}});
        aa_gas_price o{111, 222};
        const aa_status st = aa_gas_vantor(hosted.get(), &o);
        // Either the price was written or the marker is still there; a failed allocation must not
        // leave another value behind.
        EXPECT_EQ(o.max_fee_per_gas, st == AA_OK ? 3u : 111u);
        return st;
    });
    const std::set<test::Reported> documented = {
        {AA_ERR_RPC, "failed to build RPC URL for gas price"},
        {AA_ERR_RPC, "failed to create RPC client for gas price"},
        {AA_ERR_RPC, "vantor_getUserOperationGasPrice failed: OutOfMemory"},
    };
    // Weaker than the equality in the paymaster sweep: failures outside the list are refused, but
    // the client-creation message need not occur. The two lines below name those that must.
    // std::includes needs sorted ranges, which the sets provide.
    EXPECT_TRUE(std::includes(documented.begin(), documented.end(), failures.begin(), failures.end()));
    EXPECT_TRUE(failures.count({AA_ERR_RPC, "failed to build RPC URL for gas price"}));
    EXPECT_TRUE(failures.count({AA_ERR_RPC, "vantor_getUserOperationGasPrice failed: OutOfMemory"}));
}

// ---------------------------------------------------------------------------
// Endpoint selection, for each network operation

namespace {

// A row of the table that both endpoint tests run through. A new network operation added to
// networkOperations() gets the same checks of its URL, messages and allocation failures.
struct NetworkOperation {
    std::string name;
    std::string method;  // its first request
    aa_status status;    // of every endpoint failure
    // Expected when the hosted URL can't be built, either for lack of memory or because of the
    // project id.
    std::string buildMessage;
    // Expected when the client can't be created. With an explicit URL no URL is built, so this is
    // the message that must turn up there.
    std::string copyMessage;
    std::string transportMessage;
    std::vector<std::string> otherMessages;  // allocation failures before the first request
    // Takes both handles so that one signature fits operations on a context and on an account. The
    // account must have been made from the same context, or the request would go to another
    // endpoint.
    std::function<aa_status(aa_context*, aa_account*)> run;
};

std::vector<NetworkOperation> networkOperations() {
    return {
        {"gas", "vantor_getUserOperationGasPrice", AA_ERR_RPC, "failed to build RPC URL for gas price",
         "failed to create RPC client for gas price", "vantor_getUserOperationGasPrice failed: HttpTransportFailed",
         {"vantor_getUserOperationGasPrice failed: OutOfMemory"},
         [](aa_context* c, aa_account*) {
             aa_gas_price out{};
             return aa_gas_vantor(c, &out);
         }},
        {"paymaster", "pm_getPaymasterStubData", AA_ERR_PAYMASTER, "failed to build RPC URL for paymaster",
         "failed to create RPC client for paymaster", "pm_getPaymasterStubData failed: HttpTransportFailed",
         {"failed to parse UserOp JSON in paymaster middleware", "pm_getPaymasterStubData failed: OutOfMemory"},
         [](aa_context* c, aa_account*) {
             aa_paymaster_result out{};
             // The length 2 leaves out the terminating zero of the literal. An empty object is
             // enough, since the operation is only parsed and forwarded.
             return aa_paymaster_vantor(c, reinterpret_cast<const std::uint8_t*>("{}"), 2, kEntryPoint, 1, 0, &out);
         }},
        {"send", "eth_call", AA_ERR_RPC, "failed to build RPC URL from project_id", "failed to create RPC client",
         "getNonce failed: HttpTransportFailed", {"getNonce failed: OutOfMemory"},
         [](aa_context*, aa_account* a) {
             aa_call call{};
             std::uint8_t hash[32];
             // Sending starts with the nonce read, which is why the row names eth_call and
             // "getNonce failed". A transport failure there ends the operation before the hash is
             // produced, so the hash is not looked at.
             return aa_send_userop(a, &call, 1, hash);
         }},
        {"receipt", "eth_getUserOperationReceipt", AA_ERR_RECEIPT, "failed to build RPC URL for receipt polling",
         "failed to create RPC client for receipt polling", "eth_getUserOperationReceipt failed: HttpTransportFailed",
         {"eth_getUserOperationReceipt failed: OutOfMemory"},
         [](aa_context*, aa_account* a) {
             const std::uint8_t hash[32] = {};
             std::uint8_t* out = nullptr;
             std::size_t len = 0;
             return aa_wait_for_user_operation_receipt(a, hash, 5, 1, &out, &len);
         }},
    };
}

}  // namespace

TEST(Endpoint, EveryOperationUsesTheContextsUrl) {
    // The base comes from the deployment settings, so the test checks the path added to it and
    // does not depend on a particular host.
    const std::string base(core::deployment().hostedBaseUrl);
    struct Where {
        const char* project;
        const char* rpc_url;
        std::uint64_t chain;
        std::string url;
        bool hosted;
    };
    // In the URL the chain is decimal, while the paymaster's params carry it as hex: 137 here is
    // "0x89" there. An empty project id is accepted and leaves two slashes in a row. The hosted
    // flag later decides which allocation message must appear.
    const Where wheres[] = {
        {"abc", "", 137, base + "/api/v3/abc/chain/137", true},
        {"", "", UINT64_MAX, base + "/api/v3//chain/18446744073709551615", true},
        {"p-q_r.0", "", 0, base + "/api/v3/p-q_r.0/chain/0", true},
        // An explicit URL is used verbatim, valid or not; the project is ignored.
        {"abc", "not a url at all", 137, "not a url at all", false},
    };
    const auto key = test::key32(3);
    auto signer = test::makeLocalSigner(key.data());
    for (const NetworkOperation& op : networkOperations()) {
        for (const Where& w : wheres) {
            SCOPED_TRACE(op.name + " at " + w.url);
            aa_context* raw = nullptr;
            ASSERT_EQ(aa_context_create(w.project, "", w.rpc_url, w.chain, &raw), AA_OK);
            test::Context ctx(raw);
            // Declared after the context, so it is destroyed before it. The signer is made outside
            // the loops and serves all the accounts.
            auto account = test::makeAccount(ctx.get(), signer.get());
            ScriptedTransport t;
            t.install(ctx.get());

            // The first request is made to fail, so each operation stops after it and the single
            // recorded URL is the one to check.
            t.script({{.method = op.method, .answer = Answer::TransportFailure}});
            EXPECT_EQ(op.run(ctx.get(), account.get()), op.status);
            EXPECT_EQ(aa_get_last_error(), op.transportMessage);
            ASSERT_EQ(t.seen.size(), 1u);
            EXPECT_EQ(t.seen[0].url, w.url);

            // Allocation failures before the first request.
            std::set<std::string> messages;
            // Fails the k-th allocation and those after it, with k growing by one, until a request
            // goes out. The bound of 1000 ends the test if an operation never gets that far.
            for (std::uint64_t k = 1;; ++k) {
                ASSERT_LT(k, 1000u);
                // Besides setting the step, this must start the record of requests afresh. The
                // request recorded above would otherwise end the loop at k = 1, before any failure
                // had been seen.
                t.script({{.method = op.method, .answer = Answer::TransportFailure}});
                // A failure that sets no message would be collected as "earlier", which is not
                // among the allowed messages, and so it would be reported.
                vantor::capi::setLastError({"earlier"});
                failHeapAllocationsFrom(k);
                const aa_status st = op.run(ctx.get(), account.get());
                // Lifted straight after the call, so that the next script and the checks work with
                // a normal heap.
                failHeapAllocationsFrom(0);
                // A recorded request means that the allocations before it succeeded, so the sweep
                // is complete. This run's status is not checked, because it failed at or after the
                // request.
                if (!t.seen.empty()) break;
                EXPECT_EQ(st, op.status);
                messages.insert(aa_get_last_error());
            }
            std::set<std::string> allowed(op.otherMessages.begin(), op.otherMessages.end());
            allowed.insert(op.copyMessage);
            // With an explicit URL nothing is built, so the build message would be wrong there and
            // is left out of the allowed set.
            if (w.hosted) allowed.insert(op.buildMessage);
            for (const std::string& m : messages) EXPECT_TRUE(allowed.count(m)) << m;
            // Guards against a sweep that collects nothing: the failure of the first step,
            // building the hosted URL or creating the client for an explicit one, must have been
            // seen at least once.
            EXPECT_TRUE(messages.count(w.hosted ? op.buildMessage : op.copyMessage));
        }
    }
}

// A project id that would steer the hosted URL fails every operation with its
// build message before any request.
TEST(Endpoint, ProjectIdsThatWouldSteerTheRequestSendNothing) {
    const auto key = test::key32(3);
    auto signer = test::makeLocalSigner(key.data());
    // The ids contain path separators, a query or fragment mark, a bare ".." or a space. A dot
    // within a name is fine, as "p-q_r.0" in the test above shows.
    for (const char* id : {"x/../../../admin?y=1#", "p/chain/5#", "..", "a b"}) {
        aa_context* raw = nullptr;
        // Creating the context succeeds with such an id. The refusal comes later, from each
        // operation, when it builds its URL.
        ASSERT_EQ(aa_context_create(id, "", "", 1, &raw), AA_OK);
        test::Context ctx(raw);
        auto account = test::makeAccount(ctx.get(), signer.get());
        ScriptedTransport t;
        t.install(ctx.get());
        for (const NetworkOperation& op : networkOperations()) {
            SCOPED_TRACE(op.name + " with " + id);
            EXPECT_EQ(op.run(ctx.get(), account.get()), op.status);
            // The same message as for a failed allocation, so the caller can't tell the two causes
            // apart by it.
            EXPECT_EQ(aa_get_last_error(), op.buildMessage);
            // No step is scripted in this test, so the record covers the operations run so far
            // with this id, not just the last one.
            EXPECT_TRUE(t.seen.empty());
        }
    }
}
