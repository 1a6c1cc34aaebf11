// The ERC-4337 user operation with packed initCode and paymasterAndData (the
// same for EntryPoint v0.7 and v0.8): its hash under either EntryPoint, its
// RPC object (the unpacked field set bundlers and paymasters take) and its
// flat text form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/authorization.hpp"
#include "core/entry_point.hpp"
#include "crypto/keccak.hpp"
#include "json/value.hpp"
#include "primitives/address.hpp"
#include "primitives/uint.hpp"
#include "utils/alloc.hpp"

namespace vantor::core {

// The byte strings are views into memory owned by whoever assembled the
// operation. An array is never written once an operation refers to it (a new
// value is a new array) and stays allocated as long as its owner, so the
// same view always holds the same bytes; HashCache relies on that.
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
    // The EIP-7702 authorization sent with the operation (EntryPoint v0.8):
    // part of its RPC and flat texts, not of its hash.
    std::optional<Authorization> authorization;
};

// The layout of a packed paymasterAndData: the paymaster's address, its
// verification and post-op gas limits (16 bytes each, big-endian), then the
// paymaster's data.
struct PaymasterFields {
    static constexpr std::size_t kPaymaster = 0;
    static constexpr std::size_t kVerificationGasLimit = 20;
    static constexpr std::size_t kPostOpGasLimit = 36;
    static constexpr std::size_t kData = 52;  // also the size of everything before the data

    // A view of `packed`, which must hold at least kData bytes (see fits).
    explicit PaymasterFields(std::span<const std::uint8_t> packed) noexcept : packed_(packed) {}
    static bool fits(std::span<const std::uint8_t> packed) noexcept { return packed.size() >= kData; }

    Address paymaster() const noexcept { return Address::fromBytes(packed_.data() + kPaymaster); }
    U128 verificationGasLimit() const noexcept { return u128FromBigEndian(packed_.data() + kVerificationGasLimit); }
    U128 postOpGasLimit() const noexcept { return u128FromBigEndian(packed_.data() + kPostOpGasLimit); }
    std::span<const std::uint8_t> data() const noexcept { return packed_.subspan(kData); }

private:
    std::span<const std::uint8_t> packed_;
};

// The operation as getUserOpHash packs it: eight ABI words, the byte strings
// replaced by their digests.
inline constexpr std::size_t kPackedUserOpSize = 256;

// EntryPoint v0.7's getUserOpHash at `entryPoint`; allocates nothing.
crypto::Digest computeHash(const UserOp& op, const Address& entryPoint, const U256& chainId) noexcept;
// The getUserOpHash of either EntryPoint; allocates nothing.
crypto::Digest computeHash(const UserOp& op, const EntryPoint& entryPoint, const U256& chainId) noexcept;

// The same hash, kept from one call to the next. The digest of each byte
// string is kept for the view it was taken of, and the hash itself for the
// exact words it was taken of (the fields, the byte strings' digests, the
// EntryPoint and the chain id). So hashing an unchanged operation again costs
// no Keccak block, and after a change only the changed byte string and the
// blocks of the words are hashed (two when the first block of the words, up
// to the top of the verification gas limit, is as before, else three).
// Whatever changed, the result is computeHash's. Allocates nothing; not for two threads at once.
class HashCache {
public:
    // EntryPoint v0.7's hash at `entryPoint`.
    crypto::Digest hash(const UserOp& op, const Address& entryPoint, const U256& chainId) noexcept;
    // Either EntryPoint's hash (for v0.8 the kept sponge is not used: its
    // words are hashed whole).
    crypto::Digest hash(const UserOp& op, const EntryPoint& entryPoint, const U256& chainId) noexcept;

    // Takes `digest` as the digest of the init code `bytes` (a view that
    // stays as it is, like every byte string of the operation), which the
    // caller knows already: an account's init code is the same in every
    // operation built for it.
    void knowInitCode(std::span<const std::uint8_t> bytes, const crypto::Digest& digest) noexcept {
        initCode_ = StringDigest{bytes.data(), bytes.size(), true, digest};
    }

private:
    // The digest of the byte string last seen in one field.
    struct StringDigest {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        bool known = false;
        crypto::Digest digest{};

        const crypto::Digest& of(std::span<const std::uint8_t> bytes) noexcept;
    };

    StringDigest initCode_, callData_, paymasterAndData_;
    // The packed operation, EntryPoint and chain id of the last hash, and the
    // sponge after the packed operation's first block.
    std::uint8_t packed_[kPackedUserOpSize] = {};
    crypto::Keccak256 head_;
    bool headKnown_ = false;  // head_ holds packed_'s first block
    EntryPointVersion version_ = EntryPointVersion::V07;
    Address entryPoint_;
    U256 chainId_;
    bool known_ = false;
    crypto::Digest hash_{};
};

// The RPC object with the given signature as compact JSON text, byte for
// byte what json::write makes of that object (members sender, nonce,
// factory and factoryData when there is init code, callData, the gas fields,
// paymaster, its two gas limits and paymasterData when there is
// paymasterAndData, signature, and eip7702Auth when the operation carries an
// authorization; quantities without leading zeros, bytes as lowercase hex),
// without building the object: in a block of exactly its
// length from `a`. The only failure is OutOfMemory.
[[nodiscard]] Result<std::string_view> toRpcText(const UserOp& op, std::span<const std::uint8_t> signature, Allocator a) noexcept;

// The start of the RPC text: sender, nonce, factory, factoryData and
// callData. The signatures of a send change only what follows, so the start
// is written once and copied from then on. It is kept for the exact fields
// it was written from (the byte strings by view, as HashCache keeps them),
// in a block from the allocator it was made with, released with it.
class RpcTextHead {
public:
    explicit RpcTextHead(Allocator a) noexcept : a_(a) {}
    ~RpcTextHead() { a_.freeText(text_); }
    RpcTextHead(const RpcTextHead&) = delete;
    RpcTextHead& operator=(const RpcTextHead&) = delete;

    // The start for `op`: the kept one, or one written anew. The only
    // failure is OutOfMemory.
    [[nodiscard]] Result<std::string_view> of(const UserOp& op) noexcept;

private:
    Allocator a_;
    std::string_view text_;  // empty until written (a start is never empty)
    Address sender_;
    U256 nonce_;
    std::span<const std::uint8_t> initCode_, callData_;
};

// toRpcText's text, its start taken from `head`.
[[nodiscard]] Result<std::string_view> toRpcText(const UserOp& op, std::span<const std::uint8_t> signature, Allocator a,
                                   RpcTextHead& head) noexcept;

// The flat text form: eleven keys (and eip7702Auth after them when the
// operation carries an authorization), no white space, in a block of exactly its
// length from `a`. Failures other than the final block are reported as
// InvalidValue (the text could not be produced), the final block as
// OutOfMemory.
[[nodiscard]] Result<std::string_view> toJsonText(const UserOp& op, std::span<const std::uint8_t> signature,
                                    Allocator a) noexcept;

// "0x" and the value's hex digits without leading zeros ("0x0" for zero),
// into `out` (at least 66 bytes); returns the length.
std::size_t formatQuantity(const U256& v, char* out) noexcept;

}  // namespace vantor::core
