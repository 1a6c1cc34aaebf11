#include "core/gas.hpp"

#include "core/apply.hpp"
#include "core/bundler.hpp"
#include "json/owned.hpp"

namespace vantor::core {

std::expected<FastGasPrice, GasPriceFailure> fetchFastGasPrice(json_rpc::Client& client) noexcept {
    using Unexpected = std::unexpected<GasPriceFailure>;
    auto result = client.call("vantor_getUserOperationGasPrice", json::Value::borrowArray(nullptr, 0));
    if (!result) return Unexpected(GasPriceFailure{GasPriceProblem::Request, result.error()});
    const json::OwnedValue value(client.allocator, *result);
    if (!value->isObject()) return Unexpected(GasPriceFailure{GasPriceProblem::NotAnObject});
    const json::Value* fast = value->find("fast");
    if (fast == nullptr) return Unexpected(GasPriceFailure{GasPriceProblem::MissingFast});
    if (!fast->isObject()) return Unexpected(GasPriceFailure{GasPriceProblem::FastNotAnObject});
    const auto max_fee = readHexField(*fast, "maxFeePerGas", kDigits128);
    if (!max_fee) return Unexpected(GasPriceFailure{GasPriceProblem::MissingMaxFee});
    const auto priority = readHexField(*fast, "maxPriorityFeePerGas", kDigits128);
    if (!priority) return Unexpected(GasPriceFailure{GasPriceProblem::MissingPriorityFee});
    return FastGasPrice{max_fee->limb[0], priority->limb[0]};
}

}  // namespace vantor::core
