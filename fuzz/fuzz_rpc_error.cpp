// Fuzz target: the record of the last JSON-RPC error reply
// (aa_get_last_rpc_error).
//
// Input (after the optional allocation-failure selector, see common.hpp): the
// text of a reply's "error" member, put verbatim into
//   {"jsonrpc":"2.0","id":1,"error":INPUT}
// (so an input may also close the member and add others, or break the
// reply). aa_gas_vantor and one more network entry point, chosen by the input
// size, are called with a transport that answers their first request with
// that reply and fails every later one; the others are aa_gas_node,
// aa_paymaster_vantor, aa_account_get_nonce, aa_account_is_deployed,
// aa_wait_for_user_operation_receipt, aa_send_userop, aa_send_userop_with,
// aa_prepare_userop and aa_userop_send.
//
// Checked after each: the status is one the header documents for the call,
// outputs stay untouched on failure, and the record is set exactly when the
// reply carries a non-null "error" member, then with the first request's
// method, the integer code (else 0), HTTP status 0, and message and data as
// the documentation describes them, computed here from an independent
// reading of the reply and cut at a character boundary to at most 4096 bytes;
// both texts are valid UTF-8. One entry point per input (chosen by the input
// size, aa_userop_sign among them) is also called after a fixed error reply
// filled the record, with a transport that fails at once: the record must
// read as cleared. Under an injected allocation failure a call may also fail
// with AA_ERR_OUT_OF_MEMORY (or the statuses the send documents), and a text
// that needs a JSON writer may come back empty.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common.hpp"
#include "conversation.hpp"

namespace json = vantor::json;
using fuzz::conv::oneOf;

namespace {

constexpr std::size_t kMaxText = 4096;
constexpr std::string_view kReplyHead = R"({"jsonrpc":"2.0","id":1,"error":)";
constexpr std::string_view kPrimer =
    R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"primer","data":[1]}})";

enum class Mode { Input, Fail, Primer };

struct Transport {
    Mode mode = Mode::Fail;
    std::string_view reply;
    std::size_t requests = 0;
    std::string_view firstMethod;
};

Transport g_transport;

int transport(void* user_data, const char* url, const std::uint8_t* body, std::size_t body_len,
              std::uint8_t** out_response, std::size_t* out_response_len) {
    FUZZ_CHECK(user_data == &g_transport);
    FUZZ_CHECK(out_response != nullptr && out_response_len != nullptr);
    Transport& t = g_transport;
    fuzz::conv::checkRequest(url, body, body_len, [&](std::string_view method, const json::Value&) {
        if (t.requests == 0) t.firstMethod = method;
    });
    fuzz::conv::countRequest();
    const std::size_t n = t.requests++;
    if (t.mode == Mode::Fail || n > 0) return fuzz::conv::serveReply("!", out_response, out_response_len);
    return fuzz::conv::serveReply(t.mode == Mode::Primer ? kPrimer : t.reply, out_response, out_response_len);
}

struct Handles {
    fuzz::conv::Handles h;
    aa_userop* op = nullptr;  // a built operation for aa_userop_send and aa_userop_sign
};

Handles& handles() {
    static Handles x = [] {
        Handles y;
        y.h = fuzz::conv::makeHandles(transport, &g_transport, true, false);
        FUZZ_CHECK(aa_userop_build(y.h.account, &y.h.call, 1, &y.op) == AA_OK);
        return y;
    }();
    return x;
}

// The longest prefix of the valid UTF-8 text `s` of at most `max` bytes made
// of whole characters.
std::string_view cutAtCharacter(std::string_view s, std::size_t max) {
    std::size_t end = 0;
    while (end < s.size()) {
        const auto b = static_cast<unsigned char>(s[end]);
        const std::size_t len = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
        if (end + len > max) break;
        end += len;
    }
    return s.substr(0, end);
}

// What the record must hold after a call whose first request got the reply.
struct Expected {
    bool set = false;
    std::int64_t code = 0;
    std::string message;         // as cut
    std::string data;            // as cut
    bool messageIsJson = false;  // the message is written JSON (may be lost to an injected failure)
};

std::string compactJson(const json::Value& v) {
    const vantor::Allocator a = fuzz::plainHeap();
    auto text = json::write(a, v);
    FUZZ_CHECK(text.has_value());
    std::string out(*text);
    a.freeText(*text);
    return out;
}

