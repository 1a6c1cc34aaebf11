// Fuzz target: the send options record (aa_send_options) and
// aa_userop_set_signature, against an endpoint that answers from a fixed
// script.
//
// Input (after the optional allocation-failure selector, see common.hpp),
// read as little-endian fields, zeros where it runs out:
//   struct_size (u32), nonce_key (24 bytes), call_gas_limit,
//   verification_gas_limit, pre_verification_gas, max_fee_per_gas,
//   max_priority_fee_per_gas (u64 each), gas_buffer_percent (u32): the
//   options record, field by field as the host hands it over;
//   flags (1 byte): 1 null options, 2 the account has code, 4 the nonce's
//   sequence is 0 (else 5), 8 a null signature pointer, 16 the prepared path
//   (else the one-call send);
//   the estimate's callGasLimit and verificationGasLimit (16 bytes each) and
//   preVerificationGas (8 bytes);
//   sig_len (u16) and the signature bytes (the rest).
// The host's record is a heap block of exactly the size it declares (the
// whole record when it declares more), so reading past what the host
// declared is an AddressSanitizer report.
//
// Per input, as the flags choose: aa_send_userop_with, or aa_prepare_userop,
// aa_userop_set_signature on the prepared operation, aa_userop_to_json and
// aa_userop_send. The script answers the nonce read
// with key << 64 | sequence, eth_getCode per the flag, the gas price with a
// fixed "fast" tier, the estimate with the input's values and the submission
// with a hash. Checked: a struct_size below the record fails with
// AA_ERR_INVALID_ARGUMENT and a message before any request; otherwise the
// requests come in the pipeline's order (eth_getCode only under a non-zero
// key, the gas price only when a fee is left to it), the nonce read carries
// the key, and the operation estimated, prepared and submitted holds exactly
// the nonce, deployment data, fees and gas limits the documented option rules
// give, computed here (an estimate plus buffer that overflows its field fails
// with AA_ERR_GAS_ESTIMATION); a failure leaves outputs untouched; a
// signature of 0 or more than 4096 bytes is refused with
// AA_ERR_INVALID_ARGUMENT and leaves the operation's signature as it was,
// any other is what aa_userop_to_json and the submission then show, and the
// submitted hash is aa_userop_hash's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common.hpp"
#include "conversation.hpp"

namespace json = vantor::json;
using fuzz::conv::oneOf;
using u128 = unsigned __int128;

namespace {

constexpr std::string_view kGasPriceReply =
    R"({"jsonrpc":"2.0","id":1,"result":{"fast":{"maxFeePerGas":"0x3b9aca00","maxPriorityFeePerGas":"0x5f5e100"}}})";
constexpr std::uint64_t kMiddlewareMaxFee = 0x3b9aca00;
constexpr std::uint64_t kMiddlewarePriorityFee = 0x5f5e100;
constexpr std::string_view kSentHash = "0x8f1a3c5e7b9d2f4a6c8e0b1d3f5a7c9e2b4d6f8a0c1e3b5d7f9a2c4e6b8d0f1a";

std::string hexBytes(const std::uint8_t* p, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "0x";
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(kDigits[p[i] >> 4]);
        out.push_back(kDigits[p[i] & 15]);
    }
    return out;
}

// "0x" and the hex digits of a big-endian number without leading zeros.
std::string quantity(const std::uint8_t* be, std::size_t n) {
    const std::string out = hexBytes(be, n);
    const std::size_t first = out.find_first_not_of('0', 2);
    if (first == std::string::npos) return "0x0";
    return "0x" + out.substr(first);
}

std::string quantity(u128 v) {
    std::uint8_t be[16];
    for (int i = 15; i >= 0; --i, v >>= 8) be[i] = static_cast<std::uint8_t>(v);
    return quantity(be, 16);
}

// e + floor(e * pct / 100) in 128 bits; false when it does not fit.
bool withBuffer(u128 e, std::uint32_t pct, u128& out) {
    const u128 q = e / 100;
    const u128 r = e % 100;
    u128 add = 0;
    if (__builtin_mul_overflow(q, static_cast<u128>(pct), &add)) return false;
    if (__builtin_add_overflow(add, r * pct / 100, &add)) return false;
    return !__builtin_add_overflow(e, add, &out);
}

// The little-endian fields of the input.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    std::uint64_t le(std::size_t bytes) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(byte()) << (8 * i);
        return v;
    }
    u128 le128() {
        const u128 low = le(8);
        return low | (static_cast<u128>(le(8)) << 64);
    }
    void bytes(std::uint8_t* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out[i] = byte();
    }
    const std::uint8_t* rest() const { return p_; }
    std::size_t restSize() const { return n_; }

