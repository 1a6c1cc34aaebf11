// The calling thread's record of the last JSON-RPC error reply, behind
// aa_get_last_rpc_error, and beside it the reason that reply carried, behind
// aa_get_last_revert. Both live in fixed thread-local storage: recording
// allocates nothing but the compact JSON text of a non-text part and the
// bytes of revert data while they are decoded, and the texts are cut to a
// bounded valid UTF-8 prefix.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/value.hpp"
#include "vantor_aa.h"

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

// Clears the error record and the revert record.
void clearRpcError() noexcept;

// Records `error`, the "error" member of a reply to `method` (any shape):
// an object's integer "code" (else 0), text "message" (else "") and "data"
// as compact JSON (else ""); anything else gives code 0 and its compact JSON
// as the message. `scratch` serves the JSON text while it is copied.
//
// The revert record is set when an object's message names an EntryPoint
// code ("AAnn" as a word) or the reply carries revert data: hex text ("0x"
// and an even number of digits) as "data" or as a string member of an object
// "data" (the first that reads as ABI revert data, a known selector or
// 4 + 32k bytes, and decodes strictly; else the first), or a hex run in the
// message that reads as ABI revert data. Data that does not decode is custom (revert::decodeLenient). With
// a code, data decoded as anything but the EntryPoint's own error becomes the
// inner reason of the code; without data, the text after the code's reason
// ("AA23 reverted <text>") is: a Panic when it is one of the bundler's panic
// descriptions (panic_code 0, the standard name), else an Error's text.
void recordRpcError(Allocator scratch, std::string_view method, const json::Value& error,
                    std::int32_t httpStatus) noexcept;

// The record, or false when none is set on this thread.
bool lastRpcError(RpcErrorView& out) noexcept;

// Copies the revert record into every field of `out` but struct_size (which
// must be at least sizeof(aa_revert)); false when none is set.
bool lastRevert(aa_revert& out) noexcept;

// The longest prefix of `text` of at most `max` bytes that ends on a UTF-8
// character boundary (for valid UTF-8 input).
std::string_view utf8Prefix(std::string_view text, std::size_t max) noexcept;

}  // namespace vantor::json_rpc
