// The hosted endpoint's URL for a project and chain:
// {base}/api/v3/{project id}/chain/{chain id}.
#pragma once

#include <cstdint>
#include <string_view>

#include "utils/alloc.hpp"

namespace vantor::core {

// The project id goes in verbatim (no escaping; empty allowed). The text has
// no terminating NUL. Fails only with OutOfMemory.
Result<std::string_view> buildRpcUrl(Allocator a, std::string_view projectId, std::uint64_t chainId) noexcept;

}  // namespace vantor::core
