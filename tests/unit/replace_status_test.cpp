// Where an operation stands (receipt, the bundler's pool, its own status
// method), the replacement of one that waits, and a context's logger for the
// warning lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handles/userop.hpp"
#include "support/fault_sweep.hpp"
#include "support/handles.hpp"
#include "support/scripted_transport.hpp"

using namespace vantor;
using test::ScriptedTransport;
using test::Step;

namespace {

// Runs the C entry points for operation status, replacement and context logging against a scripted
// JSON-RPC transport, so a test chooses each reply and can read back each request. A test builds a
// Fixture, scripts the replies in the order the requests should arrive, makes the call, then
// compares the returned status, the last error text and the operation's JSON before and after. The
// middleware and logger callbacks are plain functions that share data with the tests through
// file-level variables, so a test sets or clears those before relying on them. The allocation
// sweeps run the same calls repeatedly and therefore script the transport again on each run.
constexpr std::uint64_t kChain = 137;
// The hash in this reply is deliberately not the operation's own: the replacement test expects the
// hash computed from the record, so a value copied from the reply would fail there.
const std::string kSent = test::resultReply(R"("0x01")");

// The JSON serves as a snapshot of the whole record, so comparing two of them shows any change.
// The buffer comes from the library, is copied by its length and must go back through aa_free.
std::string textOf(const aa_userop* op) {
    std::uint8_t* json = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(aa_userop_to_json(op, &json, &len), AA_OK);
    std::string out(reinterpret_cast<const char*>(json), len);
    aa_free(json);
    return out;
}

// The JSON names just the fields to change, as the fixture does with its two fees. The status is
// returned unchecked, so each caller has to assert it.
aa_status applyJson(aa_userop* op, const std::string& json, bool paymaster = false) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(json.data());
    return paymaster ? aa_userop_apply_paymaster_json(op, p, json.size()) : aa_userop_apply_gas_json(op, p, json.size());
}

// Gas prices the middleware answers with, per test.
aa_gas_price g_price{};
// This callback's parameters carry no user pointer, so the price travels through g_price, which
// must be set before the call that asks for it.
aa_status fixedGas(aa_context*, aa_gas_price* out) {
    *out = g_price;
    return AA_OK;
}

// What the paymaster middleware was asked, and the data it answers with.
struct PaymasterCall {
    // A copy of the JSON, because the test searches it after the callback has returned.
    std::string op;
    int32_t isFinal = -1;
};
// Grows with each call and is not emptied by the callback. Two tests register newSponsorship, so
// one that counts calls has to clear this first.
std::vector<PaymasterCall> g_paymasterCalls;
// Answers with twenty 0x77 bytes as the paymaster and de ad 02 as its data. It leaves the gas
// limits in the result alone, which lets a test see that the record's earlier limits survive.
aa_status newSponsorship(aa_context*, const uint8_t* json, size_t len, const char*, uint64_t, int32_t isFinal,
                         aa_paymaster_result* out) {
    // Recorded before the allocation below, so a call counts even when that allocation fails.
    g_paymasterCalls.push_back({std::string(reinterpret_cast<const char*>(json), len), isFinal});
    std::memset(out->paymaster, 0x77, 20);
    // The buffer is not freed here; it is handed over with the result. If malloc fails, the
    // callback returns before the copy and leaves paymaster_data_len unset.
    out->paymaster_data = static_cast<uint8_t*>(std::malloc(3));
    if (out->paymaster_data == nullptr) return AA_ERR_OUT_OF_MEMORY;
    std::memcpy(out->paymaster_data, "\xde\xad\x02", 3);
    out->paymaster_data_len = 3;
    return AA_OK;
}

