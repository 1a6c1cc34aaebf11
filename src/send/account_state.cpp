/*
 * Answers two questions about an account with a request to the chain: its nonce under a key, and
 * whether it counts as deployed. Both functions set up an arena, an endpoint and a client in that
 * order, stop early if the endpoint has no URL, and report failures through their own message set.
 */
#include "send/account_state.hpp"

#include "core/bundler.hpp"
#include "send/endpoint.hpp"
#include "send/messages.hpp"
#include "utils/arena.hpp"

namespace vantor::send {

namespace {

constexpr Messages kNonce{AA_ERR_RPC, "failed to build RPC URL for nonce", "failed to create RPC client for nonce",
                          "getNonce failed: "};
constexpr Messages kCode{AA_ERR_RPC, "failed to build RPC URL for code check",
                         "failed to create RPC client for code check", "eth_getCode failed: "};

}  // namespace

Outcome<U256> readAccountNonce(const aa_account& account, const U256& key) noexcept {
    aa_context& ctx = *account.context;
    Arena arena(ctx.allocator);
    // Declared after the arena so that it is destroyed first: its destructor hands the URL back to
    // the arena's allocator.
    const Endpoint endpoint(ctx, arena.allocator());
    if (auto f = endpoint.failure()) return failed(kNonce, *f);
    json_rpc::Client client = endpoint.client(ctx);
    auto nonce = core::readNonce(client, account.address, key, handles::entryPointOf(account).text);
    if (!nonce) return failed(kNonce, nonce.error());
    return *nonce;
}

Outcome<bool> readDeployed(const aa_account& account) noexcept {
    aa_context& ctx = *account.context;
    Arena arena(ctx.allocator);
    const Endpoint endpoint(ctx, arena.allocator());
    if (auto f = endpoint.failure()) return failed(kCode, *f);
    json_rpc::Client client = endpoint.client(ctx);
    // Having code is not enough for this kind: an address delegated elsewhere reads as false,
    // while other kinds only need hasCode.
    if (account.kind == AccountKind::Eip7702) {
        // Deployed means delegated to the account's own delegate.
        auto code = core::readCodeState(client, account.address);
        if (!code) return failed(kCode, code.error());
        return code->delegatesTo(account.delegate);
    }
    auto deployed = core::hasCode(client, account.address);
    if (!deployed) return failed(kCode, deployed.error());
    return *deployed;
}

}  // namespace vantor::send
