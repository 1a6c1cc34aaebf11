// Reading an account's state on chain: its nonce under a key, and whether it
// is deployed.
#include <cstring>

#include "c_api/last_error.hpp"
#include "core/bundler.hpp"
#include "handles/account.hpp"
#include "json_rpc/rpc_error.hpp"
#include "c_api/with_endpoint.hpp"
#include "send/failure.hpp"
#include "utils/arena.hpp"

namespace send = vantor::send;
using vantor::capi::report;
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
    std::uint8_t word[32] = {};
    if (nonce_key24 != nullptr) std::memcpy(word + 8, nonce_key24, 24);
    const vantor::U256 key = vantor::U256::fromBigEndian(word);
    vantor::Arena arena(account->context->allocator);
    return withEndpoint(*account->context, arena.allocator(), AA_ERR_RPC, kNonceBuildMessage, kNonceClientMessage,
                        [&](vantor::json_rpc::Client& client) {
                          auto nonce = vantor::core::readNonce(client, client.allocator, account->address, key);
                          if (!nonce) return report(send::requestFailed(AA_ERR_RPC, "getNonce failed: ", nonce.error()).error());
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
                          if (!deployed) {
                              return report(send::requestFailed(AA_ERR_RPC, "eth_getCode failed: ", deployed.error()).error());
                          }
                          *out_deployed = *deployed ? 1 : 0;
                          return AA_OK;
                      });
}

}  // extern "C"
