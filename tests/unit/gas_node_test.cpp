// aa_gas_node: the priority fee, then the latest block's base fee, every way
// either request fails, and what an allocation failure anywhere leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/handles.hpp"
#include "support/scripted_transport.hpp"

using test::Answer;
using test::expectDocumented;
using test::quietly;
using test::Reported;
using test::ScriptedTransport;
using test::Step;

namespace {

constexpr const char* kUrl = "http://127.0.0.1:1/rpc";
constexpr std::uint64_t kChain = 137;

std::string reply(const std::string& result) { return test::resultReply(result); }
std::string quoted(const std::string& s) { return '"' + s + '"'; }

const Step kRpcError{.reply = test::errorReply("AA21 didn't pay prefund")};
const Step kTransportFails{.answer = Answer::TransportFailure};

// The node's two answers: 2 x 0x1dcd6500 + 0x5f5e100 = 0x4190ab00 / 0x5f5e100.
std::vector<Step> nodeSteps() {
    // Both requests carry fixed ids, and the allocation sweep replays these steps on one context,
    // so the expectation is that numbering starts at 1 again with each call.
    return {{.method = "eth_maxPriorityFeePerGas", .id = 1, .params = "[]", .reply = reply(quoted("0x5f5e100"))},
            {.method = "eth_getBlockByNumber", .id = 2, .params = R"(["latest",false])",
             .reply = reply(R"({"number":"0x10","baseFeePerGas":"0x1dcd6500"})")}};
}



}  // namespace

