#include "json_rpc/client.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "http/client.hpp"
#include "json/owned.hpp"
#include "json_rpc/rpc_error.hpp"
#include "utils/arena.hpp"
#include "utils/byte_buffer.hpp"

namespace vantor::json_rpc {

namespace {

constexpr http::Settings kDefaultSettings{};

constexpr std::string_view kEnvelopeHead = R"({"jsonrpc":"2.0","method":")";
constexpr std::string_view kEnvelopeParams = R"(","params":)";
constexpr std::string_view kEnvelopeId = R"(,"id":)";

// Room in a call's first block beside its params: the envelope, the URL and
// a reply of the usual size.
constexpr std::size_t kCallRoom = 2048;

// Copies the URL with a NUL for the transport, hands the body over, and takes
// the host's response into `scratch`, releasing the host's buffer on every
// path once the transport returned 0.
Result<std::string_view> exchangeThroughTransport(const Client& c, Allocator scratch, std::string_view body) noexcept {
    auto* url = static_cast<char*>(scratch.alloc(c.url.size() + 1, 1));
    if (url == nullptr) return fail(Failure::OutOfMemory);
    std::memcpy(url, c.url.data(), c.url.size());
    url[c.url.size()] = '\0';
    std::uint8_t* response = nullptr;
    std::size_t response_len = 0;
    const int rc = c.transport(c.transportUserData, url, reinterpret_cast<const std::uint8_t*>(body.data()),
                               body.size(), &response, &response_len);
    if (rc != 0) return fail(Failure::HttpTransportFailed);
    if (response == nullptr && response_len != 0) return fail(Failure::HttpTransportFailed);
    auto copy = scratch.dupText({reinterpret_cast<const char*>(response), response_len});
    std::free(response);
    if (!copy) return fail(Failure::OutOfMemory);
    return *copy;
}

// Every request but a submission only reads: sent a second time, it does no
// harm, so it may go out again when a reused connection dies unanswered.
http::Resend resendFor(std::string_view method) noexcept {
    return method == "eth_sendUserOperation" ? http::Resend::Never : http::Resend::IfUnanswered;
}

// Whether a reply read over a reused connection answers request `id`: its
// "id" is that number, or null in an error about a request the server could
// not read.
bool answers(const json::Value& reply, std::uint64_t id) noexcept {
    const json::Value* got = reply.find("id");
    if (got != nullptr && got->kind == json::Kind::Integer) return got->integer == static_cast<std::int64_t>(id);
    const json::Value* error = reply.find("error");
    return (got == nullptr || got->isNull()) && error != nullptr && !error->isNull();
}

// One request with its params written, its texts in `scratch`.
Result<json::Value> roundTrip(Client& c, Allocator scratch, std::string_view method,
                              std::span<const std::string_view> params) noexcept {
    const http::Settings& settings = c.http != nullptr ? *c.http : kDefaultSettings;
    // Requests over a context's reused connections take their ids from its
    // pool, unique for the connections' life, and a reply must name the
    // request it answers: one meant for another request is never a result.
    const bool pooled = c.transport == nullptr && settings.pool != nullptr;
    const std::uint64_t own_id = c.nextId++;
    const std::uint64_t id = pooled ? settings.pool->nextRequestId() : own_id;

    // The envelope as the JSON writer would put it, with the id as the
    // signed 64-bit integer it has always been written as.
    char id_text[24];
    const auto id_end = std::to_chars(id_text, id_text + sizeof id_text, static_cast<std::int64_t>(id)).ptr;
    const std::string_view id_digits(id_text, static_cast<std::size_t>(id_end - id_text));
    std::size_t params_size = 0;
    for (std::string_view part : params) params_size += part.size();
    ByteBuffer envelope(scratch);
    envelope.reserve(kEnvelopeHead.size() + method.size() + kEnvelopeParams.size() + params_size +
                     kEnvelopeId.size() + id_digits.size() + 1);
    envelope.append(kEnvelopeHead);
    envelope.append(method);
    envelope.append(kEnvelopeParams);
    for (std::string_view part : params) envelope.append(part);
    envelope.append(kEnvelopeId);
    envelope.append(id_digits);
    envelope.push('}');
    auto body = envelope.take();
    if (!body) return fail(body.error());

    std::int32_t http_status = 0;
    Result<std::string_view> reply = fail(Failure::Cancelled);
    if (c.transport != nullptr) {
        // The built-in client asks the hook itself, before and during the exchange.
        if (!settings.cancelled()) reply = exchangeThroughTransport(c, scratch, *body);
    } else if (auto r = http::exchange(scratch, c.url, *body, resendFor(method), settings)) {
        reply = r->body;
        http_status = static_cast<std::int32_t>(r->status);
    } else {
        reply = fail(r.error());
    }
    if (!reply) return fail(reply.error());

    // The reply is read straight into the caller's allocator: its result is
    // taken out of the envelope, and the rest released.
    auto tree = json::parse(c.allocator, *reply);
    if (!tree) return fail(tree.error());
    const json::OwnedValue reply_tree(c.allocator, *tree);
    if (!tree->isObject()) return fail(Failure::InvalidJsonRpcResponse);
    if (pooled && !answers(*tree, id)) return fail(Failure::JsonRpcIdMismatch);
    const json::Value* error = tree->find("error");
    if (error != nullptr && !error->isNull()) {
        const json::Value* message = error->find("message");
        if (c.warnOnErrorReply && message != nullptr && message->isString())
            writeErrorWarning(c.http, scratch, method, message->str());
        recordRpcError(scratch, method, *error, http_status);
        return fail(Failure::JsonRpcError);
    }
    json::Value* result = tree->find("result");
    if (result == nullptr) return fail(Failure::MissingResult);
    const json::Value taken = *result;
    *result = json::Value{};
    return taken;
}

