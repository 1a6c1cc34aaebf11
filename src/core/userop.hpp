// The ERC-4337 v0.7 user operation with packed initCode and paymasterAndData:
// its hash, its RPC object (the unpacked field set bundlers and paymasters
// take) and its flat text form.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/keccak.hpp"
#include "json/value.hpp"
#include "primitives/address.hpp"
#include "primitives/uint.hpp"
#include "utils/alloc.hpp"

namespace vantor::core {

// The EntryPoint v0.7, exactly as sent in requests, and its bytes.
inline constexpr std::string_view kEntryPointText = "0x0000000071727De22E5E9d8BAf0edAc6f37da032";
inline constexpr Address kEntryPoint{{0x00, 0x00, 0x00, 0x00, 0x71, 0x72, 0x7d, 0xe2, 0x2e, 0x5e,
                                      0x9d, 0x8b, 0xaf, 0x0e, 0xda, 0xc6, 0xf3, 0x7d, 0xa0, 0x32}};

// The byte strings are views into memory owned by whoever assembled the
// operation.
struct UserOp {
    Address sender;
    U256 nonce;
    std::span<const std::uint8_t> initCode;
    std::span<const std::uint8_t> callData;
    U128 callGasLimit = 0;
    U128 verificationGasLimit = 0;
    U256 preVerificationGas;
    U128 maxFeePerGas = 0;
    U128 maxPriorityFeePerGas = 0;
    std::span<const std::uint8_t> paymasterAndData;
};

// The EntryPoint's getUserOpHash; allocates nothing.
crypto::Digest computeHash(const UserOp& op, const Address& entryPoint, const U256& chainId) noexcept;

// The RPC object with the given signature, every string and table from `a`.
Result<json::Value> toJsonValue(const UserOp& op, Allocator a, std::span<const std::uint8_t> signature) noexcept;

// The flat text form: eleven keys, no white space, in a block of exactly its
// length from `a`. Failures other than the final block are reported as
// InvalidValue (the text could not be produced), the final block as
// OutOfMemory.
Result<std::string_view> toJsonText(const UserOp& op, std::span<const std::uint8_t> signature,
                                    Allocator a) noexcept;

// "0x" and the value's hex digits without leading zeros ("0x0" for zero),
// into `out` (at least 66 bytes); returns the length.
std::size_t formatQuantity(const U256& v, char* out) noexcept;

}  // namespace vantor::core
