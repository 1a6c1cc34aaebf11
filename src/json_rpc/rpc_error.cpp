#include "json_rpc/rpc_error.hpp"

#include <cstring>

namespace vantor::json_rpc {

namespace {

// Method names are the library's own; longer ones would be cut too.
constexpr std::size_t kMaxMethod = 127;

struct Record {
    bool set = false;
    std::int64_t code = 0;
    std::int32_t httpStatus = 0;
    char method[kMaxMethod + 1] = {};
    char message[kMaxRpcErrorText + 1] = {};
    char data[kMaxRpcErrorText + 1] = {};
};

thread_local Record t_record;

void store(char* into, std::size_t max, std::string_view text) noexcept {
    const std::string_view kept = utf8Prefix(text, max);
    if (!kept.empty()) std::memcpy(into, kept.data(), kept.size());
    into[kept.size()] = '\0';
}

// Stores `v` written as compact JSON; an empty text when it cannot be written.
void storeJson(Allocator scratch, char* into, const json::Value& v) noexcept {
    auto text = json::write(scratch, v);
    store(into, kMaxRpcErrorText, text ? *text : std::string_view{});
    if (text) scratch.freeText(*text);
}

}  // namespace

std::string_view utf8Prefix(std::string_view text, std::size_t max) noexcept {
    if (text.size() <= max) return text;
    std::size_t end = max;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    return text.substr(0, end);
}

void clearRpcError() noexcept { t_record.set = false; }

void recordRpcError(Allocator scratch, std::string_view method, const json::Value& error,
                    std::int32_t httpStatus) noexcept {
    Record& r = t_record;
    r.set = true;
    r.httpStatus = httpStatus;
    r.code = 0;
    r.message[0] = '\0';
    r.data[0] = '\0';
    store(r.method, kMaxMethod, method);
    if (!error.isObject()) {
        storeJson(scratch, r.message, error);
        return;
    }
    if (const json::Value* code = error.find("code"); code != nullptr && code->kind == json::Kind::Integer) {
        r.code = code->integer;
    }
    if (const json::Value* message = error.find("message"); message != nullptr && message->isString()) {
        store(r.message, kMaxRpcErrorText, message->str());
    }
    if (const json::Value* data = error.find("data"); data != nullptr) storeJson(scratch, r.data, *data);
}

bool lastRpcError(RpcErrorView& out) noexcept {
    const Record& r = t_record;
    if (!r.set) return false;
    out = RpcErrorView{r.code, r.httpStatus, r.method, r.message, r.data};
    return true;
}

}  // namespace vantor::json_rpc
