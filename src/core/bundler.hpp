// The bundler requests of a send: the EntryPoint nonce read through eth_call,
// gas estimation and submission, and the hex quantity rule their results are
// read by.
#pragma once

#include <string_view>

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

// A hex quantity of at most 32 digits; Overflow or InvalidCharacter.
Result<U128> parseHex(std::string_view text) noexcept;

// The sender's nonce under key 0: eth_call of getNonce(address,uint192).
Result<U256> readNonce(json_rpc::Client& client, Allocator a, const Address& sender) noexcept;

// eth_estimateUserOperationGas for the RPC object of a signed operation.
Result<GasEstimate> estimateUserOperationGas(json_rpc::Client& client, Allocator a, const json::Value& userOp) noexcept;

// eth_sendUserOperation; the bundler's result text, copied into `a`.
Result<std::string_view> sendUserOperation(json_rpc::Client& client, Allocator a, const json::Value& userOp) noexcept;

// A JSON array value borrowing `items`.
json::Value borrowArray(json::Value* items, std::size_t n) noexcept;

}  // namespace vantor::core