// A Tessel account over a scripted endpoint, with a built record whose fees
// are 100 and 10 wei.
struct Fixture {
    // Members are initialised from top to bottom and destroyed in reverse, so their order matters:
    // the signer reads the key, the account needs context and signer, and the operation needs all
    // of them. The transport comes first so that it outlives the context it is installed in.
    ScriptedTransport t;
    test::Context ctx = test::makeContext(kChain);
    std::array<std::uint8_t, 32> key = test::key32(7);
    test::Signer signer = test::makeLocalSigner(key.data());
    test::Account account = test::makeAccount(ctx.get(), signer.get());
    aa_call call{};
    // The transport is installed before the build, so a request made while building would be
    // recorded. Building is expected to make none, which is why sentField(0, ...) can later mean
    // the send. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    test::UserOp op = [this] {
        t.install(ctx.get());
        aa_userop* raw = nullptr;
        EXPECT_EQ(aa_userop_build(account.get(), &call, 1, &raw), AA_OK);
        EXPECT_EQ(applyJson(raw, R"({"maxFeePerGas":"0x64","maxPriorityFeePerGas":"0xa"})"), AA_OK);
        return test::UserOp(raw);
    }();

    // Searches the request's parameters as text for the quoted key followed by a quoted value, and
    // returns that value up to the next quote. The closing quote in the pattern keeps "paymaster"
    // from matching "paymasterData". A null or numeric value counts as absent, and an escaped
    // quote would end the value early. If request i was never made, at() throws instead of reading
    // past the end.
    std::string sentField(std::size_t i, const std::string& key) const {
        const std::string& p = t.seen.at(i).params;
        const std::string head = "\"" + key + "\":\"";
        const auto at = p.find(head);
        if (at == std::string::npos) return "<absent>";
        const auto end = p.find('"', at + head.size());
        return p.substr(at + head.size(), end - at - head.size());
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Status
// ---------------------------------------------------------------------------

TEST(OperationStatus, AReceiptThePoolOrTheBundlersOwnWordDecides) {
    // A null result means that this lookup knows nothing of the operation, so the next method is
    // asked.
    const std::string none = test::resultReply("null");
    const std::string receipt = test::resultReply(R"({"success":true})");
    // Found by hash without a block number, the operation still waits; with a block number, as in
    // the next reply, it counts as included even though the receipt lookup gave null.
    const std::string pending = test::resultReply(R"({"userOperation":{},"blockNumber":null})");
    const std::string mined = test::resultReply(R"({"userOperation":{},"blockNumber":"0x5"})");
    auto word = [](const char* w) { return test::resultReply(std::string(R"({"status":")") + w + R"(","transactionHash":null})"); };
    struct Case {
        std::vector<std::string> replies;  // receipt, by hash, status method
        int32_t status;
    };
    // The number of replies in a row also states where the lookup stops: a receipt settles it
    // after one request, an object found by hash after two, and the third method is asked only
    // when both gave null.
    const Case cases[] = {
        {{receipt}, AA_USEROP_INCLUDED},
        {{none, pending}, AA_USEROP_PENDING},
        {{none, mined}, AA_USEROP_INCLUDED},
        {{none, none, word("not_submitted")}, AA_USEROP_PENDING},
        {{none, none, word("submitted")}, AA_USEROP_PENDING},
        {{none, none, word("included")}, AA_USEROP_INCLUDED},
        {{none, none, word("not_found")}, AA_USEROP_UNKNOWN},
        {{none, none, word("rejected")}, AA_USEROP_UNKNOWN},
        {{none, none, word("failed")}, AA_USEROP_UNKNOWN},
        {{none, none, word("reverted")}, AA_USEROP_UNKNOWN},
        // A bundler without the method: an error reply, and no warning line.
        {{none, none, test::errorReply("Method not found")}, AA_USEROP_UNKNOWN},
    };
    // Only the first byte is set, so the parameters below show that the bytes go out in order and
    // that all 32 are written, trailing zeros included.
    const std::uint8_t hash[32] = {0xab};
    const std::string params = R"(["0xab00000000000000000000000000000000000000000000000000000000000000"])";
    // Indexed in step with the replies: reply i answers methods[i] and its request is expected to
    // carry id i + 1.
    const char* methods[] = {"eth_getUserOperationReceipt", "eth_getUserOperationByHash", "pimlico_getUserOperationStatus"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replies.back());
        Fixture f;
        std::vector<Step> steps;
        for (std::size_t i = 0; i < c.replies.size(); ++i)
            steps.push_back({.method = methods[i], .id = i + 1, .params = params, .reply = c.replies[i]});
        f.t.script(steps);
        int32_t status = -1;
        testing::internal::CaptureStderr();
        ASSERT_EQ(aa_get_user_operation_status(f.account.get(), hash, &status), AA_OK) << aa_get_last_error();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(status, c.status);
        // Nothing may be left over: a row with three replies fails if the lookup settles after
        // two.
        EXPECT_EQ(f.t.remaining(), 0u);
    }
}

TEST(OperationStatus, FailuresAndArguments) {
    Fixture f;
    const std::uint8_t hash[32] = {};
    // An arbitrary marker. It is not reset between the cases, so the check for 7 at the end of the
    // loop shows that no failing call wrote to it.
    int32_t status = 7;
    EXPECT_EQ(aa_get_user_operation_status(nullptr, hash, &status), AA_ERR_NULL_ACCOUNT);
    EXPECT_EQ(aa_get_user_operation_status(f.account.get(), nullptr, &status), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_get_user_operation_status(f.account.get(), hash, nullptr), AA_ERR_NULL_ARGUMENT);

    const std::string none = test::resultReply("null");
    struct Case {
        std::vector<Step> steps;
        std::string message;
    };
    // Each row ends with the reply that fails, so an error must stop the lookup and must not fall
    // through to the next method. All rows share one fixture, yet each expects id 2 for its second
    // request: ids are counted per call, not per context.
    const Case cases[] = {
        {{{.method = "eth_getUserOperationReceipt", .reply = test::errorReply()}},
         "eth_getUserOperationReceipt failed: JsonRpcError"},
        {{{.method = "eth_getUserOperationReceipt", .reply = none},
          {.method = "eth_getUserOperationByHash", .id = 2, .reply = test::resultReply("7")}},
         "eth_getUserOperationByHash failed: UnexpectedResponse"},
        {{{.method = "eth_getUserOperationReceipt", .reply = none},
          {.method = "eth_getUserOperationByHash", .id = 2, .reply = none},
          {.method = "pimlico_getUserOperationStatus", .id = 3, .reply = test::resultReply(R"({"state":"x"})")}},
         "pimlico_getUserOperationStatus failed: UnexpectedResponse"},
    };
    // Copied into a vector so that the loops below can add their generated cases to the written
    // ones.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // A receipt that is no object, and a block number that is no quantity,
    // are malformed replies, never an inclusion.
    for (const auto& [receipt, got] : std::vector<std::pair<std::string, std::string>>{
             {"false", "false"}, {"0", "a number"}, {R"("")", "a string"}, {"[]", "an array"}}) {
        all.push_back({{{.method = "eth_getUserOperationReceipt", .reply = test::resultReply(receipt)}},
                       "eth_getUserOperationReceipt failed: expected a receipt object, got " + got});
    }
    // Null is the one value without a quantity that is accepted here. "0x" is refused because it
    // has no digits, "5" because it has no prefix.
    for (const auto& [block, got] : std::vector<std::pair<std::string, std::string>>{
             {"false", "false"},
             {R"("")", "a string that is not a quantity"},
             {R"("0x")", "a string that is not a quantity"},
             {R"("5")", "a string that is not a quantity"},
             {"{}", "an object"}}) {
        // The receipt has to be null first, or the lookup would never get as far as the block
        // number.
        all.push_back({{{.method = "eth_getUserOperationReceipt", .reply = none},
                        {.method = "eth_getUserOperationByHash",
                         .id = 2,
                         .reply = test::resultReply(R"({"userOperation":{},"blockNumber":)" + block + "}")}},
                       "eth_getUserOperationByHash failed: expected a block number or null, got " + got});
    }
    for (const Case& c : all) {
        SCOPED_TRACE(c.message);
        f.t.script(c.steps);
        EXPECT_EQ(test::quietly([&] { return aa_get_user_operation_status(f.account.get(), hash, &status); }),
                  AA_ERR_RPC);
        EXPECT_STREQ(aa_get_last_error(), c.message.c_str());
        EXPECT_EQ(status, 7);
    }
}

// ---------------------------------------------------------------------------
// Replacement
// ---------------------------------------------------------------------------

TEST(Replace, RaisesBothFeesSignsAgainAndTheRecordBecomesTheReplacement) {
    // One way of raising the fees 100 and 10, with the cap and tip that must go out. The price is
    // the middleware's fee cap followed by its tip.
    struct Case {
        uint32_t percent;
        bool middleware;
        aa_gas_price price;
        const char* fee;
        const char* tip;
    };
    // Each fee is raised by the percentage and rounded up, then the larger of that and the
    // middleware's price is taken, and last the cap is lifted to the tip if it is lower. With 10 %
    // and a price of {50, 400}, the raised fees are 110 and 11, the larger values are 110 and 400,
    // and the cap follows the tip to 400, which is 0x190.
    const Case cases[] = {
        {0, false, {}, "0x6e", "0xb"},             // 10 % by default, rounded up
        {25, false, {}, "0x7d", "0xd"},            // 125, 12.5 -> 13
        {10, true, {105, 20}, "0x6e", "0x14"},     // the middleware's tip is higher
        {10, true, {500, 3}, "0x1f4", "0xb"},      // and its fee cap
        {10, true, {50, 400}, "0x190", "0x190"},   // a tip above the cap raises the cap
        {1000, false, {}, "0x44c", "0x6e"},        // the largest rise: eleven times
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fee);
        // A new fixture for each case, because a successful replacement changes the record: a
        // second case on the same one would raise fees that were already raised. A middleware
        // registered for one case would also stay in its context.
        Fixture f;
        g_price = c.price;
        if (c.middleware) aa_context_set_gas_middleware(f.ctx.get(), fixedGas);
        const std::string before = textOf(f.op.get());
        f.t.script({{.method = "eth_sendUserOperation", .reply = kSent}});
        std::uint8_t hash[32];
        ASSERT_EQ(aa_userop_replace(f.op.get(), f.account.get(), c.percent, hash), AA_OK) << aa_get_last_error();
        EXPECT_EQ(f.sentField(0, "maxFeePerGas"), c.fee);
        EXPECT_EQ(f.sentField(0, "maxPriorityFeePerGas"), c.tip);
        // Only the fees and the signature changed.
        const std::string after = textOf(f.op.get());
        // This shows only that something changed. What must stay the same is covered by the call
        // data and nonce below and by the comparison with a freshly built operation.
        EXPECT_NE(before, after);
        EXPECT_EQ(f.sentField(0, "callData"), "0x" + test::toHex(f.op->op.callData.data(), f.op->op.callData.size()));
        EXPECT_EQ(f.sentField(0, "nonce"), "0x0");
        // The record is what was sent: its hash, and its signature of that hash.
        std::uint8_t want[32];
        // Computed from the record after the call, so a match means that the returned hash belongs
        // to the raised fees and not to the old ones.
        ASSERT_EQ(aa_userop_hash(f.op.get(), f.account.get(), want), AA_OK);
        EXPECT_EQ(test::toHex(hash, 32), test::toHex(want, 32));
        EXPECT_EQ(f.sentField(0, "signature"), "0x" + test::toHex(f.op->signature.data(), f.op->signature.size()));
        // Builds the same call again, gives it the expected fees and signs it in the ordinary way.
        // Its JSON must equal the replaced record's, which covers the fields not compared one by
        // one. This relies on signing the same hash with the same key giving the same signature.
        aa_userop* check = nullptr;
        ASSERT_EQ(aa_userop_build(f.account.get(), &f.call, 1, &check), AA_OK);
        // Takes ownership at once, so that a failing ASSERT further down still releases the
        // operation.
        test::UserOp resigned(check);
        ASSERT_EQ(applyJson(check, std::string(R"({"maxFeePerGas":")") + c.fee + R"(","maxPriorityFeePerGas":")" +
                                       c.tip + R"("})"),
                  AA_OK);
        ASSERT_EQ(aa_userop_sign(check, f.account.get()), AA_OK);
        EXPECT_EQ(textOf(check), after);
    }
}

