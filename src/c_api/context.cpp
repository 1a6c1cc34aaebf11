// The context handle: creation, release, its hooks, its HTTP options and its
// paymaster context.
#include "c_api/last_error.hpp"
#include "handles/context.hpp"

using vantor::capi::report;

extern "C" {

// Only out_context is checked here; the strings and the chain id go to createContext unchecked,
// and its fault becomes the returned status. On failure *out_context keeps its old value.
AA_API aa_status aa_context_create(const char* project_id, const char* reserved, const char* rpc_url,
                                   uint64_t chain_id, aa_context** out_context) {
    if (out_context == nullptr) return AA_ERR_NULL_ARGUMENT;
    auto ctx = vantor::handles::createContext(project_id, reserved, rpc_url, chain_id);
    if (!ctx) return report(ctx.error());
    *out_context = *ctx;
    return AA_OK;
}

// Unlike the creation call, this takes the handle by value, so the host's own pointer is not
// cleared and must not be used again after AA_OK.
AA_API aa_status aa_context_destroy(aa_context* ctx) {
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    vantor::handles::destroyContext(ctx);
    return AA_OK;
}

// The hook is stored as given, null included, and replaces the one set before.
AA_API aa_status aa_context_set_gas_middleware(aa_context* ctx, aa_gas_middleware_fn middleware) {
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    ctx->gas_middleware = middleware;
    return AA_OK;
}

AA_API aa_status aa_context_set_paymaster_middleware(aa_context* ctx, aa_paymaster_middleware_fn middleware) {
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    ctx->paymaster_middleware = middleware;
    return AA_OK;
}

// The function and its user_data are replaced together, so a new transport is never paired with
// the old one's data. Only the pointer is stored: what it points to stays the host's and must live
// as long as the transport may be called.
AA_API aa_status aa_context_set_http_transport(aa_context* ctx, aa_http_transport_fn transport, void* user_data) {
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    ctx->http_transport = transport;
    ctx->http_transport_user_data = user_data;
    return AA_OK;
}

// Stored in the HTTP settings and not beside the other hooks, so code that replaces ctx->http as a
// whole also decides what happens to the log hook.
AA_API aa_status aa_context_set_log(aa_context* ctx, aa_log_fn fn, void* user_data) {
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    ctx->http.log = fn;
    ctx->http.logUserData = user_data;
    return AA_OK;
}

AA_API aa_status aa_context_set_http_options(aa_context* ctx, const aa_http_options* options) {
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    if (options == nullptr) return AA_ERR_NULL_ARGUMENT;
    auto set = vantor::handles::setHttpOptions(*ctx, *options);
    if (!set) return report(set.error());
    return AA_OK;
}

AA_API aa_status aa_context_set_paymaster_context(aa_context* ctx, const uint8_t* json, size_t json_len) {
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    // json is not checked for null here; setPaymasterContext receives the pointer and length as
    // given.
    auto set = vantor::handles::setPaymasterContext(*ctx, json, json_len);
    if (!set) return report(set.error());
    return AA_OK;
}

}  // extern "C"
