// Every heap allocation the library makes goes through one seam that these
// tests make fail at the k-th allocation, for every k until the operation
// succeeds: each failure must come back as the documented status, leave the
// outputs untouched and leak nothing (the sanitizer build checks leaks).
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "c_api/last_error.hpp"
#include "handles/userop.hpp"
#include "handles/signer.hpp"
#include "support/fault_sweep.hpp"
#include "support/handles.hpp"
#include "utils/alloc.hpp"

using namespace vantor;

namespace {

// Fills the record's arena so that its next allocation needs the heap.
void exhaustArena(aa_userop* op) {
    // With the heap refused, the arena can only hand out bytes from the blocks it already owns, so
    // the loop ends once these are used up. Without this line the arena could keep fetching new
    // blocks and the loop would go on until memory ran out.
    failHeapAllocationsFrom(1);
    // Single bytes with alignment 1 leave no gap that a later small request could still fit into.
    while (op->arena.allocator().alloc(1, 1) != nullptr) {
    }
    // Heap allocations work again on return, so a caller that wants the next operation to fail
    // must switch failures on after this call, not before it.
    failHeapAllocationsFrom(0);
}

// A local-key account and a freshly built single-call operation.
struct SingleCallOp {
    // The member order matters: each initializer uses the members above it, and destruction runs
    // in reverse, so the operation goes first, then the account, then the signer and context it
    // was made from.
    std::array<std::uint8_t, 32> key = test::key32(1);
    test::Context ctx = test::makeContext();
    test::Signer signer = test::makeLocalSigner(key.data());
    test::Account account = test::makeAccount(ctx.get(), signer.get());
    // Runs while the struct is being constructed, so it may only touch members declared above. The
    // check is an EXPECT because a fatal assertion can't be used in a function that returns a
    // value.
    test::UserOp op = [this] {
        aa_call call{};
        aa_userop* raw = nullptr;
        EXPECT_EQ(aa_userop_build(account.get(), &call, 1, &raw), AA_OK);
        return test::UserOp(raw);
    }();
};

}  // namespace

TEST(OutOfMemory, ContextCreate) {
    // The lambda hands its status back to the sweep, which collects one entry per failing run and
    // stops at the run that succeeds. The operation must therefore start from fresh locals and
    // release what it made each time.
    auto failures = test::sweepAllocations([] {
        aa_context* ctx = nullptr;
        const aa_status st = aa_context_create("project", "reserved", "http://127.0.0.1:1", 1, &ctx);
        if (st == AA_OK) {
            aa_context_destroy(ctx);
        } else {
            EXPECT_EQ(ctx, nullptr);
        }
        return st;
    });
    // Four entries mean four allocations: runs 1 to 4 each lose one of them and run 5 succeeds. A
    // new allocation in context creation changes this number.
    ASSERT_EQ(failures.size(), 4u);  // record, then three texts
    EXPECT_EQ(failures[0].status, AA_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(failures[0].message, "out of memory creating context");
    // Starts at 1 because only the loss of the record has a message of its own. "earlier" is the
    // text in place before the call, so finding it shows that the call set no message.
    for (std::size_t i = 1; i < failures.size(); ++i) {
        EXPECT_EQ(failures[i].status, AA_ERR_OUT_OF_MEMORY);
        EXPECT_EQ(failures[i].message, "earlier");
    }
}

TEST(OutOfMemory, SignersAndAccount) {
    const auto key = test::key32(1);
    test::FakeSigner fake;
    // The three ways to make a signer share one expectation, so they run through the same body.
    // The lambdas capture by reference, which works because key and fake outlive the loop.
    for (auto make : std::vector<std::function<aa_status(aa_signer**)>>{
             [&](aa_signer** out) { return aa_signer_local(key.data(), out); },
             [&](aa_signer** out) { return aa_signer_generate(out); },
             [&](aa_signer** out) { return aa_signer_custom(&fake.callbacks, &fake, out); }}) {
        auto failures = test::sweepAllocations([&] {
            aa_signer* s = nullptr;
            const aa_status st = make(&s);
            // Called after failed runs too, with s as the failed call left it, unlike the context
            // and account sweeps, which destroy only on success.
            aa_signer_destroy(s);
            return st;
        });
        // Each way of making a signer allocates exactly once, whatever the source of its key.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].status, AA_ERR_OUT_OF_MEMORY);
        EXPECT_EQ(failures[0].message, "earlier");
    }
    auto ctx = test::makeContext();
    auto signer = test::makeLocalSigner(key.data());
    auto failures = test::sweepAllocations([&] {
        aa_account* a = nullptr;
        const aa_status st = aa_account_create(ctx.get(), signer.get(), 0, 0, &a);
        if (st == AA_OK) aa_account_destroy(a);
        return st;
    });
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].status, AA_ERR_OUT_OF_MEMORY);
}

