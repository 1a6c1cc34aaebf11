// Reading an account's state on chain: its nonce under a key, and whether it
// is deployed.
#include <cstring>

#include "c_api/last_error.hpp"
#include "c_api/send_options.hpp"
#include "c_api/with_endpoint.hpp"
#include "core/bundler.hpp"
#include "handles/account.hpp"
#include "json_rpc/rpc_error.hpp"
#include "utils/arena.hpp"

using vantor::capi::stepFailed;
using vantor::capi::withEndpoint;

namespace {

constexpr const char* kNonceBuildMessage = "failed to build RPC URL for nonce";
constexpr const char* kNonceClientMessage = "failed to create RPC client for nonce";
constexpr const char* kCodeBuildMessage = "failed to build RPC URL for code check";
constexpr const char* kCodeClientMessage = "failed to create RPC client for code check";

}  // namespace

extern "C" {

AA_API aa_status aa_account_get_nonce(const aa_account* account, const uint8_t* nonce_key24, uint8_t* out_nonce32) {
    vantor::json_rpc::clearRpcError();
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (out_nonce32 == nullptr) return AA_ERR_NULL_ARGUMENT;
    const vantor::U256 key = nonce_key24 == nullptr ? vantor::U256{} : vantor::capi::nonceKey(nonce_key24);
    vantor::Arena arena(account->context->allocator);
    return withEndpoint(*account->context, arena.allocator(), AA_ERR_RPC, kNonceBuildMessage, kNonceClientMessage,
                        [&](vantor::json_rpc::Client& client) {
                            auto nonce = vantor::core::readNonce(client, client.allocator, account->address, key);
                            if (!nonce) return stepFailed(AA_ERR_RPC, "getNonce failed: ", nonce.error());
                            nonce->toBigEndian(out_nonce32);
                            return AA_OK;
                        });
}

AA_API aa_status aa_account_is_deployed(const aa_account* account, int32_t* out_deployed) {
    vantor::json_rpc::clearRpcError();
    if (account == nullptr) return AA_ERR_NULL_ACCOUNT;
    if (out_deployed == nullptr) return AA_ERR_NULL_ARGUMENT;
    vantor::Arena arena(account->context->allocator);
    return withEndpoint(*account->context, arena.allocator(), AA_ERR_RPC, kCodeBuildMessage, kCodeClientMessage,
                        [&](vantor::json_rpc::Client& client) {
                            auto deployed = vantor::core::hasCode(client, account->address);
                            if (!deployed) return stepFailed(AA_ERR_RPC, "eth_getCode failed: ", deployed.error());
                            *out_deployed = *deployed ? 1 : 0;
                            return AA_OK;
                        });
}

}  // extern "C"
