// The bundler requests of a send: the EntryPoint nonce read through eth_call,
// gas estimation and submission.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/entry_point.hpp"
#include "json/value.hpp"
#include "json_rpc/client.hpp"
#include "primitives/address.hpp"
#include "primitives/uint.hpp"

namespace vantor::core {

struct GasEstimate {
    U128 callGasLimit = 0;
    U128 verificationGasLimit = 0;
    U256 preVerificationGas;
    U128 paymasterVerificationGasLimit = 0;
    U128 paymasterPostOpGasLimit = 0;
};

// The params of a request about one user operation: its 32-byte hash as "0x"
// text, alone in an array, all borrowed from this object (so building them
// cannot fail).
class HashParams {
public:
    explicit HashParams(const std::uint8_t hash[32]) noexcept;
    HashParams(const HashParams&) = delete;
    HashParams& operator=(const HashParams&) = delete;

    const json::Value& get() const noexcept { return params_; }

private:
    char text_[66];
    json::Value item_;
    json::Value params_;
};

// The sender's nonce under `key` (192 bits; the upper 64 bits of the value
// are ignored): eth_call of getNonce(address,uint192) to the EntryPoint whose
// address text is `entryPoint`.
[[nodiscard]] Result<U256> readNonce(json_rpc::Client& client, const Address& sender, const U256& key = {},
                                     std::string_view entryPoint = kEntryPointText) noexcept;

// Whether code is deployed at `address`: eth_getCode at "latest" answered
// with more than "0x". Failures: the client's, UnexpectedResponse,
// InvalidHexCharacter.
[[nodiscard]] Result<bool> hasCode(json_rpc::Client& client, const Address& address) noexcept;

// What an address's code says of an EIP-7702 delegation.
struct CodeState {
    enum Kind : std::uint8_t { None, Delegation, Other } kind = None;
    Address delegate;  // for Delegation

    // Whether the code is the delegation to `to`.
    bool delegatesTo(const Address& to) const noexcept { return kind == Delegation && delegate == to; }
};

// The code at `address` at "latest" (eth_getCode): none, the delegation
// designator 0xef0100 || delegate, or any other code. Failures: the client's,
// UnexpectedResponse (also for an odd digit count), InvalidHexCharacter.
[[nodiscard]] Result<CodeState> readCodeState(json_rpc::Client& client, const Address& address) noexcept;

// The address's transaction nonce at "latest" (eth_getTransactionCount), at
// most 64 bits. Failures: the client's, UnexpectedResponse, the quantity
// reader's.
[[nodiscard]] Result<std::uint64_t> readTransactionCount(json_rpc::Client& client, const Address& address) noexcept;

// eth_estimateUserOperationGas for the RPC object of a signed operation, as
// compact JSON text (toRpcText), at the EntryPoint whose address text is
// `entryPoint`.
[[nodiscard]] Result<GasEstimate> estimateUserOperationGas(json_rpc::Client& client, std::string_view userOp,
                                                           std::string_view entryPoint = kEntryPointText) noexcept;

// eth_sendUserOperation of the same; the bundler's result text, copied into
// `a`.
[[nodiscard]] Result<std::string_view> sendUserOperation(json_rpc::Client& client, Allocator a, std::string_view userOp,
                                                        std::string_view entryPoint = kEntryPointText) noexcept;

}  // namespace vantor::core
