// Pieces shared by the targets that talk to a scripted endpoint through a
// transport callback: the request envelope check, replies split into lines,
// the reply conventions, a custom signer that returns fixed bytes (signing is
// not what these targets fuzz, and a real signature costs more than the rest
// of a send), a cancel hook that cuts the receipt wait's sleep short, and the
// context they all use. fuzz_rpc_reply keeps the local signer, so one target
// still signs for real.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "common.hpp"
#include "json/owned.hpp"
#include "json/value.hpp"
#include "vantor_aa.h"

namespace fuzz::conv {

namespace json = vantor::json;

inline constexpr char kUrl[] = "http://127.0.0.1:1/fuzz";
inline constexpr char kEntryPoint[] = "0x0000000071727De22E5E9d8BAf0edAc6f37da032";

// Every method a target's calls may ask; anything else is a harness or
// library bug.
inline constexpr std::string_view kMethods[] = {"eth_call",
                                                "eth_getCode",
                                                "eth_getTransactionCount",
                                                "vantor_getUserOperationGasPrice",
                                                "eth_maxPriorityFeePerGas",
                                                "eth_getBlockByNumber",
                                                "pm_getPaymasterStubData",
                                                "eth_estimateUserOperationGas",
                                                "pm_getPaymasterData",
                                                "eth_sendUserOperation",
                                                "eth_getUserOperationReceipt"};

// Method names live in the request body only during the call; this gives
// the static copy ("" for an unknown name).
inline std::string_view internMethod(std::string_view m) noexcept {
    for (std::string_view known : kMethods)
        if (m == known) return known;
    return {};
}

// Parses the request body (with the plain heap, so an armed allocation
// failure does not hit the target), checks it is a JSON-RPC 2.0 envelope of
// a known method and hands the method and the params to `use`.
template <class Use>
void checkRequest(const char* url, const std::uint8_t* body, std::size_t body_len, Use&& use) {
    FUZZ_CHECK(url != nullptr && std::strcmp(url, kUrl) == 0);
    FUZZ_CHECK(body != nullptr && body_len > 0);
    const vantor::Allocator a = plainHeap();
    auto parsed = json::parse(a, {reinterpret_cast<const char*>(body), body_len});
    FUZZ_CHECK(parsed.has_value() && parsed->isObject());
    const json::OwnedValue envelope(a, *parsed);
    FUZZ_CHECK(envelope->members().size() == 4);
    const json::Value* version = envelope->find("jsonrpc");
    FUZZ_CHECK(version != nullptr && version->isString() && version->str() == "2.0");
    const json::Value* method = envelope->find("method");
    FUZZ_CHECK(method != nullptr && method->isString());
    const json::Value* params = envelope->find("params");
    FUZZ_CHECK(params != nullptr && params->isArray());
    const json::Value* id = envelope->find("id");
    FUZZ_CHECK(id != nullptr && id->kind == json::Kind::Integer && id->integer >= 1);
    const std::string_view name = internMethod(method->str());
    FUZZ_CHECK(!name.empty());
    use(name, *params);
}

// Splits `text` at '\n' into `out` (an empty text gives one empty line).
inline void splitLines(std::string_view text, std::vector<std::string_view>& out) {
    out.clear();
    while (true) {
        const std::size_t nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) return;
        text.remove_prefix(nl + 1);
    }
}

// Answers with `reply` under the reply-line conventions: "!" fails the
// transport (with a pointer the library must not release), "#" returns a
// null body with a non-zero length, "" a null body of length 0, anything else
// is handed over in a malloc'd block.
inline int serveReply(std::string_view reply, std::uint8_t** out_response, std::size_t* out_response_len) {
    if (reply == "!") {
        static std::uint8_t notOurs[4] = {'b', 'a', 'd', 0};
        *out_response = notOurs;
        *out_response_len = 3;
        return 7;
    }
    if (reply == "#") {
        *out_response = nullptr;
        *out_response_len = 7;
        return 0;
    }
    if (reply.empty()) {
        *out_response = nullptr;
        *out_response_len = 0;
        return 0;
    }
    auto* block = static_cast<std::uint8_t*>(std::malloc(reply.size()));
    FUZZ_CHECK(block != nullptr);
    std::memcpy(block, reply.data(), reply.size());
    *out_response = block;
    *out_response_len = reply.size();
    return 0;
}

// The replies of one input, handed out in order, and the methods asked since
// the last reset (the first kMaxMethods).
struct ReplyScript {
    static constexpr std::size_t kMaxMethods = 16;

    std::vector<std::string_view> replies;
    std::size_t next = 0;
    std::string_view methods[kMaxMethods];
    std::size_t methodCount = 0;

    void reset() { methodCount = 0; }
    void record(std::string_view method) {
        if (methodCount < kMaxMethods) methods[methodCount++] = method;
    }
    // Answers with the next reply; once they have run out the transport fails.
    int answer(std::uint8_t** out_response, std::size_t* out_response_len) {
        if (next >= replies.size()) return 1;
        return serveReply(replies[next++], out_response, out_response_len);
    }
};

// The bytes every signing callback of the fixed signer returns.
inline constexpr std::uint8_t kFixedSignatureByte = 0x5b;
inline constexpr std::uint8_t kFixedSignatureV = 0x1b;

inline void fixedSignature(std::uint8_t* out65) noexcept {
    std::memset(out65, kFixedSignatureByte, 64);
    out65[64] = kFixedSignatureV;
}

