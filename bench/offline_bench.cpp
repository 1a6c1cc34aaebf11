// Offline road through the C interface: account creation, build, hash, sign
// and the JSON text. Run: scripts/bench.sh
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "vantor_aa.h"

namespace {

// Times single steps of a user operation with no send involved. Setup makes the context, signer,
// account and calls before the timed loop, and the benchmark's argument, where there is one, sets
// the number of calls. Account creation and build release their result inside the loop; hash, sign
// and JSON work on one operation built beforehand, so build time stays out of their figures.
struct Setup {
    aa_context* ctx = nullptr;
    aa_signer* signer = nullptr;
    aa_account* account = nullptr;
    std::vector<aa_call> calls;
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(256, 0x5a);

    explicit Setup(std::size_t n_calls) : calls(n_calls) {
        std::uint8_t key[32] = {};
        key[31] = 7;
        aa_context_create("bench", "", "", 1, &ctx);
        aa_signer_local(key, &signer);
        aa_account_create(ctx, signer, 1, 0, &account);
        for (auto& c : calls) {
            std::memset(c.target, 0x11, 20);
            // All calls share one buffer, so data must not be resized once these pointers are set.
            c.data = data.data();
            c.data_len = data.size();
        }
    }
    // Releases in reverse order of creation, as the account was made from the signer and the
    // context.
    ~Setup() {
        aa_account_destroy(account);
        aa_signer_destroy(signer);
        aa_context_destroy(ctx);
    }
};

void BM_AccountCreate(benchmark::State& state) {
    Setup s(1);
    for (auto _ : state) {
        aa_account* a = nullptr;
        // Index 1 differs from the account Setup already made at index 0.
        aa_account_create(s.ctx, s.signer, 1, 1, &a);
        aa_account_destroy(a);
    }
}
BENCHMARK(BM_AccountCreate);

void BM_BuildUserOp(benchmark::State& state) {
    Setup s(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        aa_userop* op = nullptr;
        aa_userop_build(s.account, s.calls.data(), s.calls.size(), &op);
        aa_userop_destroy(op);
    }
}
BENCHMARK(BM_BuildUserOp)->Arg(1)->Arg(10)->Arg(100);

void BM_HashUserOp(benchmark::State& state) {
    Setup s(static_cast<std::size_t>(state.range(0)));
    aa_userop* op = nullptr;
    aa_userop_build(s.account, s.calls.data(), s.calls.size(), &op);
    std::uint8_t hash[32];
    for (auto _ : state) {
        aa_userop_hash(op, s.account, hash);
        // Keeps the compiler from treating the hash as unused.
        benchmark::DoNotOptimize(hash);
    }
    aa_userop_destroy(op);
}
BENCHMARK(BM_HashUserOp)->Arg(1)->Arg(100);

void BM_SignUserOp(benchmark::State& state) {
    Setup s(1);
    aa_userop* op = nullptr;
    aa_userop_build(s.account, s.calls.data(), s.calls.size(), &op);
    for (auto _ : state) aa_userop_sign(op, s.account);
    aa_userop_destroy(op);
}
BENCHMARK(BM_SignUserOp);

void BM_UserOpToJson(benchmark::State& state) {
    Setup s(static_cast<std::size_t>(state.range(0)));
    aa_userop* op = nullptr;
    aa_userop_build(s.account, s.calls.data(), s.calls.size(), &op);
    for (auto _ : state) {
        std::uint8_t* json = nullptr;
        std::size_t len = 0;
        aa_userop_to_json(op, &json, &len);
        // Freed in every round, so the time includes the release and memory does not pile up.
        aa_free(json);
    }
    aa_userop_destroy(op);
}
BENCHMARK(BM_UserOpToJson)->Arg(1)->Arg(100);

}  // namespace
