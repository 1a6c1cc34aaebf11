// The start every network operation shares: a client of the context's
// endpoint, or the operation's own messages when the URL cannot be had.
#pragma once

#include "c_api/last_error.hpp"
#include "handles/context.hpp"
#include "send/endpoint.hpp"

namespace vantor::capi {

// The endpoint messages of a send and of the operations that take its place.
inline constexpr const char* kSendBuildMessage = "failed to build RPC URL from project_id";
inline constexpr const char* kSendClientMessage = "failed to create RPC client";

// Runs `use(client)` with a client over the context's endpoint built with
// `a`, and gives its status; when the URL cannot be built or copied, records
// `buildMessage` or `clientMessage` and gives `status`.
template <class Use>
aa_status withEndpoint(aa_context& ctx, Allocator a, aa_status status, const char* buildMessage,
                       const char* clientMessage, Use&& use) noexcept {
    const send::Endpoint endpoint(ctx, a);
    if (const send::EndpointFailure* f = endpoint.failure()) {
        setLastError({*f == send::EndpointFailure::Build ? buildMessage : clientMessage});
        return status;
    }
    json_rpc::Client client = endpoint.client(ctx);
    return use(client);
}

}  // namespace vantor::capi
