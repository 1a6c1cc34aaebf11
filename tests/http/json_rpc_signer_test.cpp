// The JSON-RPC signer against a real local endpoint: what it asks the node
// for, how it reads the node's signature, and that it always uses the
// built-in client.
#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "handles/context.hpp"
#include "http/local_servers.hpp"
#include "handles/signer.hpp"
#include "support/handles.hpp"
#include "support/http_post.hpp"

namespace {

using test::http;
using test::ports;
using vantor::Failure;

// A signer whose endpoint answers `result` (JSON text) under its own key.
test::Signer rpcSigner(const std::string& base_url, const std::string& key, const std::string& result_query) {
    std::uint8_t address[20];
    std::memset(address, 0xab, sizeof address);
    aa_signer* s = nullptr;
    const std::string url = base_url + "/rpc/" + key + result_query;
    EXPECT_EQ(aa_signer_rpc(url.c_str(), address, &s), AA_OK);
    return test::Signer(s);
}

std::string lastRequest(const std::string& key) {
    auto body = test::httpPost(vantor::cHeap(), http("/last-request/" + key), "");
    if (!body) return "<none>";
    std::string out(*body);
    vantor::cHeap().freeText(*body);
    return out;
}

// A JSON string result, URL-encoded.
std::string quoted(const std::string& text) { return "%22" + text + "%22"; }

const std::string kAddress = [] {
    std::string s = "0x";
    for (int i = 0; i < 20; ++i) s += "ab";
    return s;
}();

}  // namespace

TEST(JsonRpcSigner, AsksPersonalSignForMessagesAndEthSignForDigests) {
    auto signer = rpcSigner(http(""), "methods", "?result=" + quoted("0x" + std::string(130, '1')));
    const vantor::signers::Signer s = vantor::signers::bindSigner(*signer);
    EXPECT_EQ(test::toHex(s.getAddress(s.context).bytes), std::string(kAddress.substr(2)));

    const std::uint8_t message[3] = {0x01, 0x02, 0xff};
    ASSERT_TRUE(s.signMessage(s.context, std::span<const std::uint8_t>(message)));
    EXPECT_EQ(lastRequest("methods"), R"({"jsonrpc":"2.0","method":"personal_sign","params":["0x0102ff",")" + kAddress +
                                          R"("],"id":1})");

    vantor::crypto::Digest digest{};
    digest[31] = 0x05;
    ASSERT_TRUE(s.signHash(s.context, digest));
    EXPECT_EQ(lastRequest("methods"), R"({"jsonrpc":"2.0","method":"eth_sign","params":[")" + kAddress + R"(","0x)" +
                                          std::string(62, '0') + R"(05"],"id":1})");
    ASSERT_TRUE(s.signTypedDataHash(s.context, digest));
    EXPECT_NE(lastRequest("methods").find(R"("method":"eth_sign")"), std::string::npos);
}

TEST(JsonRpcSigner, ReadsTheNodesSignature) {
    struct Case {
        std::string result;  // URL-encoded JSON
        bool ok;
        std::string signature;  // expected 65 bytes, hex
    } cases[] = {
        {quoted("0X" + std::string(128, '1') + "1b"), true, std::string(128, '1') + "1b"},
        {quoted(std::string(128, '1') + "00"), true, std::string(128, '1') + "00"},  // v kept as sent
        {quoted("0x" + std::string(132, 'a')), true, std::string(130, 'a')},         // extra digits ignored
        {quoted("0x" + std::string(130, '1')) + "ff", false, ""},                     // not one JSON value
        {quoted("0x" + std::string(129, '1')), false, ""},
        {quoted("0x" + std::string(127, '1') + "zz1"), false, ""},
        {"5", false, ""},
        {"null", false, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case its own key, so a malformed reply cannot leak into the next.
        auto signer = rpcSigner(http(""), "read" + std::to_string(n++), "?result=" + c.result);
        const vantor::signers::Signer s = vantor::signers::bindSigner(*signer);
        auto sig = s.signMessage(s.context, {});
        ASSERT_EQ(sig.has_value(), c.ok) << c.result;
        if (c.ok) {
            EXPECT_EQ(test::toHex(*sig), c.signature) << c.result;
        } else {
            EXPECT_EQ(sig.error(), Failure::RpcError) << c.result;
        }
    }
}

TEST(JsonRpcSigner, FailuresOfTheExchangeAreRpcErrors) {
    for (const std::string& url : std::vector<std::string>{http("/rpc/err?error=denied"), http("/html"), http("/jsonrpc-error"),
                                  std::string("http://127.0.0.1:1/rpc"), std::string("no-colon")}) {
        std::uint8_t address[20] = {};
        aa_signer* raw = nullptr;
        ASSERT_EQ(aa_signer_rpc(url.c_str(), address, &raw), AA_OK) << url;
        test::Signer signer(raw);
        const vantor::signers::Signer s = vantor::signers::bindSigner(*signer);
        ::testing::internal::CaptureStderr();
        auto sig = s.signHash(s.context, vantor::crypto::Digest{});
        ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(sig) << url;
        EXPECT_EQ(sig.error(), Failure::RpcError) << url;
    }
}

TEST(JsonRpcSigner, SignsOverHttpsAndNeverThroughAContextTransport) {
    auto signer = rpcSigner("https://localhost:" + ports().https, "tls", "?result=" + quoted("0x" + std::string(130, '1')));
    // An account over a context with a transport that must never be called.
    auto ctx = test::makeContext(1, "http://127.0.0.1:1/unused");
    static int transport_calls = 0;
    transport_calls = 0;
    ASSERT_EQ(aa_context_set_http_transport(
                  ctx.get(),
                  [](void*, const char*, const uint8_t*, size_t, uint8_t**, size_t*) -> int {
                      ++transport_calls;
                      return 1;
                  },
                  nullptr),
              AA_OK);
    auto account = test::makeAccount(ctx.get(), signer.get());
    ASSERT_TRUE(account);
    aa_call call{};
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_userop_build(account.get(), &call, 1, &raw), AA_OK);
    test::UserOp op(raw);
    ASSERT_EQ(aa_userop_sign(op.get(), account.get()), AA_OK);
    EXPECT_EQ(transport_calls, 0);
    EXPECT_NE(lastRequest("tls").find(R"("method":"personal_sign")"), std::string::npos);
}

