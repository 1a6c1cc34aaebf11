// A send sponsored by the built-in paymaster middleware asks the paymaster
// with the operation text it has just written, not through the middleware's
// entry. Each send here runs twice: with the built-in middleware installed,
// and with a host hook that only forwards to its entry (so the text goes
// through the entry, parsed and written again). Both must put the same bytes
// on the wire and end the same way.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "c_api/last_error.hpp"
#include "support/fault_sweep.hpp"
#include "support/handles.hpp"
#include "support/scripted_transport.hpp"

using test::Answer;
using test::Step;

namespace {

constexpr const char* kUrl = "http://127.0.0.1:1/rpc";
constexpr std::uint64_t kChain = 137;
// The escaped quotes make the two routes differ if either one unescapes or escapes the text once
// too often.
constexpr const char* kPolicy = R"({"policyId":"sp-1","note":"a \"quoted\" word"})";

// Fixed prices keep gas price requests out of the script and give both runs the same fees, without
// which their hashes could not be compared.
aa_status fixedGas(aa_context*, aa_gas_price* out) {
    out->max_fee_per_gas = 2000000000;
    out->max_priority_fee_per_gas = 1000000000;
    return AA_OK;
}

// A host hook: another function, the same work.
aa_status forwarding(aa_context* ctx, const uint8_t* op, size_t len, const char* ep, uint64_t chain, int32_t final_,
                     aa_paymaster_result* out) {
    // Arguments and status pass through unchanged, so any difference between the two runs comes
    // from the route and not from the hook.
    return aa_paymaster_vantor(ctx, op, len, ep, chain, final_, out);
}

const std::string kStubReply = test::resultReply(R"({"paymaster":"0x)" + std::string(40, 'a') +
                                                 R"(","paymasterData":"0x0102","paymasterPostOpGasLimit":"0x7"})");
const std::string kEstimateReply = test::resultReply(
    R"({"callGasLimit":"0x5208","verificationGasLimit":"0x10000","preVerificationGas":"0xc350",)"
    R"("paymasterVerificationGasLimit":"0x9000","paymasterPostOpGasLimit":"0x800"})");
// Uses another address and other data than the stub reply, so that sending the operation with the
// stub's values would change the bytes on the wire.
const std::string kFinalReply =
    test::resultReply(R"({"paymaster":"0x)" + std::string(40, 'b') + R"(","paymasterData":"0xcafe"})");
// Sixty-four hex digits, the 32 bytes that the hash buffer in run() holds.
const std::string kSendReply = test::resultReply(R"("0x)" + std::string(64, '9') + "\"");

// Picks the entry point that run() calls. Prepare stops before submission, so its script must
// leave out the final send.
enum class Call { Send, SendWith, Prepare };

// What a run left: status, message, the rpc-error record, every request, and
// the operation's hash.
struct Trace {
    aa_status status = AA_OK;
    std::string message;
    // Stays empty when the call left no rpc-error record, so that "no record" and "a record with
    // empty fields" compare as different.
    std::optional<std::string> rpcError;
    std::vector<std::string> wire;  // URL and body of each request
    std::string hash;
    // Left out of the equality checks: the forwarded run parses the operation again and is
    // expected to allocate more.
    std::uint64_t allocations = 0;  // heap allocations of the call
};

// run() makes one call with a given middleware and script and gathers its Trace. compare() does so
// twice, forwarded and then direct, and checks that both traces agree. Tests then look at last and
// at t, which both describe the direct run because it comes second. The context keeps its settings
// between runs, so a test that loops over cases must set or clear the paymaster context each time.
struct PaymasterDirect : testing::Test {
    std::array<std::uint8_t, 32> key = test::key32(9);
    test::Signer signer = test::makeLocalSigner(key.data());
    test::Context ctx = test::makeContext(kChain, kUrl);
    test::Account account = test::makeAccount(ctx.get(), signer.get());
    test::ScriptedTransport t;
    aa_call call{};
    // A member and not a local of SetUp, because call.data points at it for the whole test.
    const std::uint8_t data[3] = {0xde, 0xad, 0x01};
    // The cancel hook answers "stop" at this poll (1-based); 0: never.
    int cancelAt = 0;
    // Reset by run(), so that both runs of a comparison count their polls from the start.
    int polls = 0;

