// The record behind aa_signer: one fixed-size handle for every signer kind.
#pragma once

#include <cstdint>

#include "signers/custom.hpp"
#include "signers/json_rpc.hpp"
#include "signers/local.hpp"
#include "utils/alloc.hpp"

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
