// The built-in paymaster middleware's work, shared by its exported entry and
// by the send pipeline, which asks with the operation text it has just
// written instead of handing it through the entry to be parsed and written
// again.
#pragma once

#include <cstdint>
#include <string_view>

#include "handles/context.hpp"
#include "utils/outcome.hpp"
#include "vantor_aa.h"

namespace vantor::send {

// Where the operation text comes from.
enum class OpText {
    Host,  // the host's: parsed (its failure is the middleware's), then written compactly
    Own    // the library's compact RPC text of the operation: put in the request as it is
};

// pm_getPaymasterStubData (`isFinal` 0) or pm_getPaymasterData over a client
// of the context's endpoint of its own (ids from 1), with the context's
// paymaster context when set. On success `out` holds the paymaster, the
// post-op gas limit of the stub and the data in an exact block from the
// context's allocator; `out` is left alone on failure. Does not clear the
// rpc-error record.
[[nodiscard]] Outcome<void> sponsor(aa_context& ctx, OpText source, std::string_view userOp, const char* entryPoint,
                      std::uint64_t chainId, std::int32_t isFinal, aa_paymaster_result& out) noexcept;

}  // namespace vantor::send