TEST(GasNode, TipThenLatestBlockAndEveryWayThatFails) {
    // A row is one call. An unset `block` says the tip's failure must end the call before the
    // second request, and an empty `message` selects the success checks; the two fee fields are
    // read just in that case.
    struct Case {
        std::string name;
        Step tip;
        std::optional<Step> block;  // unset: not asked
        std::string message;        // "" for success
        std::uint64_t maxFee = 0, tipOut = 0;
    };
    // Fills in the request side, so a row states the answer alone. The step is taken by value,
    // which leaves shared constants such as `kRpcError` untouched.
    auto tip = [](Step s) {
        s.method = "eth_maxPriorityFeePerGas";
        s.id = 1;
        s.params = "[]";
        return s;
    };
    auto block = [](Step s) -> std::optional<Step> {
        s.method = "eth_getBlockByNumber";
        s.id = 2;
        s.params = R"(["latest",false])";
        return s;
    };
    auto r = [](const std::string& result) { return Step{.reply = reply(result)}; };
    // Wraps a base fee in a block reply. The fee goes in as raw text, so rows can pass malformed
    // digits as easily as valid ones.
    auto base = [&](const std::string& fee) { return block(r(R"({"number":"0x1","baseFeePerGas":")" + fee + R"("})")); };
    // These are 2^64 and 2^256, the first values that no longer fit in 64 and 256 bits.
    const std::string beyond64 = "0x1" + std::string(16, '0'), beyond256 = "0x1" + std::string(64, '0');
    const std::string tipFailed = "eth_maxPriorityFeePerGas failed: ", blockFailed = "eth_getBlockByNumber failed: ";
    // The max fee is twice the base fee plus the tip. In "64 digits" that is 2 x 3 + 2 = 8, and
    // the "largest max fee" row gives 2 x (2^63 - 1) + 1 = 2^64 - 1, which just fits; a tip of 2
    // there, or a base fee of 2^63, reaches 2^64 and must be an overflow. A well-formed number
    // that is too large reports Overflow, while a wrong type or bad digit reports an unexpected
    // response or, for the base fee, a missing field.
    const Case cases[] = {
        {"fees", tip(r(quoted("0x5f5e100"))), base("0x1dcd6500"), "", 0x4190ab00, 0x5f5e100},
        {"zero", tip(r(quoted("0x0"))), base("0x"), "", 0, 0},
        {"64 digits", tip(r(quoted("0x" + std::string(63, '0') + "2"))), base("0X" + std::string(63, '0') + "3"), "", 8,
         2},
        {"largest max fee", tip(r(quoted("0x1"))), base("0x7fffffffffffffff"), "", UINT64_MAX, 1},
        {"largest tip", tip(r(quoted("0xffffffffffffffff"))), base("0x0"), "", UINT64_MAX, UINT64_MAX},
        // The tip.
        {"tip error", tip(kRpcError), std::nullopt, tipFailed + "JsonRpcError"},
        {"tip transport", tip(kTransportFails), std::nullopt, tipFailed + "HttpTransportFailed"},
        {"tip no result", tip({.reply = R"({"id":1})"}), std::nullopt, tipFailed + "MissingResult"},
        {"tip number", tip(r("5")), std::nullopt, "eth_maxPriorityFeePerGas: unexpected response"},
        {"tip null", tip(r("null")), std::nullopt, "eth_maxPriorityFeePerGas: unexpected response"},
        {"tip not hex", tip(r(quoted("0x5z"))), std::nullopt, "eth_maxPriorityFeePerGas: unexpected response"},
        {"tip beyond 64 bits", tip(r(quoted(beyond64))), std::nullopt, tipFailed + "Overflow"},
        {"tip beyond 256 bits", tip(r(quoted(beyond256))), std::nullopt, tipFailed + "Overflow"},
        // The block.
        {"block error", tip(r(quoted("0x1"))), block(kRpcError), blockFailed + "JsonRpcError"},
        {"block transport", tip(r(quoted("0x1"))), block(kTransportFails), blockFailed + "HttpTransportFailed"},
        {"block null", tip(r(quoted("0x1"))), block(r("null")), "eth_getBlockByNumber: unexpected response"},
        {"block text", tip(r(quoted("0x1"))), block(r(quoted("0x1"))), "eth_getBlockByNumber: unexpected response"},
        {"no base fee", tip(r(quoted("0x1"))), block(r(R"({"number":"0x1"})")), "eth_getBlockByNumber: missing baseFeePerGas"},
        {"base fee number", tip(r(quoted("0x1"))), block(r(R"({"baseFeePerGas":7})")),
         "eth_getBlockByNumber: missing baseFeePerGas"},
        {"base fee not hex", tip(r(quoted("0x1"))), base("0x7q"), "eth_getBlockByNumber: missing baseFeePerGas"},
        {"base fee beyond 64 bits", tip(r(quoted("0x0"))), base(beyond64), blockFailed + "Overflow"},
        {"base fee beyond 256 bits", tip(r(quoted("0x0"))), base(beyond256), blockFailed + "Overflow"},
        {"twice the base fee", tip(r(quoted("0x0"))), base("0x8000000000000000"), blockFailed + "Overflow"},
        {"base fee and tip", tip(r(quoted("0x2"))), base("0x7fffffffffffffff"), blockFailed + "Overflow"},
    };
    // One context serves the whole table, so a failed call must leave nothing behind that changes
    // the next row.
    auto ctx = test::makeContext(5, kUrl);
    ScriptedTransport t;
    t.install(ctx.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.script({c.tip});
        if (c.block) t.add(*c.block);
        // Neither number occurs as an expected fee, so finding them afterwards proves that a
        // failing call wrote to neither output.
        aa_gas_price out{111, 222};
        // Plants a message beforehand: success must leave it in place, and a failure must replace
        // it.
        vantor::capi::setLastError({"earlier"});
        const aa_status st = quietly([&] { return aa_gas_node(ctx.get(), &out); });
        // Zero left means that each scripted request was really made, so a row with a block cannot
        // pass by stopping after the tip.
        EXPECT_EQ(t.remaining(), 0u);
        if (c.message.empty()) {
            EXPECT_EQ(st, AA_OK);
            EXPECT_STREQ(aa_get_last_error(), "earlier");
            EXPECT_EQ(out.max_fee_per_gas, c.maxFee);
            EXPECT_EQ(out.max_priority_fee_per_gas, c.tipOut);
        } else {
            EXPECT_EQ(st, AA_ERR_RPC);
            EXPECT_EQ(aa_get_last_error(), c.message);
            EXPECT_EQ(out.max_fee_per_gas, 111u);
            EXPECT_EQ(out.max_priority_fee_per_gas, 222u);
        }
    }

    // An empty script starts a new record of requests, so the check at the end sees just the three
    // calls below.
    t.script({});
    aa_gas_price out{111, 222};
    vantor::capi::setLastError({"earlier"});
    // With both pointers null the context error wins, which fixes the order of the two checks.
    // These refusals also keep the earlier error message and send nothing.
    EXPECT_EQ(aa_gas_node(nullptr, nullptr), AA_ERR_NULL_CONTEXT);
    EXPECT_EQ(aa_gas_node(nullptr, &out), AA_ERR_NULL_CONTEXT);
    EXPECT_EQ(aa_gas_node(ctx.get(), nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "earlier");
    EXPECT_TRUE(t.seen.empty());
}

// ---------------------------------------------------------------------------
// Allocation failures: each failing run reports one of the documented
// outcomes and leaves the outputs as they were; the sanitizer build checks
// that nothing leaks.

TEST(GasNode, OutOfMemory) {
    // The empty URL makes the call build one itself, a step that can run out of memory; a given
    // URL skips it.
    for (const char* rpc : {"", kUrl}) {
        SCOPED_TRACE(rpc);
        auto ctx = test::makeContext(kChain, rpc);
        ScriptedTransport t;
        t.install(ctx.get());
        const auto failures = test::sweepAllocationFailures([&] {
            // Each run of the sweep uses up its steps, so the script is loaded again inside the
            // lambda.
            t.script(nodeSteps());
            aa_gas_price out{111, 222};
            const aa_status st = aa_gas_node(ctx.get(), &out);
            // Both outputs change together or not at all: a failure after the tip has been read
            // must not leave the tip behind.
            EXPECT_EQ(out.max_fee_per_gas, st == AA_OK ? 0x4190ab00u : 111u);
            EXPECT_EQ(out.max_priority_fee_per_gas, st == AA_OK ? 0x5f5e100u : 222u);
            return st;
        });
        // These are the failures the sweep has to meet at least once, as opposed to the full list
        // of permitted ones passed below. The URL failure joins them for the empty URL alone,
        // since it cannot happen otherwise.
        std::vector<Reported> reached = {{AA_ERR_RPC, "failed to create RPC client for gas price"},
                                        {AA_ERR_RPC, "eth_maxPriorityFeePerGas failed: OutOfMemory"},
                                        {AA_ERR_RPC, "eth_getBlockByNumber failed: OutOfMemory"}};
        if (*rpc == '\0') reached.push_back({AA_ERR_RPC, "failed to build RPC URL for gas price"});
        expectDocumented(failures,
                         {{AA_ERR_RPC, "failed to build RPC URL for gas price"},
                          {AA_ERR_RPC, "failed to create RPC client for gas price"},
                          {AA_ERR_RPC, "eth_maxPriorityFeePerGas failed: OutOfMemory"},
                          {AA_ERR_RPC, "eth_getBlockByNumber failed: OutOfMemory"}},
                         reached);
    }
}
