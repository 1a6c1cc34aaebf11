// Gas prices: the hosted gas-price method's "fast" tier, and any standard
// node's fee data.
#pragma once

#include <cstdint>
#include <optional>

#include "json_rpc/client.hpp"
#include "utils/failure.hpp"

namespace vantor::core {

struct FastGasPrice {
    std::uint64_t maxFeePerGas;  // low 64 bits of the quoted value
    std::uint64_t maxPriorityFeePerGas;
};

// Why the price could not be read; `request` carries the client's failure.
enum class GasPriceProblem { Request, NotAnObject, MissingFast, FastNotAnObject, MissingMaxFee, MissingPriorityFee };

struct GasPriceFailure {
    GasPriceProblem problem;
    Failure request = Failure::OutOfMemory;
};

std::expected<FastGasPrice, GasPriceFailure> fetchFastGasPrice(json_rpc::Client& client) noexcept;

// Why a node's fees could not be read: `message`, followed by the failure's
// name when `failure` is set.
struct NodeGasFailure {
    const char* message;
    std::optional<Failure> failure = std::nullopt;
};

// maxPriorityFeePerGas from eth_maxPriorityFeePerGas, and maxFeePerGas = 2 x
// the baseFeePerGas of block "latest" (eth_getBlockByNumber) + that priority
// fee; both must fit 64 bits.
std::expected<FastGasPrice, NodeGasFailure> fetchNodeGasPrice(json_rpc::Client& client) noexcept;

}  // namespace vantor::core