TEST(OutOfMemory, UserOpBuildAndText) {
    const auto key = test::key32(1);
    auto ctx = test::makeContext();
    auto signer = test::makeLocalSigner(key.data());
    auto account = test::makeAccount(ctx.get(), signer.get());
    // Only the first call points at these bytes, and the others stay zeroed. The buffer lives
    // outside the loop because the calls hold a bare pointer to it.
    std::vector<std::uint8_t> big(5000, 0x42);
    // One call and three calls cover both the single and the batch encoding, which report
    // different messages.
    for (std::size_t n : {1u, 3u}) {
        std::vector<aa_call> calls(n);
        calls[0].data = big.data();
        calls[0].data_len = big.size();
        const std::set<std::string> encoding_messages = {"failed to encode execute calldata",
                                                         "failed to encode batch execute calldata",
                                                         "failed to build factory calldata"};
        auto failures = test::sweepAllocations([&] {
            // A non-null marker that is never dereferenced. Starting from null would not show the
            // difference between an output left alone and one overwritten with null.
            aa_userop* op = reinterpret_cast<aa_userop*>(0x1);
            const aa_status st = aa_userop_build(account.get(), calls.data(), calls.size(), &op);
            if (st == AA_OK) {
                aa_userop_destroy(op);
            } else {
                EXPECT_EQ(op, reinterpret_cast<aa_userop*>(0x1));
            }
            return st;
        });
        // The number of allocations is not fixed here, so this only makes sure that the loop below
        // has something to check.
        ASSERT_FALSE(failures.empty());
        for (const auto& f : failures) {
            // An allocation lost during encoding comes back as an encoding error and must carry
            // one of the three listed texts. Any other failure has to be plain out of memory,
            // whose message is not checked.
            if (f.status == AA_ERR_ENCODING) {
                EXPECT_TRUE(encoding_messages.count(f.message)) << f.message;
            } else {
                EXPECT_EQ(f.status, AA_ERR_OUT_OF_MEMORY);
            }
        }
    }

    aa_call call{};
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_userop_build(account.get(), &call, 1, &raw), AA_OK);
    test::UserOp op(raw);
    std::set<aa_status> seen;
    auto failures = test::sweepAllocations([&] {
        // Both outputs start with values the call would not produce, so a failed run that wrote
        // only the pointer or only the length is noticed.
        std::uint8_t* json = reinterpret_cast<std::uint8_t*>(0x1);
        std::size_t len = 7;
        const aa_status st = aa_userop_to_json(op.get(), &json, &len);
        if (st == AA_OK) {
            aa_free(json);
        } else {
            EXPECT_TRUE(json == reinterpret_cast<std::uint8_t*>(0x1) && len == 7);
        }
        return st;
    });
    for (const auto& f : failures) {
        seen.insert(f.status);
        EXPECT_EQ(f.message, "earlier");
    }
    // Equality works both ways: each of the two statuses must turn up in at least one run, and no
    // third one may.
    EXPECT_EQ(seen, (std::set<aa_status>{AA_ERR_JSON_SERIALIZE, AA_ERR_OUT_OF_MEMORY}));
}