    static int cancelHook(void* self) {
        auto* f = static_cast<PaymasterDirect*>(self);
        // Counts before comparing, so the first poll is number 1 and a cancelAt of 0 never
        // matches. With cancelAt at 3, polls 1 and 2 answer 0, poll 3 answers 1 and poll 4 would
        // answer 0 again. A send that overlooked the stop would therefore carry on and fail the
        // status check.
        return ++f->polls == f->cancelAt ? 1 : 0;
    }

    void SetUp() override {
        t.install(ctx.get());
        aa_context_set_gas_middleware(ctx.get(), fixedGas);
        aa_http_options o{};
        o.struct_size = sizeof o;
        o.cancel = cancelHook;
        // The hook is a plain function, so the fixture reaches it through this pointer.
        o.cancel_user_data = this;
        ASSERT_EQ(aa_context_set_http_options(ctx.get(), &o), AA_OK);
        call.target[19] = 0x22;
        call.data = data;
        call.data_len = sizeof data;
    }

    // The requests of a sponsored send; the paymaster's client numbers its
    // own from 1. `withKey`: a nonce key, so eth_getCode is asked too.
    static std::vector<Step> script(bool withKey, bool submit) {
        std::vector<Step> s;
        // Numbers only the requests of the send's own client. Without a nonce key eth_call, the
        // estimate and the submission get 1, 2 and 3; with one, eth_getCode takes 2 and the later
        // two move to 3 and 4. Both pm_ steps stay at 1, since each is the first request of its
        // client.
        std::uint64_t id = 1;
        s.push_back({.method = "eth_call", .id = id++, .reply = test::resultReply(R"("0x0")")});
        if (withKey) s.push_back({.method = "eth_getCode", .id = id++, .reply = test::resultReply(R"("0x")")});
        s.push_back({.method = "pm_getPaymasterStubData", .id = 1, .reply = kStubReply});
        s.push_back({.method = "eth_estimateUserOperationGas", .id = id++, .reply = kEstimateReply});
        s.push_back({.method = "pm_getPaymasterData", .id = 1, .reply = kFinalReply});
        // Left out for prepared operations, where an unused step would make the check for
        // remaining steps fail.
        if (submit) s.push_back({.method = "eth_sendUserOperation", .id = id++, .reply = kSendReply});
        return s;
    }

