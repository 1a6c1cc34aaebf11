/*
 * Builds and tears down the context and changes its paymaster JSON and HTTP settings in between.
 * The context owns its three texts, the parsed JSON value and the connection pool, and releases
 * them through the allocator it stores. The setters finish the steps that can fail before
 * replacing what is stored, so an error leaves the earlier settings in force.
 */
#include "handles/context.hpp"

#include <cstddef>
#include <cstring>
#include <new>

namespace vantor::handles {

namespace {

constexpr const char* kNoContextMemory = "out of memory creating context";
constexpr const char* kUnreadablePaymasterContext = "failed to parse paymaster context JSON";
constexpr const char* kPaymasterContextNotObject = "paymaster context must be a JSON object";
constexpr const char* kNoHttpOptionsMemory = "out of memory setting HTTP options";

// The size of the HTTP options record's first release: every field up to
// cancel_user_data.
constexpr std::uint32_t kFirstHttpOptionsSize =
    offsetof(aa_http_options, cancel_user_data) + sizeof(aa_http_options::cancel_user_data);

// A string_view cannot be built from a null pointer, so null becomes empty text.
std::string_view textArg(const char* s) noexcept { return s == nullptr ? std::string_view{} : std::string_view(s); }

// The views are not reset, so this may run only when the context itself is about to be freed.
void releaseTexts(const aa_context& c) noexcept {
    c.allocator.freeText(c.project_id);
    c.allocator.freeText(c.reserved);
    c.allocator.freeText(c.rpc_url);
}

// Closes the context's pool, if any, and forgets it.
void releasePool(aa_context& ctx) noexcept {
    http::ConnectionPool* pool = ctx.http.pool;
    if (pool == nullptr) return;
    // The pool was built with placement new, so its destructor is run by hand before the block is
    // freed.
    pool->~ConnectionPool();
    ctx.allocator.free(pool, sizeof(http::ConnectionPool));
    // Cleared so that a later destroyContext does not release the pool again.
    ctx.http.pool = nullptr;
}

void releasePaymasterContext(aa_context& ctx) noexcept {
    if (ctx.has_paymaster_context) json::freeValue(ctx.allocator, ctx.paymaster_context);
    // Flag and value are both reset, so a second call frees nothing.
    ctx.has_paymaster_context = false;
    ctx.paymaster_context = json::Value{};
}

}  // namespace

Outcome<aa_context*> createContext(const char* projectId, const char* reserved, const char* rpcUrl,
                                   std::uint64_t chainId) noexcept {
    const Allocator heap = cHeap();
    auto* ctx = static_cast<aa_context*>(heap.alloc(sizeof(aa_context), alignof(aa_context)));
    if (ctx == nullptr) return stop(AA_ERR_OUT_OF_MEMORY, kNoContextMemory);
    // The texts start empty, so if the second copy fails, the cleanup below finds one owned text
    // and two that own nothing.
    new (ctx) aa_context{heap, {}, {}, {}, chainId, nullptr, nullptr, nullptr, nullptr};
    auto copy = [&](const char* text, std::string_view& into) {
        auto r = heap.dupText(textArg(text));
        if (r) into = *r;
        return r.has_value();
    };
    if (!copy(projectId, ctx->project_id) || !copy(reserved, ctx->reserved) || !copy(rpcUrl, ctx->rpc_url)) {
        releaseTexts(*ctx);
        heap.free(ctx, sizeof(aa_context));
        return stop(AA_ERR_OUT_OF_MEMORY);
    }
    return ctx;
}

void destroyContext(aa_context* ctx) noexcept {
    // Copied out because the original lies inside the block that the last line frees.
    const Allocator a = ctx->allocator;
    releasePool(*ctx);
    releasePaymasterContext(*ctx);
    releaseTexts(*ctx);
    a.free(ctx, sizeof(aa_context));
}

Outcome<void> setPaymasterContext(aa_context& ctx, const std::uint8_t* json, std::size_t len) noexcept {
    if (json == nullptr) {
        releasePaymasterContext(ctx);
        return {};
    }
    const Allocator a = ctx.allocator;
    auto parsed = json::parse(a, {reinterpret_cast<const char*>(json), len});
    if (!parsed) {
        if (parsed.error() == Failure::OutOfMemory) return stop(AA_ERR_OUT_OF_MEMORY);
        return stop(AA_ERR_JSON_PARSE, kUnreadablePaymasterContext);
    }
    if (!parsed->isObject()) {
        // The parsed tree is not stored yet, so it has to be freed here or it would leak.
        json::freeValue(a, *parsed);
        return stop(AA_ERR_JSON_PARSE, kPaymasterContextNotObject);
    }
    releasePaymasterContext(ctx);
    ctx.paymaster_context = *parsed;
    ctx.has_paymaster_context = true;
    return {};
}

Outcome<void> setHttpOptions(aa_context& ctx, const aa_http_options& options) noexcept {
    if (options.struct_size < kFirstHttpOptionsSize) {
        return std::unexpected(Fault{AA_ERR_INVALID_ARGUMENT, "aa_http_options.struct_size is ", std::nullopt,
                                     options.struct_size, ", smaller than the record's first release (",
                                     kFirstHttpOptionsSize, " bytes)"});
    }
    // Only the fields this release knows; a later record's tail is not read.
    aa_http_options o;
    std::memcpy(&o, &options, sizeof o);

    http::ConnectionPool* pool = ctx.http.pool;
    // A pool is made or closed only when the choice changes: with reuse already on, new timeouts
    // keep the same pool and its connections.
    if (o.reuse_connections != 0 && pool == nullptr) {
        void* block = ctx.allocator.alloc(sizeof(http::ConnectionPool), alignof(http::ConnectionPool));
        if (block == nullptr) return stop(AA_ERR_OUT_OF_MEMORY, kNoHttpOptionsMemory);
        pool = new (block) http::ConnectionPool();
    } else if (o.reuse_connections == 0 && pool != nullptr) {
        releasePool(ctx);
        pool = nullptr;
    }
    // The log hook is not part of the options, so it is carried over from the current settings.
    ctx.http = http::Settings{o.connect_timeout_ms, o.request_timeout_ms, o.cancel, o.cancel_user_data, pool,
                              ctx.http.log, ctx.http.logUserData};
    return {};
}

}  // namespace vantor::handles
