// The hosted gas-price method: its "fast" tier.
#pragma once

#include <cstdint>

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

}  // namespace vantor::core
