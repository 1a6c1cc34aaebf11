// The hosted endpoint's URL for a project and chain:
// {base}/api/v3/{project id}/chain/{chain id}.
#pragma once

#include <cstdint>
#include <string_view>

#include "utils/alloc.hpp"

namespace vantor::core {

// Whether the project id stays one path segment of the hosted URL: no '/',
// '\', '?', '#', '%', white space or control character, and not "." or "..".
// The empty id is allowed.
bool isSafeProjectId(std::string_view projectId) noexcept;

// The project id goes in verbatim (no escaping). The text has no terminating
// NUL. Fails with InvalidCharacter for a project id that could steer the
// request elsewhere (see isSafeProjectId), else only with OutOfMemory.
[[nodiscard]] Result<std::string_view> buildRpcUrl(Allocator a, std::string_view projectId, std::uint64_t chainId) noexcept;

}  // namespace vantor::core
