// Name resolution on the calling thread. libcurl's threaded resolver would
// start a thread per lookup, so the addresses are looked up here and handed
// over as CURLOPT_RESOLVE entries, which libcurl finds in its cache.
#pragma once

#include <string_view>

#include "http/owners.hpp"
#include "utils/alloc.hpp"
#include "utils/failure.hpp"

namespace vantor::http::detail {

bool isIpLiteral(const char* host) noexcept;

// Looks up `host` (not an IP literal) and adds its CURLOPT_RESOLVE entries
// for `port` to `entries`; failures UnknownHostName, OutOfMemory.
[[nodiscard]] Status resolveEntries(Allocator scratch, const char* host, std::string_view port, HeaderList& entries) noexcept;

}  // namespace vantor::http::detail
