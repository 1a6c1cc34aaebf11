// aa_context_set_paymaster_context: the object aa_paymaster_vantor sends as
// the fourth param of both its requests while one is set, the texts refused,
// and what an allocation failure leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "handles/context.hpp"
#include "json/value.hpp"
#include "support/handles.hpp"
#include "support/scripted_transport.hpp"

using test::Reported;
using test::ScriptedTransport;

namespace {

constexpr const char* kUrl = "http://127.0.0.1:1/rpc";
constexpr std::uint64_t kChain = 137;  // "0x89"
const std::string kEntryPoint = "0x0000000071727De22E5E9d8BAf0edAc6f37da032";
// Forty hex digits, the 20 bytes of an address.
const std::string kP1 = std::string(40, 'a');

std::string reply(const std::string& result) { return test::resultReply(result); }

// Compares what is sent with what should be: set() hands a text to the context, params() makes the
// stub and the final request and returns their params, and expected() builds the same pair by
// hand. Tests alternate set() and params() on one context, so each step also depends on what the
// step before left there.
struct PaymasterContextFixture {
    test::Context ctx = test::makeContext(kChain, kUrl);
    ScriptedTransport t;
    PaymasterContextFixture() { t.install(ctx.get()); }

    // Passes the length separately, so the text needs no terminator. An empty std::string still
    // has a non-null data pointer, which is why "" is refused as bad JSON while a null pointer
    // clears the context.
    aa_status set(std::string_view json) {
        return aa_context_set_paymaster_context(ctx.get(), reinterpret_cast<const std::uint8_t*>(json.data()),
                                                json.size());
    }
    // The params of each phase's request, in order.
    std::vector<std::string> params() {
        std::vector<std::string> p;
        const std::string pm = R"({"paymaster":"0x)" + kP1 + R"(","paymasterData":"0x01"})";
        // 0 asks for the stub data and 1 for the final data; the scripted method name follows the
        // same flag.
        for (std::int32_t is_final : {0, 1}) {
            // Scripted anew for each phase, so that seen[0] below is the request of this phase.
            t.script({{.method = is_final ? "pm_getPaymasterData" : "pm_getPaymasterStubData", .reply = reply(pm)}});
            aa_paymaster_result out{};
            const std::string op = R"({"sender":"0x01"})";
            EXPECT_EQ(aa_paymaster_vantor(ctx.get(), reinterpret_cast<const std::uint8_t*>(op.data()), op.size(),
                                          kEntryPoint.c_str(), kChain, is_final, &out),
                      AA_OK);
            // The caller owns the returned data and must free it after each phase.
            aa_free(out.paymaster_data);
            // If nothing was sent, an empty string is stored, which fails the comparison instead
            // of reading past an empty list.
            p.push_back(t.seen.empty() ? "" : t.seen[0].params);
        }
        return p;
    }
    // An empty context gives three params, ending in "0x89"]. With {} the end becomes "0x89",{}].
    // Both phases must send identical params, hence the same text twice.
    static std::vector<std::string> expected(const std::string& context) {
        const std::string p = R"([{"sender":"0x01"},")" + kEntryPoint + R"(","0x89")" +
                              (context.empty() ? "" : "," + context) + "]";
        return {p, p};
    }
};

}  // namespace