private:
    std::uint8_t byte() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    const std::uint8_t* p_;
    std::size_t n_;
};

// What the script answers and what the requests showed.
struct Script {
    std::uint8_t key[24] = {};
    bool zeroSequence = false;
    bool hasCode = false;
    u128 estimateCall = 0;
    u128 estimateVerification = 0;
    std::uint64_t estimatePre = 0;

    std::vector<std::string_view> methods;
    std::string estimated;  // the operation of the estimate request, compact JSON
    std::string submitted;  // the operation of the submission
    std::string reply;      // the reply being served
};

Script g_script;

void checkNonceRequest(const json::Value& params) {
    FUZZ_CHECK(params.array.len == 2);
    const json::Value* data = params.array.items[0].find("data");
    FUZZ_CHECK(data != nullptr && data->isString());
    // getNonce(address,uint192): selector, the sender word, the key word.
    const std::string_view text = data->str();
    FUZZ_CHECK(text.size() == 2 + 2 * 68);
    std::uint8_t word[32] = {};
    std::memcpy(word + 8, g_script.key, 24);
    FUZZ_CHECK(text.substr(2 + 2 * 36) == std::string_view(hexBytes(word, 32)).substr(2));
}

std::string operationOf(const json::Value& params) {
    FUZZ_CHECK(params.array.len == 2 && params.array.items[0].isObject());
    const json::Value& ep = params.array.items[1];
    FUZZ_CHECK(ep.isString() && ep.str() == fuzz::conv::kEntryPoint);
    const vantor::Allocator a = fuzz::plainHeap();
    auto text = json::write(a, params.array.items[0]);
    FUZZ_CHECK(text.has_value());
    std::string out(*text);
    a.freeText(*text);
    return out;
}

std::string nonceReply() {
    std::uint8_t word[32] = {};
    std::memcpy(word, g_script.key, 24);
    if (!g_script.zeroSequence) word[31] = 5;
    return R"({"jsonrpc":"2.0","id":1,"result":")" + hexBytes(word, 32) + "\"}";
}

int transport(void* user_data, const char* url, const std::uint8_t* body, std::size_t body_len,
              std::uint8_t** out_response, std::size_t* out_response_len) {
    FUZZ_CHECK(user_data == &g_script);
    FUZZ_CHECK(out_response != nullptr && out_response_len != nullptr);
    Script& s = g_script;
    std::string_view method;
    fuzz::conv::checkRequest(url, body, body_len, [&](std::string_view m, const json::Value& params) {
        method = m;
        if (m == "eth_call") {
            checkNonceRequest(params);
        } else if (m == "eth_estimateUserOperationGas") {
            s.estimated = operationOf(params);
        } else if (m == "eth_sendUserOperation") {
            s.submitted = operationOf(params);
        }
    });
    s.methods.push_back(method);
    if (method == "eth_call") {
        s.reply = nonceReply();
    } else if (method == "eth_getCode") {
        s.reply = s.hasCode ? R"({"jsonrpc":"2.0","id":1,"result":"0x6001"})" : R"({"jsonrpc":"2.0","id":1,"result":"0x"})";
    } else if (method == "vantor_getUserOperationGasPrice") {
        s.reply = kGasPriceReply;
    } else if (method == "eth_estimateUserOperationGas") {
        s.reply = R"({"jsonrpc":"2.0","id":1,"result":{"callGasLimit":")" + quantity(s.estimateCall) +
                  R"(","verificationGasLimit":")" + quantity(s.estimateVerification) +
                  R"(","preVerificationGas":")" + quantity(static_cast<u128>(s.estimatePre)) + "\"}}";
    } else if (method == "eth_sendUserOperation") {
        s.reply = R"({"jsonrpc":"2.0","id":1,"result":")" + std::string(kSentHash) + "\"}";
    } else {
        FUZZ_CHECK(false && "unexpected method");
    }
    return fuzz::conv::serveReply(s.reply, out_response, out_response_len);
}

fuzz::conv::Handles& handles() {
    static fuzz::conv::Handles h = fuzz::conv::makeHandles(transport, &g_script, true, false);
    return h;
}

// The operation a send must build, from the options as the library should
// read them.
struct Expected {
    bool overflow = false;
    bool askCode = false;
    bool askGas = false;
    std::string nonce;
    bool initCode = false;
    std::string maxFee, priorityFee, callGas, verificationGas, preGas;
};

