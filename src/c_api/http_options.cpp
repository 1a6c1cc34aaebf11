/*
 * Applies a host's HTTP options to a context and manages the lifetime of its connection pool. The
 * pool exists only while connection reuse is on: it is built in memory from the context's
 * allocator, and releasePool undoes that. The options record is checked by size before it is read,
 * and the settings are replaced last, once the pool question is settled.
 */
#include "c_api/http_options.hpp"

#include <cstddef>
#include <cstring>
#include <new>

#include "c_api/last_error.hpp"

namespace vantor::capi {

namespace {

// The size of the record's first release: every field up to cancel_user_data.
constexpr std::uint32_t kFirstHttpOptionsSize =
    offsetof(aa_http_options, cancel_user_data) + sizeof(aa_http_options::cancel_user_data);

}  // namespace

// The destructor runs before the block goes back to the allocator that supplied it, matching the
// placement new below. Clearing the pointer makes a second call do nothing.
void releasePool(aa_context& ctx) noexcept {
    http::ConnectionPool* pool = ctx.http.pool;
    if (pool == nullptr) return;
    pool->~ConnectionPool();
    ctx.allocator.free(pool, sizeof(http::ConnectionPool));
    ctx.http.pool = nullptr;
}

}  // namespace vantor::capi

extern "C" {

AA_API aa_status aa_context_set_http_options(aa_context* ctx, const aa_http_options* options) {
    if (ctx == nullptr) return AA_ERR_NULL_CONTEXT;
    if (options == nullptr) return AA_ERR_NULL_ARGUMENT;
    if (options->struct_size < vantor::capi::kFirstHttpOptionsSize) {
        vantor::capi::setLastError({"aa_http_options.struct_size is ", options->struct_size,
                                    ", smaller than the record's first release (",
                                    vantor::capi::kFirstHttpOptionsSize, " bytes)"});
        return AA_ERR_INVALID_ARGUMENT;
    }
    // Only the fields this release knows; a later record's tail is not read.
    aa_http_options o;
    std::memcpy(&o, options, sizeof o);

    namespace http = vantor::http;
    // Only a change of state acts on the pool: turning reuse on builds one, turning it off
    // releases it. Setting options again with reuse still on keeps the same pool.
    http::ConnectionPool* pool = ctx->http.pool;
    if (o.reuse_connections != 0 && pool == nullptr) {
        void* block = ctx->allocator.alloc(sizeof(http::ConnectionPool), alignof(http::ConnectionPool));
        if (block == nullptr) {
            vantor::capi::setLastError({"out of memory setting HTTP options"});
            return AA_ERR_OUT_OF_MEMORY;
        }
        pool = new (block) http::ConnectionPool();
    } else if (o.reuse_connections == 0 && pool != nullptr) {
        vantor::capi::releasePool(*ctx);
        pool = nullptr;
    }
    // The pool is passed back in because this assignment overwrites ctx->http.pool; without it a
    // live pool would be lost and leak.
    ctx->http = http::Settings{o.connect_timeout_ms, o.request_timeout_ms, o.cancel, o.cancel_user_data, pool};
    return AA_OK;
}

}  // extern "C"