TEST(Replace, ASponsoredOperationIsSponsoredAgainForItsNewFees) {
    Fixture f;
    g_paymasterCalls.clear();
    // An earlier sponsorship whose address, data and gas limits all differ from zero, so the
    // checks below can tell what was replaced from what was kept.
    ASSERT_EQ(applyJson(f.op.get(),
                        R"({"paymaster":"0x1111111111111111111111111111111111111111","paymasterData":"0x01",)"
                        R"("paymasterVerificationGasLimit":"0x9","paymasterPostOpGasLimit":"0x8"})",
                        true),
              AA_OK);
    aa_context_set_paymaster_middleware(f.ctx.get(), newSponsorship);
    f.t.script({{.method = "eth_sendUserOperation", .reply = kSent}});
    std::uint8_t hash[32];
    ASSERT_EQ(aa_userop_replace(f.op.get(), f.account.get(), 0, hash), AA_OK) << aa_get_last_error();
    // Exactly one request to the middleware, and marked final.
    ASSERT_EQ(g_paymasterCalls.size(), 1u);
    EXPECT_EQ(g_paymasterCalls[0].isFinal, 1);
    // The middleware must already see the raised cap, 100 plus 10 % = 110 = 0x6e. Had it been
    // asked before the rise it would have seen 0x64 and sponsored fees that are not the ones sent.
    EXPECT_NE(g_paymasterCalls[0].op.find(R"("maxFeePerGas":"0x6e")"), std::string::npos) << g_paymasterCalls[0].op;
    EXPECT_EQ(f.sentField(0, "paymaster"), "0x7777777777777777777777777777777777777777");
    EXPECT_EQ(f.sentField(0, "paymasterData"), "0xdead02");
    // The middleware set no limits, so those of the earlier sponsorship stay in force.
    EXPECT_EQ(f.sentField(0, "paymasterVerificationGasLimit"), "0x9");
    EXPECT_EQ(f.sentField(0, "paymasterPostOpGasLimit"), "0x8");
    // The record itself must hold the new data too, not just the request that was sent.
    EXPECT_NE(textOf(f.op.get()).find("dead02"), std::string::npos);
}

