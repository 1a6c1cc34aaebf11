// The calling thread's record of the last JSON-RPC error reply, behind
// aa_get_last_rpc_error. It lives in fixed thread-local storage: recording
// allocates nothing but the compact JSON text of a non-text part, and the
// texts are cut to a bounded valid UTF-8 prefix.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/value.hpp"

namespace vantor::json_rpc {

// Message and data texts keep at most this many bytes (NUL not counted).
inline constexpr std::size_t kMaxRpcErrorText = 4096;

struct RpcErrorView {
    std::int64_t code;
    std::int32_t httpStatus;
    const char* method;
    const char* message;
    const char* data;
};

void clearRpcError() noexcept;

// Records `error`, the "error" member of a reply to `method` (any shape):
// an object's integer "code" (else 0), text "message" (else "") and "data"
// as compact JSON (else ""); anything else gives code 0 and its compact JSON
// as the message. `scratch` serves the JSON text while it is copied.
void recordRpcError(Allocator scratch, std::string_view method, const json::Value& error,
                    std::int32_t httpStatus) noexcept;

// The record, or false when none is set on this thread.
bool lastRpcError(RpcErrorView& out) noexcept;

// The longest prefix of `text` of at most `max` bytes that ends on a UTF-8
// character boundary (for valid UTF-8 input).
std::string_view utf8Prefix(std::string_view text, std::size_t max) noexcept;

}  // namespace vantor::json_rpc
