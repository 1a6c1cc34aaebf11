#include "json_rpc/rpc_error.hpp"

#include <cstring>
#include <span>

#include "primitives/revert.hpp"
#include "utils/hex.hpp"
#include "utils/utf8.hpp"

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

struct RevertRecord {
    bool set = false;
    aa_revert reason = {};
};

thread_local Record t_record;
thread_local RevertRecord t_revert;

// The bundler's descriptions of Solidity panics (it writes them in place of
// an inner Panic) and the codes they stand for.
struct BundlerPanic {
    std::string_view text;
    std::uint64_t code;
};

constexpr BundlerPanic kBundlerPanics[] = {
    {"assert(false)", 0x01},
    {"arithmetic overflow/underflow", 0x11},
    {"divide by zero", 0x12},
    {"invalid enum value", 0x21},
    {"storage byte array that is incorrectly encoded", 0x22},
    {".pop() on an empty array.", 0x31},
    {"array sout-of-bounds or negative index", 0x32},
    {"memory overflow", 0x41},
    {"zero-initialized variable of internal function type", 0x51},
};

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

bool alnum(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `text` is "0x" followed by a non-zero even number of hex digits.
bool wholeHex(std::string_view text) noexcept {
    if (text.size() < 4 || text.size() % 2 != 0 || !hex::hasPrefix(text)) return false;
    for (std::size_t i = 2; i < text.size(); ++i)
        if (hex::digitValue(text[i]) < 0) return false;
    return true;
}

// The bytes of hex text in a scratch block, released by the destructor;
// empty when the text is empty or cannot be decoded.
class Bytes {
public:
    Bytes(Allocator scratch, std::string_view hexText) noexcept : scratch_(scratch) {
        if (auto bytes = hex::hexToBytes(scratch, hexText)) bytes_ = *bytes;
    }
    ~Bytes() { scratch_.free(bytes_.data(), bytes_.size()); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    bool ok() const noexcept { return !bytes_.empty(); }
    std::span<const std::uint8_t> get() const noexcept { return bytes_; }

private:
    Allocator scratch_;
    std::span<std::uint8_t> bytes_;
};

bool readsAsRevert(std::span<const std::uint8_t> b) noexcept {
    return revert::knownSelector(b) || (b.size() >= 4 && (b.size() - 4) % 32 == 0);
}

// The members of an error's "data" object that carry revert data. Others
// (ERC-7769's "paymaster", "aggregator", "validUntil", "validAfter") hold
// addresses and times, never a revert.
constexpr std::string_view kRevertMembers[] = {"revertData", "reason", "data"};

bool carriesRevert(std::string_view name) noexcept {
    for (std::string_view m : kRevertMembers)
        if (m == name) return true;
    return false;
}

// Revert data from "data": hex text, or a hex string member of an object
// that carries revert data (the first that reads as ABI revert data and
// decodes, else the first).
bool revertFromData(Allocator scratch, const json::Value& data, aa_revert& out) noexcept {
    if (data.isString()) {
        if (!wholeHex(data.str())) return false;
        const Bytes bytes(scratch, data.str());
        if (!bytes.ok()) return false;
        revert::decodeLenient(bytes.get(), out);
        return true;
    }
    const json::Value* first = nullptr;
    for (const json::Member& m : data.members()) {
        if (!carriesRevert(m.key) || !m.value.isString() || !wholeHex(m.value.str())) continue;
        const Bytes bytes(scratch, m.value.str());
        if (!bytes.ok()) continue;
        if (readsAsRevert(bytes.get()) && revert::decode(bytes.get(), out)) return true;
        if (first == nullptr) first = &m.value;
    }
    if (first == nullptr) return false;
    const Bytes bytes(scratch, first->str());
    if (!bytes.ok()) return false;
    revert::decodeLenient(bytes.get(), out);
    return true;
}

// The first run of hex in the message ("0x" and digits standing as a word)
// that starts with a known selector: other hex in prose is an address, a
// hash or a quantity.
bool revertFromMessage(Allocator scratch, std::string_view message, aa_revert& out) noexcept {
    for (std::size_t i = 0; i + 2 <= message.size(); ++i) {
        if (message[i] != '0' || (message[i + 1] != 'x' && message[i + 1] != 'X')) continue;
        if (i > 0 && alnum(message[i - 1])) continue;
        std::size_t end = i + 2;
        while (end < message.size() && hex::digitValue(message[end]) >= 0) ++end;
        const std::string_view run = message.substr(i, end - i);
        i = end - 1;
        if ((end < message.size() && alnum(message[end])) || !wholeHex(run) || run.size() < 2 + 8) continue;
        const Bytes bytes(scratch, run);
        if (!bytes.ok() || !revert::knownSelector(bytes.get())) continue;
        revert::decodeLenient(bytes.get(), out);
        return true;
    }
    return false;
}

// The text after an EntryPoint code and its reason ("AA23 reverted <text>").
std::string_view textAfterReason(std::string_view message, std::string_view code) noexcept {
    const std::size_t at = static_cast<std::size_t>(code.data() - message.data()) + code.size();
    const std::string_view rest = message.substr(at);
    for (const revert::EntryPointReason& r : revert::entryPointReasons()) {
        if (r.code != code) continue;
        if (rest.size() < r.meaning.size() + 2 || rest[0] != ' ' || rest.substr(1, r.meaning.size()) != r.meaning ||
            rest[1 + r.meaning.size()] != ' ')
            continue;
        std::string_view inner = rest.substr(r.meaning.size() + 2);
        while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
        while (!inner.empty() && (inner.back() == ' ' || inner.back() == '\n')) inner.remove_suffix(1);
        return inner;
    }
    return {};
}

// The inner reason after "AAnn reverted": the bundler's text, or the raw
// hex of a revert it could not read (decoded here, a custom error as such).
void setInnerText(Allocator scratch, aa_revert& out, std::string_view text) noexcept {
    if (text.empty()) return;
    if (wholeHex(text)) {
        if (const Bytes bytes(scratch, text); bytes.ok()) {
            aa_revert inner{};
            revert::decodeLenient(bytes.get(), inner);
            revert::setInner(out, inner);
            return;
        }
    }
    for (const BundlerPanic& p : kBundlerPanics) {
        if (p.text != text) continue;
        out.inner_kind = AA_REVERT_PANIC;
        out.panic_code = 0;
        revert::setText(out.inner_message, revert::panicName(p.code));
        return;
    }
    out.inner_kind = AA_REVERT_ERROR;
    revert::setText(out.inner_message, text);
}

// Sets the revert record from an error object, or leaves it unset.
void recordRevert(Allocator scratch, const json::Value& error) noexcept {
    const json::Value* messageValue = error.find("message");
    const std::string_view message = messageValue != nullptr && messageValue->isString() ? messageValue->str() : "";
    const std::string_view code = revert::findEntryPointCode(message);

    aa_revert decoded{};
    bool haveData = false;
    if (const json::Value* data = error.find("data"); data != nullptr) haveData = revertFromData(scratch, *data, decoded);
    if (!haveData) haveData = revertFromMessage(scratch, message, decoded);

    aa_revert& r = t_revert.reason;
    std::memset(&r, 0, sizeof r);
    if (haveData && (code.empty() || decoded.kind == AA_REVERT_ENTRY_POINT)) {
        r = decoded;
        if (r.kind == AA_REVERT_ENTRY_POINT && r.entry_point_code[0] == '\0' && !code.empty())
            std::memcpy(r.entry_point_code, code.data(), code.size());
    } else if (haveData) {
        revert::setEntryPointCode(r, code);
        revert::setInner(r, decoded);
    } else if (!code.empty()) {
        revert::setEntryPointCode(r, code);
        setInnerText(scratch, r, textAfterReason(message, code));
    } else {
        return;
    }
    t_revert.set = true;
}

}  // namespace

std::string_view utf8Prefix(std::string_view text, std::size_t max) noexcept { return utf8::prefix(text, max); }

void clearRpcError() noexcept {
    t_record.set = false;
    t_revert.set = false;
}

void recordRpcError(Allocator scratch, std::string_view method, const json::Value& error,
                    std::int32_t httpStatus) noexcept {
    Record& r = t_record;
    r.set = true;
    r.httpStatus = httpStatus;
    r.code = 0;
    r.message[0] = '\0';
    r.data[0] = '\0';
    t_revert.set = false;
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
    recordRevert(scratch, error);
}

bool lastRpcError(RpcErrorView& out) noexcept {
    const Record& r = t_record;
    if (!r.set) return false;
    out = RpcErrorView{r.code, r.httpStatus, r.method, r.message, r.data};
    return true;
}

bool lastRevert(aa_revert& out) noexcept {
    if (!t_revert.set) return false;
    const std::uint32_t size = out.struct_size;
    std::memcpy(&out, &t_revert.reason, sizeof out);
    out.struct_size = size;
    return true;
}

}  // namespace vantor::json_rpc
