// The context record behind aa_context, and its whole life: its texts,
// hooks, HTTP settings with the connection pool, and paymaster context.
#pragma once

#include <cstdint>
#include <string_view>

#include "http/client.hpp"
#include "json/value.hpp"
#include "utils/alloc.hpp"
#include "utils/outcome.hpp"
#include "vantor_aa.h"

struct aa_context {
    vantor::Allocator allocator;
    std::string_view project_id;  // owned; empty owns nothing
    std::string_view reserved;    // owned; kept and never read
    std::string_view rpc_url;     // owned; empty selects the hosted endpoint
    std::uint64_t chain_id;
    aa_gas_middleware_fn gas_middleware;
    aa_paymaster_middleware_fn paymaster_middleware;
    aa_http_transport_fn http_transport;
    void* http_transport_user_data;
    // From aa_context_set_http_options; the pool, when reuse is on, is owned
    // (allocated with `allocator`) and closed with the context.
    vantor::http::Settings http{};
    // The ERC-7677 context the built-in paymaster middleware sends as the
    // fourth param; owned (from `allocator`) when set.
    bool has_paymaster_context = false;
    vantor::json::Value paymaster_context{};
};

namespace vantor::handles {

// A context with copies of the texts (null reads as empty), from the C heap.
[[nodiscard]] Outcome<aa_context*> createContext(const char* projectId, const char* reserved, const char* rpcUrl,
                                                 std::uint64_t chainId) noexcept;

// Closes the context's pooled connections and releases it.
void destroyContext(aa_context* ctx) noexcept;

// Replaces the ERC-7677 paymaster context with a copy of the JSON object
// `json`, or clears it when `json` is null.
[[nodiscard]] Outcome<void> setPaymasterContext(aa_context& ctx, const std::uint8_t* json, std::size_t len) noexcept;

// Takes the host's HTTP options (fields beyond this release's record are not
// read): limits, cancel hook, and a connection pool while reuse is on.
[[nodiscard]] Outcome<void> setHttpOptions(aa_context& ctx, const aa_http_options& options) noexcept;

}  // namespace vantor::handles