inline const aa_signer_callbacks& fixedSignerCallbacks() noexcept {
    static const aa_signer_callbacks callbacks{
        [](void*, const std::uint8_t* hash32, std::uint8_t* out) {
            FUZZ_CHECK(hash32 != nullptr && out != nullptr);
            fixedSignature(out);
            return 0;
        },
        [](void*, const std::uint8_t* message, std::size_t message_len, std::uint8_t* out) {
            FUZZ_CHECK(out != nullptr && (message != nullptr || message_len == 0));
            fixedSignature(out);
            return 0;
        },
        [](void*, const std::uint8_t* hash32, std::uint8_t* out) {
            FUZZ_CHECK(hash32 != nullptr && out != nullptr);
            fixedSignature(out);
            return 0;
        },
        [](void*, std::uint8_t* out_address20) { std::memset(out_address20, 0x42, 20); },
    };
    return callbacks;
}

// The receipt wait sleeps its poll interval (at least 1 ms) after a null
// result or an error reply; over millions of inputs that sleep would be most
// of the run. While armed, this hook stops the operation at its first poll
// after the transport has answered once, so the wait ends with
// AA_ERR_CANCELLED where it would have slept (or, when the request itself took
// the whole budget, with AA_ERR_RECEIPT_TIMEOUT before any sleep). It never
// fires otherwise.
struct ReceiptCut {
    bool armed = false;
    std::size_t requests = 0;  // transport calls since arming
};

inline ReceiptCut& receiptCut() noexcept {
    static ReceiptCut cut;
    return cut;
}

inline int cancelReceiptSleep(void*) {
    const ReceiptCut& c = receiptCut();
    return c.armed && c.requests > 0 ? 1 : 0;
}

// Arms the cut for the scope of one receipt wait.
class ReceiptScope {
public:
    ReceiptScope() noexcept { receiptCut() = ReceiptCut{true, 0}; }
    ~ReceiptScope() { receiptCut() = ReceiptCut{}; }
    ReceiptScope(const ReceiptScope&) = delete;
    ReceiptScope& operator=(const ReceiptScope&) = delete;
};

// To be called by a target's transport for every request.
inline void countRequest() noexcept {
    if (receiptCut().armed) ++receiptCut().requests;
}

struct Handles {
    aa_context* ctx = nullptr;
    aa_signer* signer = nullptr;
    aa_account* account = nullptr;
    aa_call call{};
};

inline constexpr std::uint8_t kCallData[4] = {0xde, 0xad, 0xbe, 0xef};

// A context on chain 1 whose requests go to `transport`, with the cancel hook
// above, the built-in gas and paymaster middleware where asked, a custom
// signer (the fixed one unless `signer` names other callbacks, called with
// `signerData`) and a version-1 account over it, and one call.
inline Handles makeHandles(aa_http_transport_fn transport, void* user_data, bool gasMiddleware,
                           bool paymasterMiddleware, const aa_signer_callbacks* signer = nullptr,
                           void* signerData = nullptr) {
    Handles x;
    FUZZ_CHECK(aa_context_create("fuzz", "", kUrl, 1, &x.ctx) == AA_OK);
    FUZZ_CHECK(aa_context_set_http_transport(x.ctx, transport, user_data) == AA_OK);
    aa_http_options options{};
    options.struct_size = sizeof options;
    options.cancel = cancelReceiptSleep;
    FUZZ_CHECK(aa_context_set_http_options(x.ctx, &options) == AA_OK);
    if (gasMiddleware) FUZZ_CHECK(aa_context_set_gas_middleware(x.ctx, aa_gas_vantor) == AA_OK);
    if (paymasterMiddleware) FUZZ_CHECK(aa_context_set_paymaster_middleware(x.ctx, aa_paymaster_vantor) == AA_OK);
    FUZZ_CHECK(aa_signer_custom(signer != nullptr ? signer : &fixedSignerCallbacks(), signerData, &x.signer) == AA_OK);
    FUZZ_CHECK(aa_account_create(x.ctx, x.signer, 1, 0, &x.account) == AA_OK);
    std::memset(x.call.target, 0x11, sizeof x.call.target);
    x.call.data = kCallData;
    x.call.data_len = sizeof kCallData;
    return x;
}

inline bool oneOf(aa_status st, std::initializer_list<aa_status> allowed) noexcept {
    for (aa_status a : allowed)
        if (st == a) return true;
    return false;
}

// Points the C library's `stderr` at /dev/null: the library writes a warning
// line for every JSON-RPC error reply. libFuzzer keeps the stream it captured
// at start-up, the sanitizers write to the file descriptor, and failed checks
// go to reportStream(), so every report still shows.
inline void silenceLibraryWarnings() {
    reportStream() = stderr;
    if (std::FILE* devnull = std::fopen("/dev/null", "w")) stderr = devnull;
}

// With VANTOR_FUZZ_TRACE set, targets print the statuses of their calls (to
// see what a seed or a crash file reaches).
inline bool tracing() {
    static const bool on = std::getenv("VANTOR_FUZZ_TRACE") != nullptr;
    return on;
}

inline void trace(const char* call, aa_status st) {
    if (tracing())
        std::fprintf(reportStream(), "%s=%d (%s) ", call, static_cast<int>(st), st == AA_OK ? "" : aa_get_last_error());
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool validUtf8(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xc2 && b <= 0xdf) {
            n = 1;
            cp = b & 0x1f;
        } else if (b >= 0xe0 && b <= 0xef) {
            n = 2;
            cp = b & 0x0f;
        } else if (b >= 0xf0 && b <= 0xf4) {
            n = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3f);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff))) return false;
        if (cp >= 0xd800 && cp <= 0xdfff) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace fuzz::conv
