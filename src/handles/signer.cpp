#include "handles/signer.hpp"

#include <cstring>
#include <new>

#include "utils/random.hpp"

namespace vantor::signers {

Signer bindSigner(aa_signer& handle) noexcept {
    switch (handle.kind) {
        case SignerKind::Local:
            return handle.state.local.asSigner();
        case SignerKind::Custom:
            return handle.state.custom.asSigner();
        case SignerKind::JsonRpc:
            return handle.state.rpc.asSigner();
    }
    return Signer{};
}

}  // namespace vantor::signers

namespace vantor::handles {

namespace {

constexpr const char* kLocalKeyRejected = "failed to initialize local signer from private key";
constexpr const char* kGeneratedKeyRejected = "failed to initialize signer from generated key";
constexpr const char* kRpcSignerFailed = "failed to initialize JSON-RPC signer";

// A fresh handle of the given kind with an empty state, or null.
aa_signer* newHandle(SignerKind kind) noexcept {
    const Allocator heap = cHeap();
    auto* h = static_cast<aa_signer*>(heap.alloc(sizeof(aa_signer), alignof(aa_signer)));
    if (h != nullptr) new (h) aa_signer{heap, {}, kind};
    return h;
}

// Sets up a local signer from `key` in a new handle (its signing context is
// created in place); a rejected key fails with `rejected`. The caller wipes
// its copy of the key; a rejected state is wiped here.
Outcome<aa_signer*> createLocal(const std::uint8_t key[32], const char* rejected) noexcept {
    if (!signers::LocalSigner::keyInRange(key)) return stop(AA_ERR_INVALID_PRIVATE_KEY, rejected);
    aa_signer* h = newHandle(SignerKind::Local);
    if (h == nullptr) return stop(AA_ERR_OUT_OF_MEMORY);
    if (!signers::LocalSigner::init(h->state.local, key)) {
        destroySigner(h);
        return stop(AA_ERR_INVALID_PRIVATE_KEY, rejected);
    }
    return h;
}

}  // namespace

Outcome<aa_signer*> createLocalSigner(const std::uint8_t* privateKey) noexcept {
    std::uint8_t key[32];
    std::memcpy(key, privateKey, sizeof key);
    auto signer = createLocal(key, kLocalKeyRejected);
    secureWipe(key, sizeof key);
    return signer;
}

Outcome<aa_signer*> generateSigner() noexcept {
    std::uint8_t key[32];
    Outcome<aa_signer*> signer = stop(AA_ERR_INVALID_PRIVATE_KEY, kGeneratedKeyRejected);
    if (fillRandom(key)) signer = createLocal(key, kGeneratedKeyRejected);
    secureWipe(key, sizeof key);
    return signer;
}

Outcome<aa_signer*> createCustomSigner(const aa_signer_callbacks* callbacks, void* userData) noexcept {
    aa_signer* h = newHandle(SignerKind::Custom);
    if (h == nullptr) return stop(AA_ERR_OUT_OF_MEMORY);
    h->state.custom = signers::CustomSigner{callbacks, userData};
    return h;
}

Outcome<aa_signer*> createRpcSigner(const char* url, const std::uint8_t* address20) noexcept {
    const Allocator heap = cHeap();
    auto url_copy = heap.dupText(url);
    if (!url_copy) return stop(AA_ERR_OUT_OF_MEMORY, kRpcSignerFailed);
    aa_signer* h = newHandle(SignerKind::JsonRpc);
    if (h == nullptr) {
        heap.freeText(*url_copy);
        return stop(AA_ERR_OUT_OF_MEMORY);
    }
    h->state.rpc = signers::JsonRpcSigner{heap, *url_copy, Address::fromBytes(address20)};
    return h;
}

void destroySigner(aa_signer* signer) noexcept {
    const Allocator a = signer->allocator;
    if (signer->kind == SignerKind::JsonRpc) signer->state.rpc.release();
    // Every kind's state is wiped: for a local signer it holds the key.
    secureWipe(&signer->state, sizeof signer->state);
    a.free(signer, sizeof(aa_signer));
}

}  // namespace vantor::handles
