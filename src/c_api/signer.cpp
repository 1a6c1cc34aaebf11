#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "c_api/last_error.hpp"
#include "signers/handle.hpp"

using vantor::capi::setLastError;
using vantor::signers::LocalSigner;

namespace {

// Moves an initialised local state into a fresh handle; the caller wipes its
// copy either way.
aa_status makeLocalHandle(const LocalSigner& state, aa_signer** out_signer) noexcept {
    const vantor::Allocator heap = vantor::cHeap();
    auto* h = static_cast<aa_signer*>(heap.alloc(sizeof(aa_signer), alignof(aa_signer)));
    if (h == nullptr) return AA_ERR_OUT_OF_MEMORY;
    new (h) aa_signer{heap, {}, SignerKind::Local};
    h->state.local = state;
    *out_signer = h;
    return AA_OK;
}

// One draw of 32 bytes from the kernel's secure source; false if it cannot be
// had in full.
bool fillRandom(std::uint8_t out[32]) noexcept {
    std::size_t got = 0;
    while (got < 32) {
        const ssize_t r = getrandom(out + got, 32 - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

extern "C" {

AA_API aa_status aa_signer_local(const uint8_t* private_key, aa_signer** out_signer) {
    if (out_signer == nullptr) return AA_ERR_NULL_ARGUMENT;
    if (private_key == nullptr) return AA_ERR_INVALID_PRIVATE_KEY;
    std::uint8_t key[32];
    std::memcpy(key, private_key, sizeof key);
    LocalSigner state;
    const bool ok = LocalSigner::init(state, key).has_value();
    vantor::secureWipe(key, sizeof key);
    if (!ok) {
        setLastError({"failed to initialize local signer from private key"});
        return AA_ERR_INVALID_PRIVATE_KEY;
    }
    const aa_status st = makeLocalHandle(state, out_signer);
    state.wipe();
    return st;
}

AA_API aa_status aa_signer_generate(aa_signer** out_signer) {
    if (out_signer == nullptr) return AA_ERR_NULL_ARGUMENT;
    std::uint8_t key[32];
    LocalSigner state;
    const bool ok = fillRandom(key) && LocalSigner::init(state, key).has_value();
    vantor::secureWipe(key, sizeof key);
    if (!ok) {
        setLastError({"failed to initialize signer from generated key"});
        return AA_ERR_INVALID_PRIVATE_KEY;
    }
    const aa_status st = makeLocalHandle(state, out_signer);
    state.wipe();
    return st;
}

AA_API aa_status aa_signer_custom(const aa_signer_callbacks* callbacks, void* user_data, aa_signer** out_signer) {
    if (out_signer == nullptr) return AA_ERR_NULL_ARGUMENT;
    if (callbacks == nullptr) return AA_ERR_NULL_SIGNER;
    const vantor::Allocator heap = vantor::cHeap();
    auto* h = static_cast<aa_signer*>(heap.alloc(sizeof(aa_signer), alignof(aa_signer)));
    if (h == nullptr) return AA_ERR_OUT_OF_MEMORY;
    new (h) aa_signer{heap, {}, SignerKind::Custom};
    h->state.custom = vantor::signers::CustomSigner{callbacks, user_data};
    *out_signer = h;
    return AA_OK;
}

AA_API void aa_signer_destroy(aa_signer* signer) {
    if (signer == nullptr) return;
    const vantor::Allocator a = signer->allocator;
    // Every kind's state is wiped: for a local signer it holds the key.
    vantor::secureWipe(&signer->state, sizeof signer->state);
    a.free(signer, sizeof(aa_signer));
}

}  // extern "C"
