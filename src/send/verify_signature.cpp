/*
 * Packs address, hash and signature into call data for the validator and returns its answer. A
 * signature found invalid is a successful outcome holding false, while a failed request is an
 * error, so callers must test the outcome before they read the bool.
 */
#include "send/verify_signature.hpp"

#include "core/signature_check.hpp"
#include "send/endpoint.hpp"
#include "send/messages.hpp"
#include "utils/arena.hpp"

namespace vantor::send {

namespace {

constexpr Messages kVerify{AA_ERR_RPC, "failed to build RPC URL for signature check",
                           "failed to create RPC client for signature check", "signature check failed: "};
constexpr const char* kEmptySignature = "signature_len must not be 0";

}  // namespace

Outcome<bool> verifySignature(aa_context& ctx, const Address& address, const crypto::Digest& hash,
                              std::span<const std::uint8_t> signature) noexcept {
    // Rejected before an endpoint is set up, so an empty signature costs no request.
    if (signature.empty()) return stop(AA_ERR_INVALID_ARGUMENT, kEmptySignature);
    Arena arena(ctx.allocator);
    const Allocator a = arena.allocator();
    const Endpoint endpoint(ctx, a);
    if (auto f = endpoint.failure()) return failed(kVerify, *f);
    json_rpc::Client client = endpoint.client(ctx);
    auto data = core::validatorCallData(a, address, hash, signature);
    if (!data) return stop(AA_ERR_OUT_OF_MEMORY);
    auto valid = core::callValidator(client, a, *data);
    if (!valid) {
        // Running out of memory is split off to keep its own status instead of being reported with
        // the kVerify texts.
        if (valid.error() == Failure::OutOfMemory) return stop(AA_ERR_OUT_OF_MEMORY);
        return failed(kVerify, valid.error());
    }
    return *valid;
}

}  // namespace vantor::send
