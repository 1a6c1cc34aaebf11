// The table of messages of one network operation, kept beside the operation
// that reports them, and how a failure kind becomes the operation's fault.
#pragma once

#include "utils/outcome.hpp"

namespace vantor::send {

struct Messages {
    aa_status status;          // of every failure below
    const char* buildUrl;      // the endpoint's URL could not be built
    const char* createClient;  // nor copied for the operation's client
    const char* request;       // a request failed: this, then the kind's name
};

// The endpoint messages of a send, and of the operations that follow one on
// the same endpoint (a replacement, a status); their requests report their own.
inline constexpr Messages kSendEndpoint{AA_ERR_RPC, "failed to build RPC URL from project_id",
                                       "failed to create RPC client", nullptr};

// A receipt request answered with something other than a receipt object or
// null (the fault's detail names what came back), for the receipt wait and
// the status alike.
inline constexpr const char* kNotAReceipt = "eth_getUserOperationReceipt failed: expected a receipt object, got ";

// The fault of kind `f` in operation `m`: the host's cancel, one of the
// endpoint's messages, or a failed request.
inline Fault faultOf(const Messages& m, Failure f) noexcept {
    switch (f) {
        case Failure::Cancelled:
            return cancelled();
        case Failure::RpcUrlUnbuildable:
            return Fault{m.status, m.buildUrl};
        case Failure::RpcClientUnavailable:
            return Fault{m.status, m.createClient};
        default:
            return Fault{m.status, m.request, f};
    }
}

inline std::unexpected<Fault> failed(const Messages& m, Failure f) noexcept { return std::unexpected(faultOf(m, f)); }

}  // namespace vantor::send
