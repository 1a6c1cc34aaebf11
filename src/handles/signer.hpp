// The record behind aa_signer: one fixed-size handle for every signer kind,
// and its whole life.
#pragma once

#include <cstdint>

#include "signers/custom.hpp"
#include "signers/json_rpc.hpp"
#include "signers/local.hpp"
#include "utils/alloc.hpp"
#include "utils/outcome.hpp"
#include "vantor_aa.h"

enum class SignerKind : std::uint8_t { Local = 0, JsonRpc = 1, Custom = 2 };

struct aa_signer {
    vantor::Allocator allocator;
    union State {
        vantor::signers::LocalSigner local;
        vantor::signers::JsonRpcSigner rpc;
        vantor::signers::CustomSigner custom;
    } state;
    SignerKind kind;
};

namespace vantor::signers {

// The interface bound to the handle's state by its kind.
Signer bindSigner(aa_signer& handle) noexcept;

}  // namespace vantor::signers

namespace vantor::handles {

// A local signer of the 32-byte key (copied into the handle only; every
// temporary copy is wiped).
[[nodiscard]] Outcome<aa_signer*> createLocalSigner(const std::uint8_t* privateKey) noexcept;
// A local signer of a fresh random key.
[[nodiscard]] Outcome<aa_signer*> generateSigner() noexcept;
// A signer of the host's callbacks (not checked).
[[nodiscard]] Outcome<aa_signer*> createCustomSigner(const aa_signer_callbacks* callbacks, void* userData) noexcept;
// A signer asking the endpoint at `url` (copied) for `address20`'s signatures.
[[nodiscard]] Outcome<aa_signer*> createRpcSigner(const char* url, const std::uint8_t* address20) noexcept;

// Releases the handle, its state wiped first (for a local signer it holds
// the key).
void destroySigner(aa_signer* signer) noexcept;

}  // namespace vantor::handles
