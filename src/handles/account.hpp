// The record behind aa_account.
#pragma once

#include <cstdint>

#include "crypto/keccak.hpp"
#include "handles/context.hpp"
#include "primitives/address.hpp"
#include "signers/handle.hpp"

struct aa_account {
    aa_context* context;                     // borrowed
    aa_signer* signer;                       // borrowed
    vantor::signers::Signer validatorSigner;  // bound to the signer handle's state
    std::uint32_t index;
    std::uint8_t version;
    vantor::Address owner;
    vantor::Address address;
    // The digest of the init code every operation built for this account
    // carries, when it could be computed at creation.
    bool initCodeDigestKnown = false;
    vantor::crypto::Digest initCodeDigest{};
};