TEST(OutOfMemory, SignAndApplyIntoAFullArena) {
    const SingleCallOp f;
    aa_account* account = f.account.get();
    aa_userop* op = f.op.get();

    // Filling the arena first and then refusing the heap leaves signing nowhere to get memory
    // from. The other order would not work, since exhaustArena ends by allowing heap allocations
    // again.
    exhaustArena(op);
    failHeapAllocationsFrom(1);
    capi::setLastError({"earlier"});
    EXPECT_EQ(aa_userop_sign(op, account), AA_ERR_OUT_OF_MEMORY);
    failHeapAllocationsFrom(0);
    // The signature must still be the zeros it was built with, not a partly written one.
    for (std::uint8_t b : op->signature) EXPECT_EQ(b, 0);

    // Large data, so that decoding it and packing it each need a fresh block.
    const std::string pm = R"({"paymaster":"0x)" + std::string(40, '1') + R"(","paymasterData":"0x)" +
                           std::string(80000, 'a') + R"("})";
    // Filled once more so that the first arena allocation of the apply needs the heap. Every run
    // of the sweep uses this same operation, so a failed apply must also leave it fit for the next
    // attempt.
    exhaustArena(op);
    auto failures = test::sweepAllocations([&] {
        return aa_userop_apply_paymaster_json(op, reinterpret_cast<const std::uint8_t*>(pm.data()), pm.size());
    });
    // Many runs fail alike, so the set folds them into distinct outcomes. The comparison then
    // requires all three to occur and allows no other.
    std::set<std::pair<aa_status, std::string>> seen;
    for (const auto& f : failures) seen.insert({f.status, f.message});
    EXPECT_EQ(seen, (std::set<std::pair<aa_status, std::string>>{{AA_ERR_JSON_PARSE, "failed to parse paymaster JSON"},
                                                                  {AA_ERR_JSON_PARSE, "earlier"},
                                                                  {AA_ERR_OUT_OF_MEMORY, "earlier"}}));
    // The 80000 hex digits give 40000 bytes, behind a 52-byte head: a 20-byte address and two
    // 16-byte gas limits.
    EXPECT_EQ(op->op.paymasterAndData.size(), 52u + 40000u);

    const std::string gas = R"({"callGasLimit":"0x5"})";
    failures = test::sweepAllocations([&] {
        return aa_userop_apply_gas_json(op, reinterpret_cast<const std::uint8_t*>(gas.data()), gas.size());
    });
    ASSERT_FALSE(failures.empty());
    // Unlike the paymaster reply above, every lost allocation here is a parse failure with its own
    // message.
    for (const auto& f : failures) {
        EXPECT_EQ(f.status, AA_ERR_JSON_PARSE);
        EXPECT_EQ(f.message, "failed to parse gas JSON");
    }
    EXPECT_TRUE(op->op.callGasLimit == 5);
}

TEST(OutOfMemory, HashingAndSigningTouchNoHeap) {
    const SingleCallOp f;
    aa_account* account = f.account.get();
    aa_userop* op = f.op.get();
    aa_signer* signer = f.signer.get();

    // Until failures are switched off below, any heap allocation is refused. Results are kept in
    // locals and checked only afterwards.
    failHeapAllocationsFrom(1);
    std::uint8_t hash[32];
    const aa_status hashed = aa_userop_hash(op, account, hash);
    const signers::Signer s = signers::bindSigner(*signer);
    const bool signed_hash = s.signHash(s.context, crypto::Digest{}).has_value();
    const bool signed_message = s.signMessage(s.context, std::span<const std::uint8_t>(hash, 32)).has_value();
    // Read while the refusal is still on. Expecting 0 is stricter than expecting success, which
    // code that recovers from a refused allocation could also reach.
    const std::uint64_t attempts = heapAllocationCount();
    failHeapAllocationsFrom(0);
    EXPECT_EQ(hashed, AA_OK);
    EXPECT_TRUE(signed_hash && signed_message);
    EXPECT_EQ(attempts, 0u);
}