bool isControl(unsigned char c) noexcept { return c < 0x20 || c == 0x7f; }

// Hands `text` to `put` piece by piece, each control character as \xNN.
template <class Put>
void escapeInto(std::string_view text, Put&& put) noexcept {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::size_t plain = 0;  // start of the run of characters written as they are
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls arrive UTF-8 encoded as 0xC2 0x80..0x9F.
        const bool c1 = c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (!isControl(c) && !c1) continue;
        put(text.substr(plain, i - plain));
        const unsigned char v = c1 ? static_cast<unsigned char>(text[++i]) : c;
        const char escaped[4] = {'\\', 'x', kDigits[v >> 4], kDigits[v & 15]};
        put(std::string_view(escaped, sizeof escaped));
        plain = i + 1;
    }
    put(text.substr(plain));
}

// Writes the parts of the line, in order, with its message cut at
// kMaxWarningMessage bytes, and `end` after it.
template <class Put>
void warningLine(std::string_view method, std::string_view message, std::string_view end, Put&& put) noexcept {
    const std::string_view kept = utf8Prefix(message, kMaxWarningMessage);
    put("warning: JSON-RPC error (");
    escapeInto(method, put);
    put("): ");
    escapeInto(kept, put);
    if (kept.size() < message.size()) put(kWarningCutMarker);
    put(end);
}

}  // namespace

void writeErrorWarning(const http::Settings* settings, Allocator scratch, std::string_view method,
                       std::string_view message) noexcept {
    // The host's logger takes the line as a C string without its newline.
    const bool to_host = settings != nullptr && settings->log != nullptr;
    const std::string_view end = to_host ? std::string_view("\0", 1) : std::string_view("\n");
    // The whole line in one block and one write: a long message is neither
    // written a byte per system call nor interleaved with another thread's
    // line (stdio's stream lock is recursive and process-wide).
    std::size_t size = 0;
    warningLine(method, message, end, [&](std::string_view part) { size += part.size(); });
    ByteBuffer line(scratch);
    line.reserve(size);
    warningLine(method, message, end, [&](std::string_view part) { line.append(part); });
    if (to_host) {
        // Without room for the line, it is dropped rather than handed over cut.
        if (!line.failed()) settings->log(settings->logUserData, line.view().data());
        return;
    }
    flockfile(stderr);
    if (!line.failed()) {
        fwrite_unlocked(line.view().data(), 1, line.size(), stderr);
    } else {
        // Without room for the line, it goes out in its parts.
        warningLine(method, message, end,
                    [](std::string_view part) { fwrite_unlocked(part.data(), 1, part.size(), stderr); });
    }
    fflush_unlocked(stderr);
    funlockfile(stderr);
}

Result<json::Value> Client::call(std::string_view method, const json::Value& params) noexcept {
    Arena scratch(scratchParent());
    auto text = json::write(scratch.allocator(), params);
    if (!text) {
        skipId();
        return fail(text.error());
    }
    return roundTrip(*this, scratch.allocator(), method, {&*text, 1});
}

Result<json::Value> Client::callWithParams(std::string_view method, std::string_view params) noexcept {
    return callWithParams(method, {&params, 1});
}

Result<json::Value> Client::callWithParams(std::string_view method,
                                           std::span<const std::string_view> params) noexcept {
    // One block for the request and a reply of the usual size.
    std::size_t params_size = 0;
    for (std::string_view part : params) params_size += part.size();
    Arena scratch(scratchParent(), params_size + kCallRoom);
    return roundTrip(*this, scratch.allocator(), method, params);
}

}  // namespace vantor::json_rpc