TEST(Replace, ARefusalLeavesTheRecordAsItWas) {
    Fixture f;
    const std::string before = textOf(f.op.get());
    std::uint8_t hash[32] = {};
    f.t.script({{.method = "eth_sendUserOperation",
                 .reply = test::errorReply("replacement underpriced, bump the gas price by minimum 10%")}});
    EXPECT_EQ(test::quietly([&] { return aa_userop_replace(f.op.get(), f.account.get(), 5, hash); }), AA_ERR_RPC);
    EXPECT_STREQ(aa_get_last_error(), "eth_sendUserOperation failed: JsonRpcError");
    // If the raised fees stayed in the record after a refusal, a retry would start from 105
    // instead of 100 and climb with each attempt.
    EXPECT_EQ(textOf(f.op.get()), before);

    // Arguments in order, then an operation of another account.
    EXPECT_EQ(aa_userop_replace(nullptr, nullptr, 0, nullptr), AA_ERR_NULL_USEROP);
    // The hash pointer is null here as well, so the status shows that the account is checked ahead
    // of it.
    EXPECT_EQ(aa_userop_replace(f.op.get(), nullptr, 0, nullptr), AA_ERR_NULL_ACCOUNT);
    EXPECT_EQ(aa_userop_replace(f.op.get(), f.account.get(), 0, nullptr), AA_ERR_NULL_ARGUMENT);
    // Same context and signer, but the last two arguments lead to another address, so the sender
    // no longer matches.
    test::Account other = test::makeAccount(f.ctx.get(), f.signer.get(), 1, 1);
    EXPECT_EQ(aa_userop_replace(f.op.get(), other.get(), 0, hash), AA_ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "the operation's sender is not the account");
    // An EIP-7702 account has the signer's own address, so the sender would differ here too; the
    // expected message shows that the EntryPoint is compared first.
    aa_account* raw7702 = nullptr;
    ASSERT_EQ(aa_account_create_7702(f.ctx.get(), f.signer.get(), nullptr, &raw7702), AA_OK);
    test::Account eip7702(raw7702);
    EXPECT_EQ(aa_userop_replace(f.op.get(), eip7702.get(), 0, hash), AA_ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "the operation was built for another EntryPoint than the account's");
    EXPECT_EQ(textOf(f.op.get()), before);
}