    // Takes the steps by value because it moves them into the transport; the caller's list stays
    // whole for the second run. The settings above the call have to be renewed each time, since
    // the previous run has used up its steps, its polls and its message.
    Trace run(aa_paymaster_middleware_fn pm, Call how, std::vector<Step> steps) {
        aa_context_set_paymaster_middleware(ctx.get(), pm);
        t.script(std::move(steps));
        polls = 0;
        vantor::capi::setLastError({"earlier"});
        Trace r;
        std::uint8_t hash[32] = {};
        // Only SendWith passes these options on. The nonce key is what brings eth_getCode into the
        // script, so a SendWith row must ask for withKey as well.
        aa_send_options o{};
        o.struct_size = sizeof o;
        o.nonce_key[23] = 5;
        o.call_gas_limit = 90000;
        o.gas_buffer_percent = 50;
        // The counter keeps running across calls, so the cost of this call is the difference
        // between two readings.
        const std::uint64_t heapBefore = vantor::heapAllocationCount();
        switch (how) {
            case Call::Send:
                r.status = aa_send_userop(account.get(), &call, 1, hash);
                break;
            case Call::SendWith:
                r.status = aa_send_userop_with(account.get(), &call, 1, &o, hash);
                break;
            case Call::Prepare: {
                aa_userop* op = nullptr;
                r.status = aa_prepare_userop(account.get(), &call, 1, nullptr, &op);
                // Takes ownership at once, so the operation is released whatever the check below
                // finds.
                const test::UserOp held(op);
                if (r.status == AA_OK) {
                    // Preparing returns no hash, so it is computed here to give the trace
                    // something to compare; the two sends write theirs directly.
                    EXPECT_EQ(aa_userop_hash(op, account.get(), hash), AA_OK);
                }
                break;
            }
        }
        // Read before the error record and the requests are collected, so that the figure covers
        // the call alone.
        r.allocations = vantor::heapAllocationCount() - heapBefore;
        // Still "earlier" if the call set no message, which the comparison then treats like any
        // other text.
        r.message = aa_get_last_error();
        aa_rpc_error e{};
        if (aa_get_last_rpc_error(&e) == 1) {
            r.rpcError = std::to_string(e.code) + " " + std::to_string(e.http_status) + " " + e.method + " " +
                         e.message + " " + e.data;
        }
        // Copied out now because the next run scripts the transport again. With the whole body
        // included, request ids and field order have to match too.
        for (const test::Request& q : t.seen) r.wire.push_back(q.url + "\n" + q.body);
        // The buffer starts zeroed, so a send that fails before writing a hash yields the same
        // zeros in both runs.
        r.hash = test::toHex(hash, sizeof hash);
        return r;
    }

    // The same send through the forwarding hook and then directly.
    void compare(Call how, const std::vector<Step>& steps) {
        // The forwarded run is the reference, and the direct one is measured against it below.
        const Trace forwarded = run(forwarding, how, steps);
        const Trace direct = run(aa_paymaster_vantor, how, steps);
        // Stored apart from the trace, because last keeps only the direct run.
        forwardedAllocations = forwarded.allocations;
        EXPECT_EQ(direct.status, forwarded.status);
        EXPECT_EQ(direct.message, forwarded.message);
        EXPECT_EQ(direct.rpcError, forwarded.rpcError);
        EXPECT_EQ(direct.wire, forwarded.wire);
        EXPECT_EQ(direct.hash, forwarded.hash);
        last = direct;
    }
    Trace last;
    std::uint64_t forwardedAllocations = 0;
};

TEST_F(PaymasterDirect, SuccessfulSendsPutTheSameBytesOnTheWire) {
    struct Row {
        const char* name;
        Call how;
        bool policy;
        bool withKey;
    };
    // The policy flag decides whether the requests carry a fourth param, and withKey whether
    // eth_getCode is asked. Between them the rows reach all three entry points with and without a
    // paymaster context.
    const Row rows[] = {
        {"plain sponsored send", Call::Send, false, false},
        {"with a paymaster context", Call::Send, true, false},
        {"with send options", Call::SendWith, false, true},
        {"options and a paymaster context", Call::SendWith, true, true},
        {"prepared", Call::Prepare, false, false},
        {"prepared with a paymaster context", Call::Prepare, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows share one context, so a row without a policy has to clear what the row before it
        // set. A null pointer does that, and the length passed along with it then has no effect.
        ASSERT_EQ(aa_context_set_paymaster_context(ctx.get(),
                                                   row.policy ? reinterpret_cast<const std::uint8_t*>(kPolicy) : nullptr,
                                                   std::string_view(kPolicy).size()),
                  AA_OK);
        compare(row.how, script(row.withKey, row.how != Call::Prepare));
        EXPECT_EQ(last.status, AA_OK) << last.message;
        // Every scripted step was used, so the send did not skip a request.
        EXPECT_EQ(t.remaining(), 0u);
        // The direct path was taken: the operation was not parsed again.
        EXPECT_LT(last.allocations, forwardedAllocations);
        // Both paymaster requests end in the EntryPoint, the chain id and the
        // policy as the context holds it.
        const std::string tail = std::string(R"(,"0x0000000071727De22E5E9d8BAf0edAc6f37da032","0x89")") +
                                 (row.policy ? R"(,{"policyId":"sp-1","note":"a \"quoted\" word"})" : "") + "]";
        // After compare() the transport holds the direct run's requests, so this looks at the text
        // written without the middleware's entry.
        for (const test::Request& q : t.seen) {
            if (q.method.starts_with("pm_")) {
                EXPECT_TRUE(q.params.starts_with("[{\"sender\":")) << q.params;
                EXPECT_TRUE(q.params.ends_with(tail)) << q.params;
            }
        }
    }
}

