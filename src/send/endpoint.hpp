// The endpoint of one network operation: the context's explicit RPC URL, or
// the hosted URL for its project and chain, copied for the operation's
// client. Nothing is cached in the context.
#pragma once

#include <optional>
#include <string_view>

#include "handles/context.hpp"
#include "json_rpc/client.hpp"

namespace vantor::send {

class Endpoint {
public:
    // Allocates with `a`; releases in the destructor.
    Endpoint(const aa_context& ctx, Allocator a) noexcept;
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // Set when the URL could not be had: RpcUrlUnbuildable when the hosted
    // URL could not be built, RpcClientUnavailable when the URL could not be
    // copied.
    std::optional<Failure> failure() const noexcept { return failure_; }

    // A client over the URL copy, the allocator and the context's transport
    // and HTTP settings as they are now; ids start at 1. Each call's own
    // memory comes from the context's allocator and goes back when the call
    // returns.
    json_rpc::Client client(const aa_context& ctx) const noexcept;

private:
    Allocator a_;
    std::string_view hosted_;
    std::string_view url_;
    std::optional<Failure> failure_;
};

}  // namespace vantor::send
