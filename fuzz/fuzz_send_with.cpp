// Fuzz target: whole conversations of aa_send_userop_with, aa_prepare_userop
// and aa_userop_send whose replies come from the input.
//
// Input (after the optional allocation-failure selector, see common.hpp):
// lines separated by '\n'. The first line sets the options, one letter per
// choice: "n" no record (null), "k" a non-zero nonce key, "f" both fee fields
// (the gas middleware is then not asked), "m" / "p" only the max fee / only
// the priority fee, "c" / "v" / "g" the call gas, verification gas and
// pre-verification gas limits, "b" a 150 % buffer, "s" a struct_size of 8
// (too small), "S" a struct_size of 4096 (a larger record; the library must
// read only its own). Every later line is one reply, used in order by
// aa_send_userop_with, aa_prepare_userop with the same options and, when the
// preparation succeeded, aa_userop_send of the prepared operation. The
// context has the built-in gas and paymaster middleware; the reply
// conventions are fuzz_rpc_reply's ("!" transport failure, "#" null body
// with a length, "" null body; when the lines run out the transport fails).
//
// Checked: every status is one the header documents for the call (the
// narrower set without an injected allocation failure), each request is a
// JSON-RPC 2.0 envelope, the methods come in the pipeline's order
// (eth_getCode only under a non-zero key, the gas price only when a fee is
// left to the middleware) and all of them on success, a success writes the
// 32-byte hash (and the submission's is aa_userop_hash's), a prepared
// operation is a handle whose aa_userop_to_json is one JSON object of eleven
// hex strings with a zero signature, a failure leaves outputs untouched, and
// nothing leaks. Signing uses the fixed signer of conversation.hpp.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "common.hpp"
#include "conversation.hpp"

namespace json = vantor::json;
using fuzz::conv::oneOf;

namespace {

using Transport = fuzz::conv::ReplyScript;

Transport g_transport;

int transport(void* user_data, const char* url, const std::uint8_t* body, std::size_t body_len,
              std::uint8_t** out_response, std::size_t* out_response_len) {
    FUZZ_CHECK(user_data == &g_transport);
    FUZZ_CHECK(out_response != nullptr && out_response_len != nullptr);
    Transport& t = g_transport;
    fuzz::conv::checkRequest(url, body, body_len,
                             [&](std::string_view method, const json::Value&) { t.record(method); });
    return t.answer(out_response, out_response_len);
}

fuzz::conv::Handles& handles() {
    static fuzz::conv::Handles h = fuzz::conv::makeHandles(transport, &g_transport, true, true);
    return h;
}

// The options record of the first line, and the methods a send asks with it.
struct Options {
    aa_send_options record{};
    bool null = false;
    bool tooSmall = false;
    std::vector<std::string_view> sendMethods;