Expected expectedRecord(std::string_view reply) {
    Expected e;
    const vantor::Allocator a = fuzz::plainHeap();
    auto parsed = json::parse(a, reply);
    if (!parsed) return e;
    const json::OwnedValue tree(a, *parsed);
    if (!tree->isObject()) return e;
    const json::Value* error = tree->find("error");
    if (error == nullptr || error->isNull()) return e;
    e.set = true;
    if (!error->isObject()) {
        e.message = cutAtCharacter(compactJson(*error), kMaxText);
        e.messageIsJson = true;
        return e;
    }
    if (const json::Value* code = error->find("code"); code != nullptr && code->kind == json::Kind::Integer)
        e.code = code->integer;
    if (const json::Value* message = error->find("message"); message != nullptr && message->isString())
        e.message = cutAtCharacter(message->str(), kMaxText);
    if (const json::Value* data = error->find("data"); data != nullptr)
        e.data = cutAtCharacter(compactJson(*data), kMaxText);
    return e;
}

// A NUL-terminated text of the record: at most 4096 bytes, valid UTF-8, and
// `want` up to its first NUL (a message may hold "\u0000"), or empty when
// `mayBeEmpty`.
void checkText(const char* got, const std::string& want, bool mayBeEmpty) {
    FUZZ_CHECK(got != nullptr);
    const std::size_t len = std::strlen(got);
    FUZZ_CHECK(len <= kMaxText);
    FUZZ_CHECK(fuzz::conv::validUtf8({got, len}));
    if (mayBeEmpty && len == 0) return;
    FUZZ_CHECK(len == std::strlen(want.c_str()));
    FUZZ_CHECK(std::memcmp(got, want.data(), len) == 0);
}

void checkRecord(const Expected& e, std::string_view method, bool injected) {
    aa_rpc_error r;
    std::memset(&r, 0xa5, sizeof r);
    const int set = aa_get_last_rpc_error(&r);
    FUZZ_CHECK(set == 0 || set == 1);
    FUZZ_CHECK(aa_get_last_rpc_error(nullptr) == 0);
    if (!injected) FUZZ_CHECK((set == 1) == e.set);
    if (set == 0) {
        // Untouched when not set.
        const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
        for (std::size_t i = 0; i < sizeof r; ++i) FUZZ_CHECK(bytes[i] == 0xa5);
        return;
    }
    FUZZ_CHECK(e.set);
    FUZZ_CHECK(r.method != nullptr && std::string_view(r.method) == method);
    FUZZ_CHECK(r.http_status == 0);
    FUZZ_CHECK(r.code == e.code);
    checkText(r.message, e.message, injected && e.messageIsJson);
    checkText(r.data, e.data, injected);
}

bool recordSet() {
    aa_rpc_error r;
    return aa_get_last_rpc_error(&r) == 1;
}

struct EntryPoint {
    const char* name;
    std::string_view method;  // of its first request; empty: makes none
    // Calls it, checks its status and outputs; `injected`: an allocation
    // failure is armed.
    void (*run)(Handles&, bool injected);
};

void expectStatus(const char* name, aa_status st, bool injected, std::initializer_list<aa_status> allowed,
                  std::initializer_list<aa_status> alsoInjected) {
    fuzz::conv::trace(name, st);
    if (oneOf(st, allowed)) return;
    FUZZ_CHECK(injected && (st == AA_ERR_OUT_OF_MEMORY || oneOf(st, alsoInjected)));
}

void runGasVantor(Handles& x, bool injected) {
    aa_gas_price price{0x1111, 0x2222};
    const aa_status st = aa_gas_vantor(x.h.ctx, &price);
    expectStatus("gas_vantor", st, injected, {AA_OK, AA_ERR_RPC}, {});
    if (st != AA_OK) FUZZ_CHECK(price.max_fee_per_gas == 0x1111 && price.max_priority_fee_per_gas == 0x2222);
}

void runGasNode(Handles& x, bool injected) {
    aa_gas_price price{0x1111, 0x2222};
    const aa_status st = aa_gas_node(x.h.ctx, &price);
    expectStatus("gas_node", st, injected, {AA_ERR_RPC}, {});
    FUZZ_CHECK(price.max_fee_per_gas == 0x1111 && price.max_priority_fee_per_gas == 0x2222);
}

