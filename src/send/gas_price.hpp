// The built-in gas middleware's work: the hosted gas-price method's "fast"
// tier, and any standard node's fee data. Each call makes its requests over a
// client of its own.
#pragma once

#include "handles/context.hpp"
#include "utils/outcome.hpp"
#include "vantor_aa.h"

namespace vantor::send {

// vantor_getUserOperationGasPrice's "fast" tier (the low 64 bits of each
// quoted value).
[[nodiscard]] Outcome<aa_gas_price> hostedGasPrice(aa_context& ctx) noexcept;

// maxPriorityFeePerGas from eth_maxPriorityFeePerGas, and maxFeePerGas = 2 x
// the baseFeePerGas of block "latest" (eth_getBlockByNumber) + that priority
// fee; both must fit 64 bits.
[[nodiscard]] Outcome<aa_gas_price> nodeGasPrice(aa_context& ctx) noexcept;

}  // namespace vantor::send
