#include "json_rpc/client.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json/owned.hpp"
#include "json_rpc/http.hpp"
#include "json_rpc/rpc_error.hpp"

namespace vantor::json_rpc {

namespace {

constexpr HttpSettings kDefaultSettings{};

// The reply text of one exchange, owned by the client's allocator.
struct ReplyText {
    Allocator a;
    std::string_view text;
    ~ReplyText() { a.freeText(text); }
};

// Copies the URL with a NUL for the transport, hands the body over, and takes
// the host's response into our allocator, releasing the host's buffer on
// every path once the transport returned 0.
Result<std::string_view> exchangeThroughTransport(const Client& c, std::string_view body) noexcept {
    auto* url = static_cast<char*>(c.allocator.alloc(c.url.size() + 1, 1));
    if (url == nullptr) return fail(Failure::OutOfMemory);
    std::memcpy(url, c.url.data(), c.url.size());
    url[c.url.size()] = '\0';
    std::uint8_t* response = nullptr;
    std::size_t response_len = 0;
    const int rc = c.transport(c.transportUserData, url, reinterpret_cast<const std::uint8_t*>(body.data()),
                               body.size(), &response, &response_len);
    c.allocator.free(url, c.url.size() + 1);
    if (rc != 0) return fail(Failure::HttpTransportFailed);
    if (response == nullptr && response_len != 0) return fail(Failure::HttpTransportFailed);
    auto copy = c.allocator.dupText({reinterpret_cast<const char*>(response), response_len});
    std::free(response);
    if (!copy) return fail(Failure::OutOfMemory);
    return *copy;
}

bool isControl(unsigned char c) noexcept { return c < 0x20 || c == 0x7f; }

void putEscaped(std::string_view text) noexcept {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls arrive UTF-8 encoded as 0xC2 0x80..0x9F.
        const bool c1 = c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (isControl(c) || c1) {
            const unsigned char v = c1 ? static_cast<unsigned char>(text[++i]) : c;
            putc_unlocked('\\', stderr);
            putc_unlocked('x', stderr);
            putc_unlocked(kDigits[v >> 4], stderr);
            putc_unlocked(kDigits[v & 15], stderr);
        } else {
            putc_unlocked(static_cast<char>(c), stderr);
        }
    }
}

}  // namespace

void writeErrorWarning(std::string_view method, std::string_view message) noexcept {
    // stdio's stream lock is recursive and process-wide, so lines from several
    // threads never interleave.
    flockfile(stderr);
    fputs_unlocked("warning: JSON-RPC error (", stderr);
    putEscaped(method);
    fputs_unlocked("): ", stderr);
    putEscaped(message);
    putc_unlocked('\n', stderr);
    fflush_unlocked(stderr);
    funlockfile(stderr);
}

Result<json::Value> Client::call(std::string_view method, const json::Value& params) noexcept {
    const std::uint64_t id = nextId++;

    // The envelope borrows everything; only its text is allocated.
    json::Member members[4] = {
        {"jsonrpc", json::Value::borrowString("2.0")},
        {"method", json::Value::borrowString(method)},
        {"params", params},
        {"id", json::Value::fromInt(static_cast<std::int64_t>(id))},
    };
    json::Value envelope;
    envelope.kind = json::Kind::Object;
    envelope.object.items = members;
    envelope.object.len = 4;
    auto body = json::write(allocator, envelope);
    if (!body) return fail(body.error());

    const HttpSettings& settings = http != nullptr ? *http : kDefaultSettings;
    std::int32_t http_status = 0;
    Result<std::string_view> reply = fail(Failure::Cancelled);
    if (transport != nullptr) {
        // The built-in client asks the hook itself, before and during the exchange.
        if (!settings.cancelled()) reply = exchangeThroughTransport(*this, *body);
    } else if (auto r = httpExchange(allocator, url, *body, settings)) {
        reply = r->body;
        http_status = static_cast<std::int32_t>(r->status);
    } else {
        reply = fail(r.error());
    }
    allocator.freeText(*body);
    if (!reply) return fail(reply.error());
    const ReplyText reply_text{allocator, *reply};

    auto parsed = json::parse(allocator, reply_text.text);
    if (!parsed) return fail(parsed.error());
    const json::OwnedValue tree(allocator, *parsed);
    if (!tree->isObject()) return fail(Failure::InvalidJsonRpcResponse);

    const json::Value* error = tree->find("error");
    if (error != nullptr && !error->isNull()) {
        const json::Value* message = error->find("message");
        if (message != nullptr && message->isString()) writeErrorWarning(method, message->str());
        recordRpcError(allocator, method, *error, http_status);
        return fail(Failure::JsonRpcError);
    }
    const json::Value* result = tree->find("result");
    if (result == nullptr) return fail(Failure::MissingResult);
    return json::deepCopy(allocator, *result);
}

}  // namespace vantor::json_rpc