void runPaymaster(Handles& x, bool injected) {
    static constexpr char kOp[] = R"({"sender":"0x1111111111111111111111111111111111111111"})";
    aa_paymaster_result out;
    std::memset(&out, 0xa5, sizeof out);
    aa_paymaster_result before;
    std::memcpy(&before, &out, sizeof out);
    const aa_status st = aa_paymaster_vantor(x.h.ctx, reinterpret_cast<const std::uint8_t*>(kOp), sizeof kOp - 1,
                                             fuzz::conv::kEntryPoint, 1, 0, &out);
    expectStatus("paymaster", st, injected, {AA_OK, AA_ERR_PAYMASTER}, {});
    if (st != AA_OK) {
        FUZZ_CHECK(std::memcmp(&out, &before, sizeof out) == 0);
    } else if (out.paymaster_data_len != 0) {
        aa_free(out.paymaster_data);
    }
}

void runNonce(Handles& x, bool injected) {
    std::uint8_t nonce[32];
    std::memset(nonce, 0x5a, sizeof nonce);
    const aa_status st = aa_account_get_nonce(x.h.account, nullptr, nonce);
    expectStatus("nonce", st, injected, {AA_OK, AA_ERR_RPC}, {});
    if (st != AA_OK)
        for (std::uint8_t b : nonce) FUZZ_CHECK(b == 0x5a);
}

void runDeployed(Handles& x, bool injected) {
    std::int32_t deployed = 77;
    const aa_status st = aa_account_is_deployed(x.h.account, &deployed);
    expectStatus("deployed", st, injected, {AA_OK, AA_ERR_RPC}, {});
    if (st != AA_OK) FUZZ_CHECK(deployed == 77);
    if (st == AA_OK) FUZZ_CHECK(deployed == 0 || deployed == 1);
}

void runReceipt(Handles& x, bool injected) {
    static constexpr std::uint8_t kHash[32] = {1, 2, 3};
    std::uint8_t* receipt = reinterpret_cast<std::uint8_t*>(&g_transport);
    std::size_t receipt_len = 12345;
    aa_status st;
    {
        const fuzz::conv::ReceiptScope scope;
        st = aa_wait_for_user_operation_receipt(x.h.account, kHash, 1, 1, &receipt, &receipt_len);
    }
    expectStatus("receipt", st, injected, {AA_OK, AA_ERR_RECEIPT_TIMEOUT, AA_ERR_RECEIPT, AA_ERR_CANCELLED},
                 {AA_ERR_JSON_SERIALIZE});
    if (st == AA_OK) {
        FUZZ_CHECK(receipt != nullptr && receipt_len > 0);
        aa_free(receipt);
    } else {
        FUZZ_CHECK(receipt == reinterpret_cast<std::uint8_t*>(&g_transport) && receipt_len == 12345);
    }
}

// The statuses of a send whose first request got the reply and whose later
// requests fail.
constexpr std::initializer_list<aa_status> kSendStatuses = {AA_ERR_RPC, AA_ERR_GAS_ESTIMATION, AA_ERR_PAYMASTER};
constexpr std::initializer_list<aa_status> kSendInjected = {AA_ERR_ENCODING, AA_ERR_SIGNING, AA_ERR_JSON_SERIALIZE};

void checkHashUntouched(const std::uint8_t (&hash)[32]) {
    for (std::uint8_t b : hash) FUZZ_CHECK(b == 0x5a);
}

void runSend(Handles& x, bool injected) {
    std::uint8_t hash[32];
    std::memset(hash, 0x5a, sizeof hash);
    const aa_status st = aa_send_userop(x.h.account, &x.h.call, 1, hash);
    expectStatus("send", st, injected, kSendStatuses, kSendInjected);
    checkHashUntouched(hash);
}

void runSendWith(Handles& x, bool injected) {
    std::uint8_t hash[32];
    std::memset(hash, 0x5a, sizeof hash);
    aa_send_options options{};
    options.struct_size = sizeof options;
    const aa_status st = aa_send_userop_with(x.h.account, &x.h.call, 1, &options, hash);
    expectStatus("send_with", st, injected, kSendStatuses, kSendInjected);
    checkHashUntouched(hash);
}

