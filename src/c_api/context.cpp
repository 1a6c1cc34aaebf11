#include "handles/context.hpp"

#include <cstring>
#include <new>

#include "c_api/http_options.hpp"
#include "c_api/last_error.hpp"

using vantor::capi::setLastError;

namespace {

std::string_view textArg(const char* s) noexcept { return s == nullptr ? std::string_view{} : std::string_view(s); }

void releaseTexts(const aa_context& c) noexcept {
    c.allocator.freeText(c.project_id);
    c.allocator.freeText(c.reserved);
    c.allocator.freeText(c.rpc_url);
}

}  // namespace

extern "C" {

AA_API aa_status aa_context_create(const char* project_id, const char* reserved, const char* rpc_url,
                                   uint64_t chain_id, aa_context** out_context) {
    if (out_context == nullptr) return AA_ERR_NULL_ARGUMENT;
    const vantor::Allocator heap = vantor::cHeap();
    auto* ctx = static_cast<aa_context*>(heap.alloc(sizeof(aa_context), alignof(aa_context)));
    if (ctx == nullptr) {
        setLastError({"out of memory creating context"});
        return AA_ERR_OUT_OF_MEMORY;
    }
    new (ctx) aa_context{heap, {}, {}, {}, chain_id, nullptr, nullptr, nullptr, nullptr};
    auto copy = [&](const char* text, std::string_view& into) {
        auto r = heap.dupText(textArg(text));
        if (r) into = *r;
        return r.has_value();
    };
    if (!copy(project_id, ctx->project_id) || !copy(reserved, ctx->reserved) || !copy(rpc_url, ctx->rpc_url)) {
        releaseTexts(*ctx);
        heap.free(ctx, sizeof(aa_context));
        return AA_ERR_OUT_OF_MEMORY;
    }
    *out_context = ctx;
    return AA_OK;
}

AA_API aa_status aa_context_destroy(aa_context* ctx) {
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    const vantor::Allocator a = ctx->allocator;
    vantor::capi::releasePool(*ctx);
    if (ctx->has_paymaster_context) vantor::json::freeValue(a, ctx->paymaster_context);
    releaseTexts(*ctx);
    a.free(ctx, sizeof(aa_context));
    return AA_OK;
}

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

AA_API aa_status aa_context_set_http_transport(aa_context* ctx, aa_http_transport_fn transport, void* user_data) {
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    ctx->http_transport = transport;
    ctx->http_transport_user_data = user_data;
    return AA_OK;
}

AA_API aa_status aa_context_set_paymaster_context(aa_context* ctx, const uint8_t* json, size_t json_len) {
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    const vantor::Allocator a = ctx->allocator;
    if (json == nullptr) {
        if (ctx->has_paymaster_context) vantor::json::freeValue(a, ctx->paymaster_context);
        ctx->has_paymaster_context = false;
        ctx->paymaster_context = vantor::json::Value{};
        return AA_OK;
    }
    auto parsed = vantor::json::parse(a, {reinterpret_cast<const char*>(json), json_len});
    if (!parsed) {
        if (parsed.error() == vantor::Failure::OutOfMemory) return AA_ERR_OUT_OF_MEMORY;
        setLastError({"failed to parse paymaster context JSON"});
        return AA_ERR_JSON_PARSE;
    }
    if (!parsed->isObject()) {
        vantor::json::freeValue(a, *parsed);
        setLastError({"paymaster context must be a JSON object"});
        return AA_ERR_JSON_PARSE;
    }
    if (ctx->has_paymaster_context) vantor::json::freeValue(a, ctx->paymaster_context);
    ctx->paymaster_context = *parsed;
    ctx->has_paymaster_context = true;
    return AA_OK;
}

}  // extern "C"
