// The context's HTTP options: limits, cancel hook and connection pool.
#pragma once

#include "handles/context.hpp"

namespace vantor::capi {

// Closes the context's pool, if any, and forgets it.
void releasePool(aa_context& ctx) noexcept;

}  // namespace vantor::capi
