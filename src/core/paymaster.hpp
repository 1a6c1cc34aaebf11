// The ERC-7677 paymaster requests: stub data before gas estimation and final
// data after it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "json/value.hpp"
#include "json_rpc/client.hpp"
#include "primitives/address.hpp"
#include "primitives/uint.hpp"

namespace vantor::core {

struct PaymasterStub {
    U128 paymasterPostOpGasLimit = 0;
    std::span<std::uint8_t> paymasterData;  // from the caller's allocator
    Address paymaster;
};

struct PaymasterData {
    std::span<std::uint8_t> paymasterData;  // from the caller's allocator
    Address paymaster;
};

// The operation as the first param: its compact RPC text, put in as it is,
// or a tree, written compactly (the same text for the same operation).
struct UserOpParam {
    UserOpParam(std::string_view text) noexcept : text(text) {}
    UserOpParam(const json::Value& tree) noexcept : tree(&tree) {}

    std::string_view text;
    const json::Value* tree = nullptr;
};

// pm_getPaymasterStubData / pm_getPaymasterData with params [userOp,
// entryPoint, chain id as a hex quantity], and the ERC-7677 context as a
// fourth when `context` is not null. Failures: the client's,
// UnexpectedResponse, MissingField, InvalidAddressLength, InvalidHexCharacter,
// OutOfMemory.
[[nodiscard]] Result<PaymasterStub> getPaymasterStubData(json_rpc::Client& client, Allocator a, const UserOpParam& userOp,
                                           std::string_view entryPoint, std::uint64_t chainId,
                                           const json::Value* context = nullptr) noexcept;
[[nodiscard]] Result<PaymasterData> getPaymasterData(json_rpc::Client& client, Allocator a, const UserOpParam& userOp,
                                       std::string_view entryPoint, std::uint64_t chainId,
                                       const json::Value* context = nullptr) noexcept;

}  // namespace vantor::core