TEST(Replace, NeitherARecordNorItsReplacementCrossesChains) {
    // The same key's account has the same address on every chain: through a
    // context for chain 10, a record of chain 137 is refused before anything
    // is signed or sent, by a replacement and by a submission alike.
    Fixture f;
    test::Context chain10 = test::makeContext(10);
    // The second context gets the same transport, so a request sent through either one would show
    // up in f.t.seen.
    f.t.install(chain10.get());
    test::Account elsewhere = test::makeAccount(chain10.get(), f.signer.get());
    std::uint8_t address[20], same[20];
    ASSERT_EQ(aa_account_get_address(f.account.get(), address), AA_OK);
    ASSERT_EQ(aa_account_get_address(elsewhere.get(), same), AA_OK);
    // The test depends on this: with different addresses the call could be refused for its sender
    // and the chain check would go untested.
    ASSERT_EQ(test::toHex(address, 20), test::toHex(same, 20));
    const std::string before = textOf(f.op.get());
    std::uint8_t hash[32] = {};
    const std::string message = "the operation is for chain id 137, the account's context for chain id 10";
    EXPECT_EQ(aa_userop_replace(f.op.get(), elsewhere.get(), 0, hash), AA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(aa_get_last_error(), message);
    // The fixture never signed this operation, yet the chain is what gets reported.
    EXPECT_EQ(aa_userop_send(f.op.get(), elsewhere.get(), hash), AA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(aa_get_last_error(), message);
    EXPECT_TRUE(f.t.seen.empty());
    EXPECT_EQ(textOf(f.op.get()), before);
}

TEST(Replace, TheBumpIsBounded) {
    Fixture f;
    const std::string before = textOf(f.op.get());
    std::uint8_t hash[32] = {};
    // 1001 is the first value past the limit. 4294967295 is the largest the type holds: adding 100
    // to it in 32 bits would wrap to 99 and turn a rise into a cut.
    for (const uint32_t percent : {1001u, 4294967295u}) {
        SCOPED_TRACE(percent);
        EXPECT_EQ(aa_userop_replace(f.op.get(), f.account.get(), percent, hash), AA_ERR_INVALID_ARGUMENT);
        EXPECT_STREQ(aa_get_last_error(), "bump_percent must be at most 1000");
    }
    EXPECT_TRUE(f.t.seen.empty());
    EXPECT_EQ(textOf(f.op.get()), before);
}

TEST(Replace, FeesNearTheTopOfTheirFieldSaturate) {
    Fixture f;
    // The cap is 256 below 2 to the power of 128, so 10 % more does not fit in 128 bits and has to
    // stop at the largest value; wrapping round would send a much lower cap.
    ASSERT_EQ(applyJson(f.op.get(), R"({"maxFeePerGas":"0xffffffffffffffffffffffffffffff00","maxPriorityFeePerGas":"0x1"})"),
              AA_OK);
    f.t.script({{.method = "eth_sendUserOperation", .reply = kSent}});
    std::uint8_t hash[32];
    ASSERT_EQ(aa_userop_replace(f.op.get(), f.account.get(), 0, hash), AA_OK) << aa_get_last_error();
    EXPECT_EQ(f.sentField(0, "maxFeePerGas"), "0xffffffffffffffffffffffffffffffff");
    // 1.1 rounded up is 2, so even the smallest tip rises by a whole wei.
    EXPECT_EQ(f.sentField(0, "maxPriorityFeePerGas"), "0x2");
}

// ---------------------------------------------------------------------------
// The context's logger
// ---------------------------------------------------------------------------

namespace {
std::vector<std::string> g_lines;
// Checks that the pointer given at registration comes back unchanged, and copies the line because
// the test reads it after the callback has returned.
void keepLine(void* user_data, const char* line) {
    EXPECT_EQ(user_data, &g_lines);
    g_lines.emplace_back(line);
}
// Discards the line. A logger that does nothing still silences stderr, whereas a null logger
// brings the output back.
void dropLine(void*, const char*) {}
}  // namespace

TEST(ContextLog, WarningLinesGoWhereTheHostRoutesThem) {
    Fixture f;
    const std::uint8_t hash[32] = {};
    int32_t status = 0;
    // Makes one refused status request and returns what reached stderr. In the reply's JSON the
    // message holds an escaped newline, which becomes a real one when parsed; the line must show
    // it as the text \x0a, so that a bundler's message cannot begin a log line of its own.
    auto refusedReceipt = [&] {
        f.t.script({{.method = "eth_getUserOperationReceipt", .reply = test::errorReply("no\\nforged")}});
        testing::internal::CaptureStderr();
        EXPECT_EQ(aa_get_user_operation_status(f.account.get(), hash, &status), AA_ERR_RPC);
        return testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(aa_context_set_log(nullptr, keepLine, nullptr), AA_ERR_NULL_CONTEXT);

    ASSERT_EQ(aa_context_set_log(f.ctx.get(), keepLine, &g_lines), AA_OK);
    // Options set later keep the logger.
    aa_http_options options{};
    // The size tells the library how large the caller's record is, so it is set before the options
    // are passed.
    options.struct_size = sizeof options;
    ASSERT_EQ(aa_context_set_http_options(f.ctx.get(), &options), AA_OK);
    g_lines.clear();
    EXPECT_EQ(refusedReceipt(), "");
    // The logger gets the line without a line end; on stderr, as checked further down, the same
    // line ends with one.
    EXPECT_EQ(g_lines, std::vector<std::string>{"warning: JSON-RPC error (eth_getUserOperationReceipt): no\\x0aforged"});

    ASSERT_EQ(aa_context_set_log(f.ctx.get(), dropLine, nullptr), AA_OK);
    EXPECT_EQ(refusedReceipt(), "");

    // A null function removes the logger, and the lines go to stderr again.
    ASSERT_EQ(aa_context_set_log(f.ctx.get(), nullptr, nullptr), AA_OK);
    EXPECT_EQ(refusedReceipt(), "warning: JSON-RPC error (eth_getUserOperationReceipt): no\\x0aforged\n");

    // Setting it allocates nothing; without room for the line, the host's
    // logger gets none rather than a cut one.
    EXPECT_TRUE(test::sweepAllocations([&] { return aa_context_set_log(f.ctx.get(), keepLine, &g_lines); }).empty());
    g_lines.clear();
    // In round k every allocation from the k-th on fails. The loop ends at the first k the call
    // does not reach, which is a run without failures; the bound of 1000 stops it if that never
    // happens.
    for (std::uint64_t k = 1;; ++k) {
        ASSERT_LT(k, 1000u);
        // Scripted before the failures are switched on, so that preparing the reply cannot be what
        // fails.
        f.t.script({{.method = "eth_getUserOperationReceipt", .reply = test::errorReply("no")}});
        vantor::failHeapAllocationsFrom(k);
        const aa_status st = aa_get_user_operation_status(f.account.get(), hash, &status);
        // Read while the round's count still stands, before the next line switches the failures
        // off and the checks run.
        const bool reached = vantor::heapAllocationCount() >= k;
        vantor::failHeapAllocationsFrom(0);
        EXPECT_TRUE(st == AA_ERR_OUT_OF_MEMORY || st == AA_ERR_RPC) << st;
        if (!reached) break;
    }
    // The last round ran without failures and must have logged its line, so the loop below cannot
    // pass by having nothing to compare.
    ASSERT_FALSE(g_lines.empty());
    for (const std::string& line : g_lines) EXPECT_EQ(line, "warning: JSON-RPC error (eth_getUserOperationReceipt): no");
}

// ---------------------------------------------------------------------------
// Allocation failures
// ---------------------------------------------------------------------------

TEST(ReplaceStatusOutOfMemory, EveryFailureIsReportedAndTheRecordKept) {
    Fixture f;
    const std::uint8_t hash[32] = {};
    const std::string none = test::resultReply("null");
    // The sweep calls this again for each failure, and a run uses up its replies, so the script is
    // set inside the lambda.
    auto statuses = test::sweepAllocationFailures([&] {
        f.t.script({{.method = "eth_getUserOperationReceipt", .reply = none},
                    {.method = "eth_getUserOperationByHash", .id = 2, .reply = none},
                    {.method = "pimlico_getUserOperationStatus", .id = 3,
                     .reply = test::resultReply(R"({"status":"submitted"})")}});
        int32_t status = 0;
        return aa_get_user_operation_status(f.account.get(), hash, &status);
    });
    for (const auto& r : statuses) EXPECT_TRUE(r.status == AA_ERR_OUT_OF_MEMORY || r.status == AA_ERR_RPC) << r;

    const std::string before = textOf(f.op.get());
    aa_context_set_paymaster_middleware(f.ctx.get(), newSponsorship);
    ASSERT_EQ(applyJson(f.op.get(), R"({"paymaster":"0x1111111111111111111111111111111111111111","paymasterData":"0x01"})",
                        true),
              AA_OK);
    auto replaced = test::sweepAllocationFailures([&] {
        f.t.script({{.method = "eth_sendUserOperation", .reply = kSent}});
        std::uint8_t out[32];
        const aa_status st = aa_userop_replace(f.op.get(), f.account.get(), 0, out);
        if (st != AA_OK) {
            // The record must be untouched: the cap is still 100, and the packed paymaster field
            // still has 20 bytes of address, two 16-byte gas limits and one byte of data, 53 in
            // all. With the middleware's three bytes of data it would be 55.
            EXPECT_TRUE(f.op->op.maxFeePerGas == 100 && f.op->op.paymasterAndData.size() == 53);
        }
        return st;
    });
    for (const auto& r : replaced) {
        // A replacement also writes the operation as JSON, so a failure there is a third status it
        // may report.
        EXPECT_TRUE(r.status == AA_ERR_OUT_OF_MEMORY || r.status == AA_ERR_RPC || r.status == AA_ERR_JSON_SERIALIZE) << r;
    }
    EXPECT_NE(textOf(f.op.get()), before);
}
