// Shared pieces of the benchmarks: the key, account and call every row uses,
// a bare secp256k1 signer to compare with, an in-memory JSON-RPC endpoint
// behind the context's transport hook, and the heap-allocation counter.
#pragma once

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "crypto/keccak.hpp"
#include "utils/alloc.hpp"
#include "vantor_aa.h"

namespace bench {

inline constexpr std::uint8_t kKeyByte = 7;  // private key 0x00..07
inline constexpr char kRpcUrl[] = "http://127.0.0.1:1/rpc";  // never dialled: the transport answers

inline void privateKey(std::uint8_t out[32]) {
    std::memset(out, 0, 32);
    out[31] = kKeyByte;
}

// The EIP-191 digest of a 32-byte hash, as a host signer computes it.
inline vantor::crypto::Digest personalDigest(const std::uint8_t hash32[32]) {
    static constexpr char kPrefix[] = "\x19" "Ethereum Signed Message:\n32";
    vantor::crypto::Keccak256 k;
    k.absorb(kPrefix, sizeof kPrefix - 1);
    k.absorb(hash32, 32);
    return k.finish();
}

// secp256k1 with one context made once: the floor under every signature.
class BareSigner {
public:
    BareSigner() : ctx_(secp256k1_context_create(SECP256K1_CONTEXT_NONE)) { privateKey(key_); }
    ~BareSigner() { secp256k1_context_destroy(ctx_); }
    BareSigner(const BareSigner&) = delete;
    BareSigner& operator=(const BareSigner&) = delete;

    // r || s || v (v = recovery id + 27); false on failure.
    bool sign(const std::uint8_t digest[32], std::uint8_t out[65]) const {
        secp256k1_ecdsa_recoverable_signature sig;
        if (secp256k1_ecdsa_sign_recoverable(ctx_, &sig, digest, key_, nullptr, nullptr) != 1) return false;
        int recid = 0;
        secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx_, out, &recid, &sig);
        out[64] = static_cast<std::uint8_t>(recid + 27);
        return true;
    }

private:
    secp256k1_context* ctx_;
    std::uint8_t key_[32];
};

// A JSON-RPC endpoint in memory: answers each method of a send (with the
// built-in gas and paymaster middleware) with a fixed reply. The nonce is 0
// and the account has no code, so every operation carries its init code.
class MemoryEndpoint {
public:
    static int transport(void* user_data, const char*, const std::uint8_t* body, std::size_t body_len,
                         std::uint8_t** out, std::size_t* out_len) {
        auto* self = static_cast<MemoryEndpoint*>(user_data);
        ++self->requests;
        const std::string_view reply = replyFor(methodOf({reinterpret_cast<const char*>(body), body_len}));
        if (reply.empty()) return 1;
        auto* block = static_cast<std::uint8_t*>(std::malloc(reply.size()));
        if (block == nullptr) return 1;
        std::memcpy(block, reply.data(), reply.size());
        *out = block;
        *out_len = reply.size();
        return 0;
    }

    std::uint64_t requests = 0;

private:
    static std::string_view methodOf(std::string_view body) {
        constexpr std::string_view kKey = "\"method\":\"";
        const std::size_t at = body.find(kKey);
        if (at == std::string_view::npos) return {};
        const std::size_t start = at + kKey.size();
        return body.substr(start, body.find('"', start) - start);
    }

    static std::string_view replyFor(std::string_view method) {
        static const std::string kNonce = result("\"0x" + std::string(64, '0') + "\"");
        static const std::string kGasPrice = result(
            R"({"slow":{"maxFeePerGas":"0x3b9aca00","maxPriorityFeePerGas":"0x3b9aca00"},)"
            R"("standard":{"maxFeePerGas":"0x59682f00","maxPriorityFeePerGas":"0x59682f00"},)"
            R"("fast":{"maxFeePerGas":"0x77359400","maxPriorityFeePerGas":"0x77359400"}})");
        // Stub data: validity window (12 bytes) and a zero 65-byte signature.
        static const std::string kStub = result(
            R"({"paymaster":"0x7777777777777777777777777777777777777777","paymasterData":"0x)" +
            std::string(2 * 77, '0') + R"(","paymasterPostOpGasLimit":"0x1"})");
        static const std::string kEstimate = result(
            R"({"preVerificationGas":"0xb3c4","verificationGasLimit":"0x5e9b1","callGasLimit":"0x3a6a",)"
            R"("paymasterVerificationGasLimit":"0x7a86","paymasterPostOpGasLimit":"0x1"})");
        // Final data: validity window and the paymaster's 65-byte signature.
        static const std::string kFinal = result(
            R"({"paymaster":"0x7777777777777777777777777777777777777777","paymasterData":"0x000000000000006553f10000)" +
            std::string(2 * 64, 'c') + R"(1b"})");
        static const std::string kSent = result("\"0x" + std::string(64, '1') + "\"");
        if (method == "eth_call") return kNonce;
        if (method == "vantor_getUserOperationGasPrice") return kGasPrice;
        if (method == "pm_getPaymasterStubData") return kStub;
        if (method == "eth_estimateUserOperationGas") return kEstimate;
        if (method == "pm_getPaymasterData") return kFinal;
        if (method == "eth_sendUserOperation") return kSent;
        return {};
    }

    static std::string result(const std::string& value) {
        return R"({"jsonrpc":"2.0","id":1,"result":)" + value + "}";
    }
};

// A context over the in-memory endpoint, a local signer and an account
// (version 1, index 0), with one call of 68 bytes of call data (an ERC-20
// transfer's size).
struct Host {
    aa_context* ctx = nullptr;
    aa_signer* signer = nullptr;
    aa_account* account = nullptr;
    MemoryEndpoint endpoint;
    std::uint8_t data[68];
    aa_call call{};

    explicit Host(bool paymaster = false) {
        std::uint8_t key[32];
        privateKey(key);
        aa_context_create("bench", "", kRpcUrl, 1, &ctx);
        aa_context_set_http_transport(ctx, &MemoryEndpoint::transport, &endpoint);
        aa_context_set_gas_middleware(ctx, aa_gas_vantor);
        if (paymaster) aa_context_set_paymaster_middleware(ctx, aa_paymaster_vantor);
        aa_signer_local(key, &signer);
        aa_account_create(ctx, signer, 1, 0, &account);
        for (std::size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 1);
        std::memset(call.target, 0x11, sizeof call.target);
        call.data = data;
        call.data_len = sizeof data;
    }
    ~Host() {
        aa_account_destroy(account);
        aa_signer_destroy(signer);
        aa_context_destroy(ctx);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
};

// Heap allocations made by the library on this thread so far (every byte it
// allocates goes through its allocation seam, which counts them).
inline std::uint64_t allocations() { return vantor::heapAllocationCount(); }

}  // namespace bench