TEST_F(PaymasterDirect, FailingPaymasterRepliesEndTheSameWay) {
    struct Row {
        const char* name;
        // Also sets how far the script runs: the steps after this one are cut off.
        std::size_t step;  // index in the script of the request that goes wrong
        std::string reply;
        Answer answer = Answer::Body;
        std::string message;
        // True only for replies that carry a JSON-RPC error object; a malformed result or a failed
        // transport leaves no record.
        bool recordsRpcError = false;
    };
    // Script indices: 0 nonce, 1 stub, 2 estimate, 3 final.
    const Row rows[] = {
        {"stub error reply", 1, test::errorReply("no sponsor"), Answer::Body,
         "pm_getPaymasterStubData failed: JsonRpcError", true},
        {"final error reply", 3, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"x","data":{"a":1}}})",
         Answer::Body, "pm_getPaymasterData failed: JsonRpcError", true},
        {"stub result not an object", 1, test::resultReply(R"("0x")"), Answer::Body,
         "pm_getPaymasterStubData failed: UnexpectedResponse"},
        {"final result without paymaster", 3, test::resultReply(R"({"paymasterData":"0x"})"), Answer::Body,
         "pm_getPaymasterData failed: MissingField"},
        {"stub bad address", 1, test::resultReply(R"({"paymaster":"0x12","paymasterData":"0x"})"), Answer::Body,
         "pm_getPaymasterStubData failed: InvalidAddressLength"},
        {"final bad hex", 3,
         test::resultReply(R"({"paymaster":"0x)" + std::string(40, 'b') + R"(","paymasterData":"0xzz"})"),
         Answer::Body, "pm_getPaymasterData failed: InvalidHexCharacter"},
        {"stub not JSON", 1, "<html>", Answer::Body, "pm_getPaymasterStubData failed: UnexpectedToken"},
        {"stub transport failure", 1, "", Answer::TransportFailure,
         "pm_getPaymasterStubData failed: HttpTransportFailed"},
        {"final transport failure", 3, "", Answer::TransportFailure, "pm_getPaymasterData failed: HttpTransportFailed"},
    };
    for (const bool policy : {false, true}) {
        ASSERT_EQ(aa_context_set_paymaster_context(
                      ctx.get(), policy ? reinterpret_cast<const std::uint8_t*>(kPolicy) : nullptr,
                      std::string_view(kPolicy).size()),
                  AA_OK);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (policy ? ", with a paymaster context" : ""));
            // Built without a nonce key, because an eth_getCode step would shift the row indices
            // by one.
            std::vector<Step> steps = script(false, true);
            steps[row.step].reply = row.reply;
            steps[row.step].answer = row.answer;
            // Drops everything after the failing request. With step 1 two steps remain, the nonce
            // and the stub, so a send that went on after the failure would find no step for its
            // next request.
            steps.resize(row.step + 1);
            compare(Call::Send, steps);
            // Every row ends in the same status, whichever phase went wrong; only the message
            // tells the phase and the cause.
            EXPECT_EQ(last.status, AA_ERR_PAYMASTER);
            EXPECT_EQ(last.message, row.message);
            // The first two rows leave a record and the third must not, so this also catches a
            // record that survives from an earlier send.
            EXPECT_EQ(last.rpcError.has_value(), row.recordsRpcError);
            EXPECT_EQ(t.remaining(), 0u);
        }
    }
}

