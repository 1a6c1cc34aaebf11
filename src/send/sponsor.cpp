/*
 * Asks a paymaster service for sponsorship and hands the answer over in a C struct. The operation
 * comes either as host text, which is parsed into a tree, or as the library's own text, which is
 * passed on unparsed. Either phase's reply is reduced to one Sponsorship, whose data stays in the
 * call's arena until it is copied for the host. `out` is written last, after every step that can
 * fail.
 */
#include "send/sponsor.hpp"

#include <cstring>
#include <optional>

#include "core/paymaster.hpp"
#include "send/endpoint.hpp"
#include "send/messages.hpp"
#include "utils/arena.hpp"

namespace vantor::send {

namespace {

constexpr const char* kBuildUrl = "failed to build RPC URL for paymaster";
constexpr const char* kCreateClient = "failed to create RPC client for paymaster";
constexpr Messages kStub{AA_ERR_PAYMASTER, kBuildUrl, kCreateClient, "pm_getPaymasterStubData failed: "};
constexpr Messages kFinal{AA_ERR_PAYMASTER, kBuildUrl, kCreateClient, "pm_getPaymasterData failed: "};
constexpr const char* kUnreadableOp = "failed to parse UserOp JSON in paymaster middleware";

// Sponsorship result of either phase, its data in the call's arena.
struct Sponsorship {
    Address paymaster;
    std::span<std::uint8_t> data;
    // Filled from the reply in the stub phase only; the final phase sets it to 0.
    U128 postOp = 0;
};

}  // namespace

Outcome<void> sponsor(aa_context& ctx, OpText source, std::string_view userOp, const char* entryPoint,
                      std::uint64_t chainId, std::int32_t isFinal, aa_paymaster_result& out) noexcept {
    // Everything but the data handed over lives in this arena.
    Arena arena(ctx.allocator);
    const Allocator a = arena.allocator();
    const Endpoint endpoint(ctx, a);
    // kStub serves both phases here, because kFinal has the same status and the same URL and
    // client texts; they differ only in the prefix for a failed request.
    if (auto f = endpoint.failure()) return failed(kStub, *f);
    json_rpc::Client client = endpoint.client(ctx);

    // Declared outside the branch because `param` is built from it and is still used by the
    // requests further down.
    std::optional<json::Value> tree;
    if (source == OpText::Host) {
        auto parsed = json::parse(a, userOp);
        if (!parsed) return stop(AA_ERR_PAYMASTER, kUnreadableOp);
        tree = *parsed;  // its strings and tables live in the arena
    }
    const core::UserOpParam param = tree ? core::UserOpParam(*tree) : core::UserOpParam(userOp);
    // A string_view must not be built from a null pointer, so a null entry point becomes an empty
    // view.
    const std::string_view ep = entryPoint == nullptr ? std::string_view{} : std::string_view(entryPoint);
    const json::Value* pm_context = ctx.has_paymaster_context ? &ctx.paymaster_context : nullptr;

    Sponsorship s;
    // Only 0 selects the stub request; 1, -1 or another non-zero value asks for the final data.
    if (isFinal == 0) {
        auto stub = core::getPaymasterStubData(client, a, param, ep, chainId, pm_context);
        if (!stub) return failed(kStub, stub.error());
        s = Sponsorship{stub->paymaster, stub->paymasterData, stub->paymasterPostOpGasLimit};
    } else {
        auto data = core::getPaymasterData(client, a, param, ep, chainId, pm_context);
        if (!data) return failed(kFinal, data.error());
        s = Sponsorship{data->paymaster, data->paymasterData, 0};
    }
    // The host receives its own exact block of the data, from the context's
    // allocator.
    auto handed = ctx.allocator.dupBytes(s.data);
    // The copy is needed because `s.data` lies in the arena, which ends with this call; `out`
    // would otherwise point to released memory.
    if (!handed) return stop(AA_ERR_OUT_OF_MEMORY);
    std::memcpy(out.paymaster, s.paymaster.bytes.data(), 20);
    // Neither reply is read for a verification gas limit, so the field is set to 0 instead of
    // keeping what the caller had there.
    out.paymaster_verification_gas_limit = 0;
    out.paymaster_post_op_gas_limit = static_cast<std::uint64_t>(s.postOp);
    out.paymaster_data = handed->data();
    out.paymaster_data_len = handed->size();
    return {};
}

}  // namespace vantor::send