Expected expectedOperation(const aa_send_options& o) {
    const Script& s = g_script;
    Expected e;
    bool keyZero = true;
    for (std::uint8_t b : s.key) keyZero = keyZero && b == 0;
    e.askCode = !keyZero;
    std::uint8_t word[32] = {};
    std::memcpy(word, s.key, 24);
    if (!s.zeroSequence) word[31] = 5;
    e.nonce = quantity(word, 32);
    e.initCode = keyZero ? (s.zeroSequence) : !s.hasCode;

    std::uint64_t fee = o.max_fee_per_gas;
    std::uint64_t tip = o.max_priority_fee_per_gas;
    e.askGas = fee == 0 || tip == 0;
    if (e.askGas) {
        if (fee == 0) fee = kMiddlewareMaxFee;
        if (tip == 0) tip = kMiddlewarePriorityFee;
    }
    e.maxFee = quantity(fee);
    e.priorityFee = quantity(tip);

    const std::uint32_t pct = o.gas_buffer_percent == 0 ? 20 : o.gas_buffer_percent;
    u128 call = o.call_gas_limit;
    u128 verification = o.verification_gas_limit;
    u128 pre = o.pre_verification_gas;
    if (call == 0 && !withBuffer(s.estimateCall, pct, call)) e.overflow = true;
    if (verification == 0 && !withBuffer(s.estimateVerification, pct, verification)) e.overflow = true;
    if (pre == 0 && !withBuffer(s.estimatePre, pct, pre)) e.overflow = true;
    e.callGas = quantity(call);
    e.verificationGas = quantity(verification);
    e.preGas = quantity(pre);
    return e;
}

// A parsed operation: the flat form of aa_userop_to_json (eleven keys), or
// the RPC form of the requests (factory and factoryData for deployment data,
// the paymaster fields for sponsorship, each only when present).
class Operation {
public:
    Operation(std::string_view text, bool rpc) : a_(fuzz::plainHeap()), rpc_(rpc) {
        auto parsed = json::parse(a_, text);
        FUZZ_CHECK(parsed.has_value() && parsed->isObject());
        value_ = *parsed;
        if (!rpc) FUZZ_CHECK(value_.members().size() == 11);
    }
    ~Operation() { json::freeValue(a_, value_); }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    std::string_view text(std::string_view key) const {
        const json::Value* v = value_.find(key);
        FUZZ_CHECK(v != nullptr && v->isString());
        return v->str();
    }
    bool has(std::string_view key) const { return value_.find(key) != nullptr; }
    bool rpc() const { return rpc_; }

private:
    vantor::Allocator a_;
    bool rpc_;
    json::Value value_;
};

// The fields the options decide; the gas limits only once estimated.
void checkOperation(const Operation& op, const Expected& e, bool estimated) {
    FUZZ_CHECK(op.text("nonce") == e.nonce);
    if (op.rpc()) {
        FUZZ_CHECK(op.has("factory") == e.initCode);
        FUZZ_CHECK(op.has("factoryData") == e.initCode);
        FUZZ_CHECK(!op.has("paymaster") && !op.has("initCode") && !op.has("paymasterAndData"));
    } else {
        FUZZ_CHECK((op.text("initCode") != "0x") == e.initCode);
        FUZZ_CHECK(op.text("paymasterAndData") == "0x");
    }
    FUZZ_CHECK(op.text("maxFeePerGas") == e.maxFee);
    FUZZ_CHECK(op.text("maxPriorityFeePerGas") == e.priorityFee);
    if (!estimated) return;
    FUZZ_CHECK(op.text("callGasLimit") == e.callGas);
    FUZZ_CHECK(op.text("verificationGasLimit") == e.verificationGas);
    FUZZ_CHECK(op.text("preVerificationGas") == e.preGas);
}

