#include "core/authorization.hpp"

#include <cstring>

namespace vantor::core {

namespace {

// The EIP-7702 transaction type, which prefixes the signed payload.
constexpr std::uint8_t kSetCodeMagic = 0x05;

// Appends the RLP string of an unsigned integer: its big-endian bytes without
// leading zeros (none for zero), a single byte below 0x80 as itself.
std::uint8_t* putRlpUint(std::uint8_t* p, std::uint64_t v) noexcept {
    std::uint8_t be[8];
    std::size_t n = 0;
    for (int shift = 56; shift >= 0; shift -= 8) {
        const auto b = static_cast<std::uint8_t>(v >> shift);
        if (n == 0 && b == 0) continue;
        be[n++] = b;
    }
    if (n == 1 && be[0] < 0x80) {
        *p++ = be[0];
        return p;
    }
    *p++ = static_cast<std::uint8_t>(0x80 + n);
    std::memcpy(p, be, n);
    return p + n;
}

}  // namespace

crypto::Digest authorizationHash(std::uint64_t chainId, const Address& address, std::uint64_t nonce) noexcept {
    // The list's payload is at most 9 + 21 + 9 bytes, below 56: its header is
    // one byte.
    std::uint8_t payload[39];
    std::uint8_t* p = putRlpUint(payload, chainId);
    *p++ = 0x80 + 20;
    std::memcpy(p, address.bytes.data(), 20);
    p = putRlpUint(p + 20, nonce);
    const auto payloadLen = static_cast<std::size_t>(p - payload);

    crypto::Keccak256 k;
    const std::uint8_t head[2] = {kSetCodeMagic, static_cast<std::uint8_t>(0xc0 + payloadLen)};
    k.absorb(head, sizeof head);
    k.absorb(payload, payloadLen);
    return k.finish();
}

}  // namespace vantor::core