// The host's cancel at every poll of a sponsored send: the pipeline's own
// before each middleware and the client's before each request.
TEST_F(PaymasterDirect, CancelAtEveryPollEndsTheSameWay) {
    // A trial run with cancelAt still 0, so nothing is cancelled and polls ends up as the number
    // of polls in a complete send.
    run(aa_paymaster_vantor, Call::Send, script(false, true));
    const int total = polls;
    // Guards against a loop that checks nothing or next to nothing, should the hook no longer be
    // polled.
    ASSERT_GE(total, 5);
    // The loop variable is the member that the hook reads, so raising it moves the stop one poll
    // further along. The loop includes total itself, which is the last poll of a full send.
    for (cancelAt = 1; cancelAt <= total; ++cancelAt) {
        SCOPED_TRACE(cancelAt);
        compare(Call::Send, script(false, true));
        // Steps are left over when the send stops early, so unlike the other tests this one
        // doesn't check for remaining steps.
        EXPECT_EQ(last.status, AA_ERR_CANCELLED);
        EXPECT_EQ(last.message, "cancelled by the host");
    }
}

// Every allocation of a direct sponsored send can fail: each failure is a
// documented one and (the sanitizer build checks) nothing leaks.
TEST_F(PaymasterDirect, OutOfMemoryAnywhereInADirectSponsoredSend) {
    ASSERT_EQ(aa_context_set_paymaster_context(ctx.get(), reinterpret_cast<const std::uint8_t*>(kPolicy),
                                               std::string_view(kPolicy).size()),
              AA_OK);
    // Installed here because the sweep calls the send itself and doesn't go through run().
    aa_context_set_paymaster_middleware(ctx.get(), aa_paymaster_vantor);
    std::uint8_t hash[32];
    const auto failures = test::sweepAllocationFailures([&] {
        // Scripted again on every run, since a failed send stops partway and leaves the steps
        // after that point unused.
        t.script(script(false, true));
        return aa_send_userop(account.get(), &call, 1, hash);
    });
    // The upper bound: a failure may be any of these pairs, depending on which step lost its
    // allocation, but nothing else. "earlier" marks the statuses that come without a message. A
    // listed pair doesn't have to occur.
    const std::set<test::Reported> documented = {
        {AA_ERR_RPC, "failed to create RPC client"},
        {AA_ERR_RPC, "getNonce failed: OutOfMemory"},
        {AA_ERR_OUT_OF_MEMORY, "earlier"},
        {AA_ERR_ENCODING, "failed to encode execute calldata"},
        {AA_ERR_ENCODING, "failed to build factory calldata"},
        {AA_ERR_JSON_SERIALIZE, "earlier"},
        {AA_ERR_PAYMASTER, "failed to create RPC client for paymaster"},
        {AA_ERR_PAYMASTER, "pm_getPaymasterStubData failed: OutOfMemory"},
        {AA_ERR_PAYMASTER, "pm_getPaymasterData failed: OutOfMemory"},
        {AA_ERR_GAS_ESTIMATION, "eth_estimateUserOperationGas failed: OutOfMemory"},
        {AA_ERR_JSON_SERIALIZE, "failed to serialize final UserOp"},
        {AA_ERR_RPC, "eth_sendUserOperation failed: OutOfMemory"},
    };
    for (const test::Reported& f : failures) EXPECT_TRUE(documented.count(f)) << f;
    // The lower bound: these three must occur, which shows that the sweep really reached the
    // paymaster's client and both of its requests. Without it, a sweep that failed only in the
    // early steps would pass.
    for (const test::Reported& must : {test::Reported{AA_ERR_PAYMASTER, "failed to create RPC client for paymaster"},
                                     test::Reported{AA_ERR_PAYMASTER, "pm_getPaymasterStubData failed: OutOfMemory"},
                                     test::Reported{AA_ERR_PAYMASTER, "pm_getPaymasterData failed: OutOfMemory"}}) {
        EXPECT_TRUE(failures.count(must)) << must;
    }
}

}  // namespace
