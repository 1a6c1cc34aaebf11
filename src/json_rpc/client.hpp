// JSON-RPC 2.0 over one endpoint: wraps a method and its params in the
// envelope, sends it through the host's transport or the built-in HTTP
// client, and hands back a private copy of the reply's "result".
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "http/client.hpp"
#include "json/value.hpp"
#include "utils/alloc.hpp"
#include "vantor_aa.h"

namespace vantor::json_rpc {

struct Client {
    Allocator allocator;
    std::string_view url;  // borrowed, no NUL
    std::uint64_t nextId = 1;
    aa_http_transport_fn transport = nullptr;  // null selects the built-in client
    void* transportUserData = nullptr;
    // Limits, cancel hook and connection pool of the built-in client (the
    // cancel hook is also polled before a transport call); null: defaults.
    const http::Settings* http = nullptr;
    // The parent of each call's own arena, which holds the request and reply
    // texts until the call returns; unset (no vtable): `allocator`.
    Allocator callScratch = {};
    // Whether an error reply with a string message writes the warning line
    // (the rpc-error record is filled either way). A caller that takes some
    // error replies for an answer writes the line itself for the others.
    bool warnOnErrorReply = true;

    // The allocator a call's own arena draws on: callScratch when set, else
    // `allocator`.
    Allocator scratchParent() const noexcept { return callScratch.vt != nullptr ? callScratch : allocator; }
    // Uses up the next id without a request, as a call whose params could not
    // be written does.
    void skipId() noexcept { ++nextId; }

    // The "result" member of the reply, read into `allocator` (release with
    // freeValue), or a failure: HttpTransportFailed,
    // InvalidJsonRpcResponse, JsonRpcError, MissingResult, OutOfMemory, the
    // JSON reader's kinds, or the built-in HTTP client's. Every call uses up
    // one id, failed or not. A JSON-RPC error reply with a string message
    // writes one warning line to standard error; every error reply fills the
    // thread's rpc-error record. A cancel before the request fails with
    // Cancelled.
    [[nodiscard]] Result<json::Value> call(std::string_view method, const json::Value& params) noexcept;
    // The same with the params already written as compact JSON text, put in
    // the envelope as they are. `method` is a plain name (no character JSON
    // would escape), as every method is. A request is the same text either
    // way.
    [[nodiscard]] Result<json::Value> callWithParams(std::string_view method, std::string_view params) noexcept;
    // The same with the params text in pieces, put in the envelope one after
    // the other.
    [[nodiscard]] Result<json::Value> callWithParams(std::string_view method, std::span<const std::string_view> params) noexcept;
};

// The warning line's message is cut at this many bytes (at a character
// boundary), and the marker follows what is kept.
inline constexpr std::size_t kMaxWarningMessage = 4096;
inline constexpr std::string_view kWarningCutMarker = " [message cut at 4096 bytes]";

// The warning line for an error reply, with control characters of the
// server's text escaped so it cannot forge log lines or drive a terminal,
// handed to the host's logger of `settings` (null: the defaults) without its
// newline, or else written with one write to standard error; its text is made
// in `scratch`.
void writeErrorWarning(const http::Settings* settings, Allocator scratch, std::string_view method,
                       std::string_view message) noexcept;

}  // namespace vantor::json_rpc