TEST(PaymasterContext, SentAsTheFourthParamOfBothRequestsWhileSet) {
    PaymasterContextFixture f;
    // The baseline: with no context set there is no fourth param at all, not a null one.
    EXPECT_EQ(f.params(), f.expected(""));

    // Parsed, kept and written compactly; only json_len bytes are read.
    const std::string policy = R"( { "sponsorshipPolicyId" : "sp_1", "limits" : [ 1, null, { "x" : true } ] } )";
    const std::string followed = policy + "garbage";
    // The same buffer is refused at full length and accepted at the length of the policy, so the
    // trailing text really would be noticed if it were read.
    ASSERT_EQ(f.set(followed), AA_ERR_JSON_PARSE);
    ASSERT_EQ(aa_context_set_paymaster_context(f.ctx.get(), reinterpret_cast<const std::uint8_t*>(followed.data()),
                                               policy.size()),
              AA_OK);
    // The spaces are gone, while the key order, the null and the nested object are kept.
    const std::string compact = R"({"sponsorshipPolicyId":"sp_1","limits":[1,null,{"x":true}]})";
    EXPECT_EQ(f.params(), f.expected(compact));

    // A refused text keeps the context there was.
    const std::pair<std::string, std::string> refused[] = {
        {"", "failed to parse paymaster context JSON"},
        {"{", "failed to parse paymaster context JSON"},
        {"{} {}", "failed to parse paymaster context JSON"},
        {R"({"a":1,"a":2})", "failed to parse paymaster context JSON"},
        {"[]", "paymaster context must be a JSON object"},
        {"null", "paymaster context must be a JSON object"},
        {R"("sp_1")", "paymaster context must be a JSON object"},
        {"42", "paymaster context must be a JSON object"},
    };
    for (const auto& [text, message] : refused) {
        SCOPED_TRACE(text);
        // Replaced before each text, so that the message checked below can't be left over from the
        // previous row.
        vantor::capi::setLastError({"earlier"});
        EXPECT_EQ(f.set(text), AA_ERR_JSON_PARSE);
        EXPECT_EQ(aa_get_last_error(), message);
    }
    // After all eight refusals the context accepted before them is still the one sent.
    EXPECT_EQ(f.params(), f.expected(compact));

    // Replaced, then cleared: three params exactly as before.
    ASSERT_EQ(f.set("{}"), AA_OK);
    // An empty object counts as a context and is sent as a fourth param; only a null pointer
    // removes it.
    EXPECT_EQ(f.params(), f.expected("{}"));
    // With a null pointer the length is ignored: 5 clears just as 0 does, and clearing an already
    // empty context succeeds too.
    ASSERT_EQ(aa_context_set_paymaster_context(f.ctx.get(), nullptr, 5), AA_OK);
    EXPECT_EQ(f.params(), f.expected(""));
    EXPECT_EQ(aa_context_set_paymaster_context(f.ctx.get(), nullptr, 0), AA_OK);
    EXPECT_EQ(f.params(), f.expected(""));

    vantor::capi::setLastError({"earlier"});
    EXPECT_EQ(aa_context_set_paymaster_context(nullptr, reinterpret_cast<const std::uint8_t*>("{}"), 2),
              AA_ERR_NULL_CONTEXT);
    // A null context is an error even when the other arguments ask only for clearing. Neither of
    // these two calls touches the last message.
    EXPECT_EQ(aa_context_set_paymaster_context(nullptr, nullptr, 0), AA_ERR_NULL_CONTEXT);
    EXPECT_STREQ(aa_get_last_error(), "earlier");
}

// ---------------------------------------------------------------------------
// Allocation failures: each failing run reports one of the documented
// outcomes and leaves the outputs as they were; the sanitizer build checks
// that nothing leaks.

TEST(PaymasterContext, OutOfMemoryKeepsThePreviousContext) {
    PaymasterContextFixture f;
    ASSERT_EQ(f.set(R"({"policy":"old"})"), AA_OK);
    // Already compact, so it can be compared with the sent params character by character at the
    // end.
    const std::string next = R"({"policy":"new","rules":[{"max":"0x10","chains":[1,137,8453]},{"note":")" +
                             std::string(3000, 'n') + R"("}]})";
    // Every run starts from the "old" policy, because the sweep ends with the first success. A
    // failed run that damaged the context would show up at once and also in the runs after it.
    const auto failures = test::sweepAllocationFailures([&] {
        const aa_status st = f.set(next);
        // Read without allocating: the policy the context holds now.
        const vantor::json::Value* policy = f.ctx->has_paymaster_context ? f.ctx->paymaster_context.find("policy")
                                                                          : nullptr;
        // The new value must replace the old one as a whole: a failed run still finds "old", and
        // the successful one finds "new". A missing policy fails the check as well.
        EXPECT_TRUE(policy != nullptr && policy->str() == (st == AA_OK ? "new" : "old"));
        return st;
    });
    // Running out of memory while parsing must not be mistaken for bad JSON, so AA_ERR_JSON_PARSE
    // may not appear here, and the message stays as it was.
    EXPECT_EQ(failures, (std::set<Reported>{{AA_ERR_OUT_OF_MEMORY, "earlier"}}));
    // The last run of the sweep succeeded, so both requests now carry the new context.
    EXPECT_EQ(f.params(), f.expected(next));
}