// The methods asked are the pipeline's (a prefix of them when it failed).
void checkMethods(const Expected& e, bool submits, bool complete) {
    std::vector<std::string_view> want = {"eth_call"};
    if (e.askCode) want.push_back("eth_getCode");
    if (e.askGas) want.push_back("vantor_getUserOperationGasPrice");
    want.push_back("eth_estimateUserOperationGas");
    if (submits) want.push_back("eth_sendUserOperation");
    const std::vector<std::string_view>& got = g_script.methods;
    FUZZ_CHECK(got.size() <= want.size());
    for (std::size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(got[i] == want[i]);
    if (complete) FUZZ_CHECK(got.size() == want.size());
}

void resetRequests() {
    g_script.methods.clear();
    g_script.estimated.clear();
    g_script.submitted.clear();
}

std::string fixedSignatureHex() {
    std::uint8_t sig[65];
    fuzz::conv::fixedSignature(sig);
    return hexBytes(sig, 65);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::conv::silenceLibraryWarnings();
    handles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::conv::Handles& h = handles();
    const fuzz::Input in = fuzz::splitInput(data, size);
    const bool injected = in.failFrom != 0;
    Reader r(in.data, in.size);

    // The options record as the host lays it out.
    aa_send_options o{};
    o.struct_size = static_cast<std::uint32_t>(r.le(4));
    r.bytes(o.nonce_key, 24);
    o.call_gas_limit = r.le(8);
    o.verification_gas_limit = r.le(8);
    o.pre_verification_gas = r.le(8);
    o.max_fee_per_gas = r.le(8);
    o.max_priority_fee_per_gas = r.le(8);
    o.gas_buffer_percent = static_cast<std::uint32_t>(r.le(4));
    const auto flags = static_cast<std::uint8_t>(r.le(1));
    const bool nullOptions = (flags & 1) != 0;
    Script& s = g_script;
    s.hasCode = (flags & 2) != 0;
    s.zeroSequence = (flags & 4) != 0;
    const bool nullSignature = (flags & 8) != 0;
    const bool preparedPath = (flags & 16) != 0;
    s.estimateCall = r.le128();
    s.estimateVerification = r.le128();
    s.estimatePre = r.le(8);
    const std::size_t sigLen = static_cast<std::size_t>(r.le(2));
    const std::uint8_t* sigBytes = r.rest();
    const std::size_t sigAvailable = r.restSize();

    // The block the host hands over: what it declares, at most the record
    // (and at least its struct_size field).
    const std::size_t declared = o.struct_size < sizeof o ? o.struct_size : sizeof o;
    const std::size_t blockSize = declared < sizeof o.struct_size ? sizeof o.struct_size : declared;
    auto* block = static_cast<aa_send_options*>(std::malloc(blockSize));
    FUZZ_CHECK(block != nullptr);
    std::memcpy(block, &o, blockSize);
    const aa_send_options* options = nullOptions ? nullptr : block;

    // What the library should read: only what the host declared.
    aa_send_options read{};
    if (!nullOptions) std::memcpy(&read, &o, declared);
    std::memcpy(s.key, read.nonce_key, 24);
    constexpr std::size_t kFirstRecord = offsetof(aa_send_options, gas_buffer_percent) + sizeof o.gas_buffer_percent;
    const bool refused = !nullOptions && o.struct_size < kFirstRecord;
    const Expected e = expectedOperation(read);

    // The one-call send.
    if (!preparedPath) {
        std::uint8_t hash[32];
        std::memset(hash, 0x5a, sizeof hash);
        resetRequests();
        aa_status st;
        {
            const fuzz::FaultInjection armed(in.failFrom);
            st = aa_send_userop_with(h.account, &h.call, 1, options, hash);
        }
        fuzz::conv::trace("send_with", st);
        if (refused) {
            FUZZ_CHECK(st == AA_ERR_INVALID_ARGUMENT);
            FUZZ_CHECK(g_script.methods.empty());
            FUZZ_CHECK(std::strstr(aa_get_last_error(), "struct_size") != nullptr);
        } else if (injected) {
            FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_RPC, AA_ERR_GAS_ESTIMATION, AA_ERR_OUT_OF_MEMORY, AA_ERR_ENCODING,
                                  AA_ERR_SIGNING, AA_ERR_JSON_SERIALIZE}));
            FUZZ_CHECK(st != AA_OK || !e.overflow);
        } else {
            FUZZ_CHECK(st == (e.overflow ? AA_ERR_GAS_ESTIMATION : AA_OK));
        }
        if (!refused) checkMethods(e, !e.overflow, st == AA_OK || (!injected && e.overflow));
        if (!g_script.estimated.empty()) checkOperation(Operation(g_script.estimated, true), e, false);
        if (st == AA_OK) {
            const Operation sent(g_script.submitted, true);
            checkOperation(sent, e, true);
            FUZZ_CHECK(sent.text("signature") == fixedSignatureHex());
        } else {
            for (std::uint8_t b : hash) FUZZ_CHECK(b == 0x5a);
        }
    }

    // Prepared, signed elsewhere, submitted apart.
    if (!preparedPath) {
        std::free(block);
        return 0;
    }
    aa_userop* op = reinterpret_cast<aa_userop*>(&g_script);
    {
        resetRequests();
        aa_status st;
        {
            const fuzz::FaultInjection armed(in.failFrom);
            st = aa_prepare_userop(h.account, &h.call, 1, options, &op);
        }
        fuzz::conv::trace("prepare", st);
        if (refused) {
            FUZZ_CHECK(st == AA_ERR_INVALID_ARGUMENT);
            FUZZ_CHECK(g_script.methods.empty());
        } else if (injected) {
            FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_RPC, AA_ERR_GAS_ESTIMATION, AA_ERR_OUT_OF_MEMORY, AA_ERR_ENCODING,
                                  AA_ERR_SIGNING, AA_ERR_JSON_SERIALIZE}));
            FUZZ_CHECK(st != AA_OK || !e.overflow);
        } else {
            FUZZ_CHECK(st == (e.overflow ? AA_ERR_GAS_ESTIMATION : AA_OK));
        }
        if (!refused) checkMethods(e, false, st == AA_OK || (!injected && e.overflow));
        if (!g_script.estimated.empty()) checkOperation(Operation(g_script.estimated, true), e, false);
        if (st != AA_OK) {
            FUZZ_CHECK(op == reinterpret_cast<aa_userop*>(&g_script));
            std::free(block);
            return 0;
        }
    }
    FUZZ_CHECK(op != nullptr && op != reinterpret_cast<aa_userop*>(&g_script));
    std::free(block);

    // The prepared operation: the options' fields and a zero signature.
    std::string signature = hexBytes(std::vector<std::uint8_t>(65, 0).data(), 65);
    auto toJson = [&]() -> std::string {
        std::uint8_t* text = nullptr;
        std::size_t len = 0;
        FUZZ_CHECK(aa_userop_to_json(op, &text, &len) == AA_OK);
        std::string out(reinterpret_cast<const char*>(text), len);
        aa_free(text);
        return out;
    };
    {
        const Operation prepared(toJson(), false);
        checkOperation(prepared, e, true);
        FUZZ_CHECK(prepared.text("signature") == signature);
    }

    // A signature made elsewhere.
    {
        const std::size_t len = sigLen <= sigAvailable ? sigLen : (sigLen > 4096 ? sigLen : sigAvailable);
        const std::uint8_t* sig = nullSignature ? nullptr : sigBytes;
        if (sig == nullptr && !nullSignature) sig = reinterpret_cast<const std::uint8_t*>("");
        aa_status st;
        {
            const fuzz::FaultInjection armed(in.failFrom);
            st = aa_userop_set_signature(op, sig, len);
        }
        fuzz::conv::trace("set_signature", st);
        if (nullSignature) {
            FUZZ_CHECK(st == AA_ERR_NULL_ARGUMENT);
        } else if (len == 0 || len > 4096) {
            FUZZ_CHECK(st == AA_ERR_INVALID_ARGUMENT);
            FUZZ_CHECK(std::strstr(aa_get_last_error(), "signature") != nullptr);
        } else {
            FUZZ_CHECK(st == AA_OK || (injected && st == AA_ERR_OUT_OF_MEMORY));
            if (st == AA_OK) signature = hexBytes(sig, len);
        }
        const Operation stored(toJson(), false);
        checkOperation(stored, e, true);
        FUZZ_CHECK(stored.text("signature") == signature);
    }

    // Submitted as it stands.
    {
        std::uint8_t hash[32];
        std::memset(hash, 0x5a, sizeof hash);
        resetRequests();
        aa_status st;
        {
            const fuzz::FaultInjection armed(in.failFrom);
            st = aa_userop_send(op, h.account, hash);
        }
        fuzz::conv::trace("userop_send", st);
        if (injected) {
            FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_RPC, AA_ERR_OUT_OF_MEMORY, AA_ERR_JSON_SERIALIZE}));
        } else {
            FUZZ_CHECK(st == AA_OK);
        }
        FUZZ_CHECK(g_script.methods.size() <= 1);
        if (st == AA_OK) {
            FUZZ_CHECK(g_script.methods.size() == 1 && g_script.methods[0] == "eth_sendUserOperation");
            const Operation sent(g_script.submitted, true);
            checkOperation(sent, e, true);
            FUZZ_CHECK(sent.text("signature") == signature);
            std::uint8_t want[32];
            FUZZ_CHECK(aa_userop_hash(op, h.account, want) == AA_OK);
            FUZZ_CHECK(std::memcmp(hash, want, 32) == 0);
        } else {
            for (std::uint8_t b : hash) FUZZ_CHECK(b == 0x5a);
        }
    }
    FUZZ_CHECK(aa_userop_destroy(op) == AA_OK);
    if (fuzz::conv::tracing()) std::fprintf(fuzz::reportStream(), "\n");
    return 0;
}
