// User operations through the C interface: account creation, build, hash,
// JSON text, build + sign + JSON as a host does, and whole sends through an
// in-memory endpoint, each with the library's heap allocations per operation
// (the `allocs` counter). Run: scripts/bench.sh
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_support.hpp"
#include "vantor_aa.h"

namespace {

// Library heap allocations per iteration of the timed loop.
class AllocationCounter {
public:
    explicit AllocationCounter(benchmark::State& state) : state_(state), start_(bench::allocations()) {}
    ~AllocationCounter() {
        state_.counters["allocs"] = benchmark::Counter(static_cast<double>(bench::allocations() - start_),
                                                       benchmark::Counter::kAvgIterations);
    }
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

private:
    benchmark::State& state_;
    std::uint64_t start_;
};

// n calls of 256 bytes each on an account whose context has no endpoint.
struct Setup {
    aa_context* ctx = nullptr;
    aa_signer* signer = nullptr;
    aa_account* account = nullptr;
    std::vector<aa_call> calls;
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(256, 0x5a);

    explicit Setup(std::size_t n_calls) : calls(n_calls) {
        std::uint8_t key[32];
        bench::privateKey(key);
        aa_context_create("bench", "", "", 1, &ctx);
        aa_signer_local(key, &signer);
        aa_account_create(ctx, signer, 1, 0, &account);
        for (auto& c : calls) {
            std::memset(c.target, 0x11, 20);
            c.data = data.data();
            c.data_len = data.size();
        }
    }
    ~Setup() {
        aa_account_destroy(account);
        aa_signer_destroy(signer);
        aa_context_destroy(ctx);
    }
};

void BM_AccountCreate(benchmark::State& state) {
    Setup s(1);
    AllocationCounter count(state);
    for (auto _ : state) {
        aa_account* a = nullptr;
        aa_account_create(s.ctx, s.signer, 1, 1, &a);
        aa_account_destroy(a);
    }
}
BENCHMARK(BM_AccountCreate);

void BM_BuildUserOp(benchmark::State& state) {
    Setup s(static_cast<std::size_t>(state.range(0)));
    AllocationCounter count(state);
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
    {
        AllocationCounter count(state);
        for (auto _ : state) {
            aa_userop_hash(op, s.account, hash);
            benchmark::DoNotOptimize(hash);
        }
    }
    aa_userop_destroy(op);
}
BENCHMARK(BM_HashUserOp)->Arg(1)->Arg(100);

void BM_UserOpToJson(benchmark::State& state) {
    Setup s(static_cast<std::size_t>(state.range(0)));
    aa_userop* op = nullptr;
    aa_userop_build(s.account, s.calls.data(), s.calls.size(), &op);
    {
        AllocationCounter count(state);
        for (auto _ : state) {
            std::uint8_t* json = nullptr;
            std::size_t len = 0;
            aa_userop_to_json(op, &json, &len);
            aa_free(json);
        }
    }
    aa_userop_destroy(op);
}
BENCHMARK(BM_UserOpToJson)->Arg(1)->Arg(100);

// What a host does to hand a deploying one-call operation to a bundler by
// itself: build (nonce 0, init code), sign with the local signer, write the
// JSON text, release both. Compare with one BM_BareSign.
void BM_BuildSignJson(benchmark::State& state) {
    bench::Host h;
    AllocationCounter count(state);
    for (auto _ : state) {
        aa_userop* op = nullptr;
        std::uint8_t* json = nullptr;
        std::size_t len = 0;
        if (aa_userop_build(h.account, &h.call, 1, &op) != AA_OK || aa_userop_sign(op, h.account) != AA_OK ||
            aa_userop_to_json(op, &json, &len) != AA_OK) {
            state.SkipWithError(aa_get_last_error());
            break;
        }
        benchmark::DoNotOptimize(json);
        aa_free(json);
        aa_userop_destroy(op);
    }
}
BENCHMARK(BM_BuildSignJson);

// aa_send_userop of the same operation through the in-memory endpoint:
// nonce, gas price, estimate (signed once), submit (signed again); with the
// paymaster also stub and final data (signed before each). Compare with two
// and four BM_BareSign.
void sendRow(benchmark::State& state, bool paymaster) {
    bench::Host h(paymaster);
    const std::uint64_t requestsPerSend = paymaster ? 6 : 4;
    std::uint8_t hash[32];
    {
        AllocationCounter count(state);
        for (auto _ : state) {
            if (aa_send_userop(h.account, &h.call, 1, hash) != AA_OK) {
                state.SkipWithError(aa_get_last_error());
                break;
            }
        }
    }
    if (h.endpoint.requests != state.iterations() * requestsPerSend && !state.error_occurred())
        state.SkipWithError("unexpected number of JSON-RPC requests per send");
}

void BM_Send(benchmark::State& state) { sendRow(state, false); }
BENCHMARK(BM_Send);

void BM_SendPaymaster(benchmark::State& state) { sendRow(state, true); }
BENCHMARK(BM_SendPaymaster);

}  // namespace