void runPrepare(Handles& x, bool injected) {
    aa_userop* op = reinterpret_cast<aa_userop*>(&g_transport);
    const aa_status st = aa_prepare_userop(x.h.account, &x.h.call, 1, nullptr, &op);
    expectStatus("prepare", st, injected, kSendStatuses, kSendInjected);
    FUZZ_CHECK(op == reinterpret_cast<aa_userop*>(&g_transport));
}

void runUserOpSend(Handles& x, bool injected) {
    std::uint8_t hash[32];
    std::memset(hash, 0x5a, sizeof hash);
    const aa_status st = aa_userop_send(x.op, x.h.account, hash);
    expectStatus("userop_send", st, injected, {AA_OK, AA_ERR_RPC}, {AA_ERR_JSON_SERIALIZE});
    if (st == AA_OK) {
        std::uint8_t want[32];
        FUZZ_CHECK(aa_userop_hash(x.op, x.h.account, want) == AA_OK);
        FUZZ_CHECK(std::memcmp(hash, want, 32) == 0);
    } else {
        checkHashUntouched(hash);
    }
}

void runSign(Handles& x, bool injected) {
    const aa_status st = aa_userop_sign(x.op, x.h.account);
    expectStatus("sign", st, injected, {AA_OK}, {});
}

constexpr EntryPoint kEntryPoints[] = {
    {"gas_vantor", "vantor_getUserOperationGasPrice", runGasVantor},
    {"gas_node", "eth_maxPriorityFeePerGas", runGasNode},
    {"paymaster", "pm_getPaymasterStubData", runPaymaster},
    {"nonce", "eth_call", runNonce},
    {"deployed", "eth_getCode", runDeployed},
    {"receipt", "eth_getUserOperationReceipt", runReceipt},
    {"send", "eth_call", runSend},
    {"send_with", "eth_call", runSendWith},
    {"prepare", "eth_call", runPrepare},
    {"userop_send", "eth_sendUserOperation", runUserOpSend},
    {"sign", "", runSign},
};

void begin(Mode mode, std::string_view reply = {}) {
    g_transport.mode = mode;
    g_transport.reply = reply;
    g_transport.requests = 0;
    g_transport.firstMethod = {};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::conv::silenceLibraryWarnings();
    handles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Handles& x = handles();
    const fuzz::Input in = fuzz::splitInput(data, size);
    const bool injected = in.failFrom != 0;

    std::string reply;
    reply.reserve(kReplyHead.size() + in.size + 1);
    reply.append(kReplyHead).append(in.text()).push_back('}');
    const Expected expected = expectedRecord(reply);

    // Clearing: one entry point, after the record was filled.
    {
        const EntryPoint& e = kEntryPoints[size % std::size(kEntryPoints)];
        begin(Mode::Primer);
        aa_gas_price price{};
        FUZZ_CHECK(aa_gas_vantor(x.h.ctx, &price) == AA_ERR_RPC);
        FUZZ_CHECK(recordSet());
        begin(Mode::Fail);
        {
            const fuzz::FaultInjection armed(in.failFrom);
            e.run(x, injected);
        }
        FUZZ_CHECK(!recordSet());
        FUZZ_CHECK(g_transport.firstMethod == e.method || (injected && g_transport.requests == 0));
    }

    // The reply, to aa_gas_vantor and to one more network entry point
    // (chosen by the input size, so every one gets its share of inputs).
    const std::size_t networkCount = std::size(kEntryPoints) - 1;  // aa_userop_sign makes no request
    for (std::size_t i : {std::size_t{0}, 1 + size % (networkCount - 1)}) {
        const EntryPoint& e = kEntryPoints[i];
        begin(Mode::Input, reply);
        {
            const fuzz::FaultInjection armed(in.failFrom);
            e.run(x, injected);
        }
        if (g_transport.requests == 0) {
            // Only an injected failure stops an entry point before its first request.
            FUZZ_CHECK(injected);
            FUZZ_CHECK(!recordSet());
            continue;
        }
        FUZZ_CHECK(g_transport.firstMethod == e.method);
        checkRecord(expected, e.method, injected);
    }
    if (fuzz::conv::tracing()) std::fprintf(fuzz::reportStream(), "\n");
    return 0;
}
