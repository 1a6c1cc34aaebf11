/*
 * Picks the context's explicit RPC URL or builds the hosted one, then copies it; a failure is
 * stored in the object, so callers check failure() before using client().
 */
#include "send/endpoint.hpp"

#include "core/root.hpp"

namespace vantor::send {

Endpoint::Endpoint(const aa_context& ctx, Allocator a) noexcept : a_(a) {
    std::string_view chosen = ctx.rpc_url;
    if (chosen.empty()) {
        auto hosted = core::buildRpcUrl(a, ctx.project_id, ctx.chain_id);
        if (!hosted) {
            failure_ = Failure::RpcUrlUnbuildable;
            return;
        }
        // Kept in the member before the copy is tried, so the destructor releases it even when the
        // copy fails.
        hosted_ = *hosted;
        chosen = hosted_;
    }
    auto copy = a.dupText(chosen);
    if (!copy) {
        failure_ = Failure::RpcClientUnavailable;
        return;
    }
    url_ = *copy;
}

Endpoint::~Endpoint() {
    a_.freeText(url_);
    a_.freeText(hosted_);
}

json_rpc::Client Endpoint::client(const aa_context& ctx) const noexcept {
    return json_rpc::Client{a_, url_, 1, ctx.http_transport, ctx.http_transport_user_data, &ctx.http, ctx.allocator};
}

}  // namespace vantor::send