    // A host record larger than this release's: ours, then fields of a later
    // release the library must not read.
    struct Larger {
        aa_send_options known;
        std::uint8_t later[4096 - sizeof(aa_send_options)];
    };
};

Options readOptions(std::string_view line, Options::Larger& larger) {
    Options o;
    aa_send_options& r = o.record;
    r.struct_size = sizeof r;
    for (char c : line) {
        switch (c) {
            case 'n': o.null = true; break;
            case 'k': r.nonce_key[23] = 1; r.nonce_key[0] = 0x80; break;
            case 'f': r.max_fee_per_gas = 7; r.max_priority_fee_per_gas = 3; break;
            case 'm': r.max_fee_per_gas = 9; break;
            case 'p': r.max_priority_fee_per_gas = 2; break;
            case 'c': r.call_gas_limit = 0x10000; break;
            case 'v': r.verification_gas_limit = 0x20000; break;
            case 'g': r.pre_verification_gas = 0x30000; break;
            case 'b': r.gas_buffer_percent = 150; break;
            case 's': r.struct_size = 8; break;
            case 'S': r.struct_size = sizeof(Options::Larger); break;
            default: break;
        }
    }
    larger.known = r;
    std::memset(larger.later, 0xee, sizeof larger.later);
    o.tooSmall = !o.null && r.struct_size < sizeof r;
    const aa_send_options& used = o.null ? aa_send_options{} : r;
    o.sendMethods.push_back("eth_call");
    bool keyZero = true;
    for (std::uint8_t b : used.nonce_key) keyZero = keyZero && b == 0;
    if (!keyZero) o.sendMethods.push_back("eth_getCode");
    if (used.max_fee_per_gas == 0 || used.max_priority_fee_per_gas == 0)
        o.sendMethods.push_back("vantor_getUserOperationGasPrice");
    for (std::string_view m : {"pm_getPaymasterStubData", "eth_estimateUserOperationGas", "pm_getPaymasterData",
                               "eth_sendUserOperation"})
        o.sendMethods.push_back(m);
    return o;
}

// The methods asked are a prefix of `want` (all of it when `complete`).
void checkMethods(const std::vector<std::string_view>& want, std::size_t count, bool complete) {
    const Transport& t = g_transport;
    FUZZ_CHECK(t.methodCount <= count);
    for (std::size_t i = 0; i < t.methodCount; ++i) FUZZ_CHECK(t.methods[i] == want[i]);
    if (complete) FUZZ_CHECK(t.methodCount == count);
}

constexpr std::initializer_list<aa_status> kSendStatuses = {AA_OK, AA_ERR_RPC, AA_ERR_GAS_ESTIMATION,
                                                            AA_ERR_PAYMASTER};
constexpr std::initializer_list<aa_status> kSendInjected = {AA_OK,           AA_ERR_RPC,     AA_ERR_GAS_ESTIMATION,
                                                            AA_ERR_PAYMASTER, AA_ERR_OUT_OF_MEMORY, AA_ERR_ENCODING,
                                                            AA_ERR_SIGNING,  AA_ERR_JSON_SERIALIZE};

void checkSendStatus(aa_status st, const Options& o, bool injected) {
    if (o.tooSmall) {
        FUZZ_CHECK(st == AA_ERR_INVALID_ARGUMENT);
        FUZZ_CHECK(g_transport.methodCount == 0);
        return;
    }
    FUZZ_CHECK(oneOf(st, injected ? kSendInjected : kSendStatuses));
}

// aa_userop_to_json of a prepared operation: one object of the eleven keys,
// each a hex string, with a zero 65-byte signature.
void checkPrepared(aa_userop* op, bool injected) {
    std::uint8_t* text = nullptr;
    std::size_t len = 0;
    const aa_status st = aa_userop_to_json(op, &text, &len);
    // Under injected failures the text's growth (AA_ERR_JSON_SERIALIZE) or
    // its final block (AA_ERR_OUT_OF_MEMORY) may fail, as documented.
    if (injected && (st == AA_ERR_OUT_OF_MEMORY || st == AA_ERR_JSON_SERIALIZE)) return;
    FUZZ_CHECK(st == AA_OK);
    FUZZ_CHECK(text != nullptr && len > 0);
    const vantor::Allocator a = fuzz::plainHeap();
    auto parsed = json::parse(a, {reinterpret_cast<const char*>(text), len});
    FUZZ_CHECK(parsed.has_value() && parsed->isObject());
    const json::OwnedValue doc(a, *parsed);
    static constexpr std::string_view kKeys[] = {"sender",          "nonce",         "initCode",
                                                 "callData",        "callGasLimit",  "verificationGasLimit",
                                                 "preVerificationGas", "maxFeePerGas", "maxPriorityFeePerGas",
                                                 "paymasterAndData", "signature"};
    FUZZ_CHECK(doc->members().size() == std::size(kKeys));
    for (std::string_view key : kKeys) {
        const json::Value* v = doc->find(key);
        FUZZ_CHECK(v != nullptr && v->isString());
        const std::string_view s = v->str();
        FUZZ_CHECK(s.size() >= 2 && s.substr(0, 2) == "0x");
        for (char c : s.substr(2)) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
    const std::string_view sig = doc->find("signature")->str();
    FUZZ_CHECK(sig.size() == 2 + 130 && sig.find_first_not_of('0', 2) == std::string_view::npos);
    aa_free(text);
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

    Transport& t = g_transport;
    fuzz::conv::splitLines(in.text(), t.replies);
    const std::string_view optionLine = t.replies.front();
    t.replies.erase(t.replies.begin());
    t.next = 0;

    static Options::Larger larger;
    const Options o = readOptions(optionLine, larger);
    const aa_send_options* options = o.null ? nullptr : &larger.known;

    const fuzz::FaultInjection armed(in.failFrom);

    // The one-call send.
    {
        std::uint8_t hash[32];
        std::memset(hash, 0x5a, sizeof hash);
        t.reset();
        const aa_status st = aa_send_userop_with(h.account, &h.call, 1, options, hash);
        fuzz::conv::trace("send_with", st);
        checkSendStatus(st, o, injected);
        checkMethods(o.sendMethods, o.sendMethods.size(), st == AA_OK);
        if (st != AA_OK)
            for (std::uint8_t b : hash) FUZZ_CHECK(b == 0x5a);
    }

    // Prepared, then submitted as it stands.
    aa_userop* op = reinterpret_cast<aa_userop*>(&g_transport);
    {
        t.reset();
        const aa_status st = aa_prepare_userop(h.account, &h.call, 1, options, &op);
        fuzz::conv::trace("prepare", st);
        checkSendStatus(st, o, injected);
        checkMethods(o.sendMethods, o.sendMethods.size() - 1, st == AA_OK);
        if (st != AA_OK) {
            FUZZ_CHECK(op == reinterpret_cast<aa_userop*>(&g_transport));
            if (fuzz::conv::tracing()) std::fprintf(fuzz::reportStream(), "\n");
            return 0;
        }
    }
    FUZZ_CHECK(op != nullptr && op != reinterpret_cast<aa_userop*>(&g_transport));
    checkPrepared(op, injected);
    {
        std::uint8_t hash[32];
        std::memset(hash, 0x5a, sizeof hash);
        t.reset();
        const aa_status st = aa_userop_send(op, h.account, hash);
        fuzz::conv::trace("userop_send", st);
        if (injected) {
            FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_RPC, AA_ERR_OUT_OF_MEMORY, AA_ERR_JSON_SERIALIZE}));
        } else {
            FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_RPC}));
        }
        FUZZ_CHECK(t.methodCount <= 1);
        if (t.methodCount == 1) FUZZ_CHECK(t.methods[0] == "eth_sendUserOperation");
        if (st == AA_OK) {
            FUZZ_CHECK(t.methodCount == 1);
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
