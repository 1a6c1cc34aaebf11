// Checking a signature of any address in one deployless eth_call (ERC-6492):
// the call data of the library's validator, and the wrapping of an
// undeployed account's signature with its factory call.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/keccak.hpp"
#include "json_rpc/client.hpp"
#include "primitives/address.hpp"
#include "utils/alloc.hpp"

namespace vantor::core {

// The ERC-6492 suffix that marks a wrapped signature.
inline constexpr std::uint8_t kWrappedSignatureMagic[32] = {
    0x64, 0x92, 0x64, 0x92, 0x64, 0x92, 0x64, 0x92, 0x64, 0x92, 0x64, 0x92, 0x64, 0x92, 0x64, 0x92,
    0x64, 0x92, 0x64, 0x92, 0x64, 0x92, 0x64, 0x92, 0x64, 0x92, 0x64, 0x92, 0x64, 0x92, 0x64, 0x92};

// The validator's creation code followed by abi.encode(signer, hash,
// signature), in one exact-size block from `a`. The only failure is
// OutOfMemory (also when the length would overflow).
[[nodiscard]] Result<std::span<std::uint8_t>> validatorCallData(Allocator a, const Address& signer,
                                                                const crypto::Digest& hash,
                                                                std::span<const std::uint8_t> signature) noexcept;

// abi.encode(factory, factoryData, signature) || the magic, where the factory
// is the first 20 bytes of `initCode` and its data the rest. `initCode` holds
// at least 20 bytes. The only failure is OutOfMemory.
[[nodiscard]] Result<std::span<std::uint8_t>> wrapSignature(Allocator a, std::span<const std::uint8_t> initCode,
                                                            std::span<const std::uint8_t> signature) noexcept;

// The validator's verdict: eth_call of `data` with no "to" at "latest",
// answered with one byte, 1 (valid) or 0. A reply whose error says the call
// reverted is a verdict of 0, recorded as any error reply but without the
// warning line. Failures: the client's (an error reply that is
// not a revert: JsonRpcError), UnexpectedResponse (any other answer),
// OutOfMemory.
[[nodiscard]] Result<bool> callValidator(json_rpc::Client& client, Allocator a,
                                         std::span<const std::uint8_t> data) noexcept;

}  // namespace vantor::core
