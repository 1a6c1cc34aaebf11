#include <cstring>
#include <new>

#include "c_api/last_error.hpp"
#include "signers/handle.hpp"
#include "utils/random.hpp"

using vantor::capi::setLastError;
using vantor::signers::LocalSigner;

namespace {

// A fresh handle of the given kind with an empty state, or null.
aa_signer* newHandle(SignerKind kind) noexcept {
    const vantor::Allocator heap = vantor::cHeap();
    auto* h = static_cast<aa_signer*>(heap.alloc(sizeof(aa_signer), alignof(aa_signer)));
    if (h != nullptr) new (h) aa_signer{heap, {}, kind};
    return h;
}

// Sets up a local signer from `key` in a new handle (its signing context is
// created in place), recording `message` when the key is rejected. The caller
// wipes its copy of the key; a rejected state is wiped here.
aa_status createLocal(const std::uint8_t key[32], const char* message, aa_signer** out_signer) noexcept {
    if (!LocalSigner::keyInRange(key)) {
        setLastError({message});
        return AA_ERR_INVALID_PRIVATE_KEY;
    }
    aa_signer* h = newHandle(SignerKind::Local);
    if (h == nullptr) return AA_ERR_OUT_OF_MEMORY;
    if (!LocalSigner::init(h->state.local, key)) {
        aa_signer_destroy(h);
        setLastError({message});
        return AA_ERR_INVALID_PRIVATE_KEY;
    }
    *out_signer = h;
    return AA_OK;
}

}  // namespace

extern "C" {

AA_API aa_status aa_signer_local(const uint8_t* private_key, aa_signer** out_signer) {
    if (out_signer == nullptr) return AA_ERR_NULL_ARGUMENT;
    if (private_key == nullptr) return AA_ERR_INVALID_PRIVATE_KEY;
    std::uint8_t key[32];
    std::memcpy(key, private_key, sizeof key);
    const aa_status st = createLocal(key, "failed to initialize local signer from private key", out_signer);
    vantor::secureWipe(key, sizeof key);
    return st;
}

AA_API aa_status aa_signer_generate(aa_signer** out_signer) {
    if (out_signer == nullptr) return AA_ERR_NULL_ARGUMENT;
    static constexpr char kMessage[] = "failed to initialize signer from generated key";
    std::uint8_t key[32];
    aa_status st = AA_ERR_INVALID_PRIVATE_KEY;
    if (vantor::fillRandom(key)) {
        st = createLocal(key, kMessage, out_signer);
    } else {
        setLastError({kMessage});
    }
    vantor::secureWipe(key, sizeof key);
    return st;
}

AA_API aa_status aa_signer_custom(const aa_signer_callbacks* callbacks, void* user_data, aa_signer** out_signer) {
    if (out_signer == nullptr) return AA_ERR_NULL_ARGUMENT;
    if (callbacks == nullptr) return AA_ERR_NULL_SIGNER;
    aa_signer* h = newHandle(SignerKind::Custom);
    if (h == nullptr) return AA_ERR_OUT_OF_MEMORY;
    h->state.custom = vantor::signers::CustomSigner{callbacks, user_data};
    *out_signer = h;
    return AA_OK;
}

AA_API aa_status aa_signer_rpc(const char* url, const uint8_t* address, aa_signer** out_signer) {
    if (out_signer == nullptr) return AA_ERR_NULL_ARGUMENT;
    if (url == nullptr) return AA_ERR_NULL_SIGNER;
    if (address == nullptr) return AA_ERR_NULL_ARGUMENT;
    const vantor::Allocator heap = vantor::cHeap();
    auto url_copy = heap.dupText(url);
    if (!url_copy) {
        setLastError({"failed to initialize JSON-RPC signer"});
        return AA_ERR_OUT_OF_MEMORY;
    }
    aa_signer* h = newHandle(SignerKind::JsonRpc);
    if (h == nullptr) {
        heap.freeText(*url_copy);
        return AA_ERR_OUT_OF_MEMORY;
    }
    h->state.rpc = vantor::signers::JsonRpcSigner{heap, *url_copy, vantor::Address::fromBytes(address)};
    *out_signer = h;
    return AA_OK;
}

AA_API void aa_signer_destroy(aa_signer* signer) {
    if (signer == nullptr) return;
    const vantor::Allocator a = signer->allocator;
    if (signer->kind == SignerKind::JsonRpc) signer->state.rpc.release();
    // Every kind's state is wiped: for a local signer it holds the key.
    vantor::secureWipe(&signer->state, sizeof signer->state);
    a.free(signer, sizeof(aa_signer));
}

}  // extern "C"
