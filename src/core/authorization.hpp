// An EIP-7702 authorization: the tuple an address's owner signs to delegate
// the address's code to a contract, and the digest that is signed.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/keccak.hpp"
#include "primitives/address.hpp"

namespace vantor::core {

struct Authorization {
    std::uint64_t chainId = 0;  // 0: valid on every chain
    Address address;            // the delegate
    std::uint64_t nonce = 0;    // the authorizing address's transaction nonce
    std::uint8_t yParity = 0;   // 0 or 1
    std::array<std::uint8_t, 32> r{};
    std::array<std::uint8_t, 32> s{};

    friend bool operator==(const Authorization&, const Authorization&) = default;
};

// EIP-7702 takes an authorization's nonce below 2^64 - 1 only.
constexpr bool isAuthorizationNonce(std::uint64_t nonce) noexcept { return nonce != UINT64_MAX; }

// keccak256(0x05 || rlp([chainId, address, nonce])).
crypto::Digest authorizationHash(std::uint64_t chainId, const Address& address, std::uint64_t nonce) noexcept;

}  // namespace vantor::core
