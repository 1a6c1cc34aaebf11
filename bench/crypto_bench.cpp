// Keccak-256 beside the system OpenSSL's SHA3-256 (the same permutation with
// another padding), and the library's signing beside a bare secp256k1
// signature with the same key and message.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "bench_support.hpp"
#include "crypto/keccak.hpp"

namespace {

const std::vector<std::uint8_t>& input() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> v(64 * 1024);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 131 + 7);
        return v;
    }();
    return data;
}

void BM_Keccak256(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::uint8_t* p = input().data();
    for (auto _ : state) {
        auto d = vantor::crypto::hash(p, n);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_Keccak256)->Arg(32)->Arg(136)->Arg(1024)->Arg(64 * 1024);

// One context and one fetched algorithm reused: OpenSSL at its fastest.
void BM_OpenSSL_SHA3_256(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::uint8_t* p = input().data();
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        unsigned char d[32];
        unsigned int len = 0;
        if (EVP_DigestInit_ex2(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, p, n) != 1 ||
            EVP_DigestFinal_ex(ctx, d, &len) != 1) {
            state.SkipWithError("SHA3-256 failed");
            break;
        }
        benchmark::DoNotOptimize(d);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_OpenSSL_SHA3_256)->Arg(32)->Arg(136)->Arg(1024)->Arg(64 * 1024);

// The floor: secp256k1_ecdsa_sign_recoverable on a context made once, over
// the EIP-191 digest the library signs for the same operation.
void BM_BareSign(benchmark::State& state) {
    bench::Host h;
    aa_userop* op = nullptr;
    aa_userop_build(h.account, &h.call, 1, &op);
    std::uint8_t hash[32];
    aa_userop_hash(op, h.account, hash);
    aa_userop_destroy(op);
    const auto digest = bench::personalDigest(hash);
    const bench::BareSigner signer;
    std::uint8_t sig[65];
    for (auto _ : state) {
        if (!signer.sign(digest.data(), sig)) {
            state.SkipWithError("sign failed");
            break;
        }
        benchmark::DoNotOptimize(sig);
    }
}
BENCHMARK(BM_BareSign);

// aa_userop_sign with a local signer: the operation's hash, the EIP-191
// digest, a signing context of its own, the signature stored in the record.
void BM_UserOpSign_Local(benchmark::State& state) {
    bench::Host h;
    aa_userop* op = nullptr;
    aa_userop_build(h.account, &h.call, 1, &op);
    for (auto _ : state) {
        if (aa_userop_sign(op, h.account) != AA_OK) {
            state.SkipWithError(aa_get_last_error());
            break;
        }
    }
    aa_userop_destroy(op);
}
BENCHMARK(BM_UserOpSign_Local);

// aa_userop_sign through a custom signer whose message callback is the bare
// signer above: what the library adds around a host's own signing.
struct HostKey {
    bench::BareSigner signer;
    static int signMessage(void* user, const std::uint8_t* message, std::size_t len, std::uint8_t* out) {
        if (len != 32) return 1;
        const auto digest = bench::personalDigest(message);
        return static_cast<HostKey*>(user)->signer.sign(digest.data(), out) ? 0 : 1;
    }
    static int signHash(void* user, const std::uint8_t* hash, std::uint8_t* out) {
        return static_cast<HostKey*>(user)->signer.sign(hash, out) ? 0 : 1;
    }
    static void address(void*, std::uint8_t* out) { std::memset(out, 0x42, 20); }
};

void BM_UserOpSign_Custom(benchmark::State& state) {
    bench::Host h;
    HostKey key;
    const aa_signer_callbacks callbacks{HostKey::signHash, HostKey::signMessage, HostKey::signHash, HostKey::address};
    aa_signer* signer = nullptr;
    aa_account* account = nullptr;
    aa_signer_custom(&callbacks, &key, &signer);
    aa_account_create(h.ctx, signer, 1, 0, &account);
    aa_userop* op = nullptr;
    aa_userop_build(account, &h.call, 1, &op);
    for (auto _ : state) {
        if (aa_userop_sign(op, account) != AA_OK) {
            state.SkipWithError(aa_get_last_error());
            break;
        }
    }
    aa_userop_destroy(op);
    aa_account_destroy(account);
    aa_signer_destroy(signer);
}
BENCHMARK(BM_UserOpSign_Custom);

}  // namespace