// An operation that signs through the signer runs its request under the
// context's request timeout and cancel hook: an endpoint that never answers
// holds it no longer than they allow.
TEST(JsonRpcSigner, ObeysTheOperationsTimeoutAndCancelHook) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        bool send;  // a whole send, else aa_userop_sign
        std::uint32_t requestTimeout;
        bool cancel;  // the hook asks to stop 500 ms in
        bool reuse;
        aa_status status;
        std::string message;
    } cases[] = {
        {"send, timeout", true, 1000, false, false, AA_ERR_SIGNING, "signing for gas estimation failed"},
        {"send, cancel", true, 0, true, true, AA_ERR_CANCELLED, "cancelled by the host"},
        {"sign, timeout", false, 1000, false, true, AA_ERR_SIGNING, "ECDSA signing failed"},
        {"sign, cancel", false, 0, true, false, AA_ERR_CANCELLED, "cancelled by the host"},
    };
    std::uint8_t address[20] = {};
    aa_signer* raw = nullptr;
    ASSERT_EQ(aa_signer_rpc(http("/silent").c_str(), address, &raw), AA_OK);
    test::Signer signer(raw);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static Clock::time_point stop_at;
        auto cancel = [](void*) { return Clock::now() >= stop_at ? 1 : 0; };
        auto ctx = test::makeContext(1, http("/bundler").c_str());
        const aa_http_options o = test::httpOptions(5000, c.requestTimeout, c.reuse, c.cancel ? +cancel : nullptr);
        ASSERT_EQ(aa_context_set_http_options(ctx.get(), &o), AA_OK);
        ASSERT_EQ(aa_context_set_gas_middleware(ctx.get(), aa_gas_vantor), AA_OK);
        auto account = test::makeAccount(ctx.get(), signer.get());
        aa_call call{};
        aa_userop* built = nullptr;
        ASSERT_EQ(aa_userop_build(account.get(), &call, 1, &built), AA_OK);
        test::UserOp op(built);

        const auto start = Clock::now();
        stop_at = start + milliseconds(500);
        std::uint8_t hash[32];
        const aa_status st = c.send ? aa_send_userop(account.get(), &call, 1, hash) : aa_userop_sign(op.get(), account.get());
        const auto took = Clock::now() - start;
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(aa_get_last_error(), c.message);
        EXPECT_LT(took, milliseconds(c.cancel ? 500 : c.requestTimeout) + milliseconds(1500));
    }
}

TEST(JsonRpcSigner, CreationChecks) {
    std::uint8_t address[20] = {};
    aa_signer* out = nullptr;
    EXPECT_EQ(aa_signer_rpc(nullptr, nullptr, nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_signer_rpc(nullptr, address, &out), AA_ERR_NULL_SIGNER);
    EXPECT_EQ(aa_signer_rpc("http://127.0.0.1:1", nullptr, &out), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(aa_signer_rpc("", address, &out), AA_OK);  // checked only when it signs
    aa_signer_destroy(out);
}
