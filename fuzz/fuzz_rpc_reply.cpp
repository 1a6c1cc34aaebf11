// Fuzz target: everything the library reads from a JSON-RPC endpoint.
//
// Input (after the optional allocation-failure selector, see common.hpp):
// lines separated by '\n'. The first line is the user operation's JSON text
// handed to aa_paymaster_vantor; every later line is one reply of the
// transport callback, used in order across these calls:
//   aa_gas_vantor, aa_paymaster_vantor (stub, then final), aa_send_userop with
//   aa_gas_vantor and aa_paymaster_vantor installed as middleware, and
//   aa_wait_for_user_operation_receipt (timeout 1 ms, interval 1 ms; where
//   the wait would sleep after a null result or an error reply, the cancel
//   hook of conversation.hpp ends it with AA_ERR_CANCELLED instead, so no
//   input costs a millisecond of sleep; a request that took the whole
//   millisecond ends it with AA_ERR_RECEIPT_TIMEOUT), and aa_verify_signature
//   (one eth_call whose answer is the verdict).
// A reply line "!" makes the transport fail (non-zero, with a pointer the
// library must not release), "#" returns 0 with a null body and a non-zero
// length, an empty line returns 0 with a null body of length 0; any other
// line is handed over in a malloc'd block. When the lines run out the
// transport fails. No socket is ever opened.
//
// Checked: every status is one the header documents for the call (without an
// injected failure the narrower set that can happen then), outputs are left
// untouched on failure, the request bodies are JSON-RPC envelopes, the send
// asks its methods in the pipeline's order, a returned receipt is compact
// JSON, and nothing leaks (LeakSanitizer).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "common.hpp"
#include "conversation.hpp"
#include "json/owned.hpp"
#include "json/value.hpp"
#include "vantor_aa.h"

namespace json = vantor::json;

namespace {

constexpr char kUrl[] = "http://127.0.0.1:1/fuzz";
constexpr char kEntryPoint[] = "0x0000000071727De22E5E9d8BAf0edAc6f37da032";

// The methods of one send, in the pipeline's order.
constexpr std::string_view kSendMethods[] = {"eth_call",
                                            "vantor_getUserOperationGasPrice",
                                            "pm_getPaymasterStubData",
                                            "eth_estimateUserOperationGas",
                                            "pm_getPaymasterData",
                                            "eth_sendUserOperation"};
using Transport = fuzz::conv::ReplyScript;

Transport g_transport;

// Method names live in the request body only during the call; keep copies.
std::string_view internMethod(std::string_view m) {
    for (std::string_view known : kSendMethods)
        if (m == known) return known;
    if (m == "eth_getUserOperationReceipt") return "eth_getUserOperationReceipt";
    return "?";
}

// Checks the request is a JSON-RPC 2.0 envelope of a method these calls ask
// and records the method.
void checkRequest(const char* url, const std::uint8_t* body, std::size_t body_len) {
    fuzz::conv::checkRequest(url, body, body_len, [](std::string_view method, const json::Value&) {
        const std::string_view name = internMethod(method);
        FUZZ_CHECK(name != "?");
        g_transport.record(name);
    });
}

int transport(void* user_data, const char* url, const std::uint8_t* body, std::size_t body_len,
              std::uint8_t** out_response, std::size_t* out_response_len) {
    FUZZ_CHECK(user_data == &g_transport);
    FUZZ_CHECK(out_response != nullptr && out_response_len != nullptr);
    checkRequest(url, body, body_len);
    fuzz::conv::countRequest();
    return g_transport.answer(out_response, out_response_len);
}

struct Handles {
    aa_context* ctx = nullptr;
    aa_signer* signer = nullptr;
    aa_account* account = nullptr;
    aa_call call{};
};

const std::uint8_t kCallData[4] = {0xde, 0xad, 0xbe, 0xef};

Handles& handles() {
    static Handles h = [] {
        Handles x;
        std::uint8_t key[32] = {};
        key[31] = 1;
        FUZZ_CHECK(aa_context_create("fuzz", "", kUrl, 1, &x.ctx) == AA_OK);
        FUZZ_CHECK(aa_context_set_http_transport(x.ctx, transport, &g_transport) == AA_OK);
        aa_http_options options{};
        options.struct_size = sizeof options;
        options.cancel = fuzz::conv::cancelReceiptSleep;
        FUZZ_CHECK(aa_context_set_http_options(x.ctx, &options) == AA_OK);
        FUZZ_CHECK(aa_context_set_gas_middleware(x.ctx, aa_gas_vantor) == AA_OK);
        FUZZ_CHECK(aa_context_set_paymaster_middleware(x.ctx, aa_paymaster_vantor) == AA_OK);
        FUZZ_CHECK(aa_signer_local(key, &x.signer) == AA_OK);
        FUZZ_CHECK(aa_account_create(x.ctx, x.signer, 1, 0, &x.account) == AA_OK);
        std::memset(x.call.target, 0x11, sizeof x.call.target);
        x.call.data = kCallData;
        x.call.data_len = sizeof kCallData;
        return x;
    }();
    return h;
}

// With VANTOR_FUZZ_TRACE set, each input prints the statuses of its calls
// (to see what a seed or a crash file reaches).
bool tracing() {
    static const bool on = std::getenv("VANTOR_FUZZ_TRACE") != nullptr;
    return on;
}

void trace(const char* call, aa_status st) {
    if (tracing())
        std::fprintf(fuzz::reportStream(), "%s=%d (%s) ", call, static_cast<int>(st), st == AA_OK ? "" : aa_get_last_error());
}

bool oneOf(aa_status st, std::initializer_list<aa_status> allowed) {
    for (aa_status a : allowed)
        if (st == a) return true;
    return false;
}

void checkPaymaster(Handles& h, std::string_view userOpJson, int32_t isFinal, bool injected) {
    aa_paymaster_result out;
    std::memset(&out, 0xa5, sizeof out);
    aa_paymaster_result before;
    std::memcpy(&before, &out, sizeof out);
    g_transport.reset();
    const aa_status st =
        aa_paymaster_vantor(h.ctx, reinterpret_cast<const std::uint8_t*>(userOpJson.data()), userOpJson.size(),
                            kEntryPoint, 1, isFinal, &out);
    FUZZ_CHECK(aa_get_last_error() != nullptr);
    trace(isFinal != 0 ? "paymaster_final" : "paymaster_stub", st);
    if (injected) {
        FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_PAYMASTER, AA_ERR_OUT_OF_MEMORY}));
    } else {
        FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_PAYMASTER}));
    }
    if (st != AA_OK) {
        FUZZ_CHECK(std::memcmp(&out, &before, sizeof out) == 0);
        return;
    }
    FUZZ_CHECK(out.paymaster_verification_gas_limit == 0);
    if (isFinal != 0) FUZZ_CHECK(out.paymaster_post_op_gas_limit == 0);
    if (out.paymaster_data_len == 0) {
        FUZZ_CHECK(out.paymaster_data == nullptr);
    } else {
        FUZZ_CHECK(out.paymaster_data != nullptr);
        aa_free(out.paymaster_data);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The library writes a warning line to stderr for every JSON-RPC error
    // reply. Point the C library's `stderr` at /dev/null: libFuzzer keeps the
    // stream it captured at start-up, and the sanitizers write to the file
    // descriptor, so their reports still show.
    fuzz::reportStream() = stderr;
    if (std::FILE* devnull = std::fopen("/dev/null", "w")) stderr = devnull;
    handles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Handles& h = handles();
    const fuzz::Input in = fuzz::splitInput(data, size);
    const bool injected = in.failFrom != 0;

    // Split into lines.
    std::string_view rest = in.text();
    std::string_view userOpJson;
    g_transport.replies.clear();
    g_transport.next = 0;
    bool first = true;
    while (true) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        if (first) {
            userOpJson = line;
            first = false;
        } else {
            g_transport.replies.push_back(line);
        }
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }

    const fuzz::FaultInjection armed(in.failFrom);

    // Gas prices.
    {
        aa_gas_price price{0x1111111111111111u, 0x2222222222222222u};
        g_transport.reset();
        const aa_status st = aa_gas_vantor(h.ctx, &price);
        trace("gas", st);
        FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_RPC}));
        if (st != AA_OK) {
            FUZZ_CHECK(price.max_fee_per_gas == 0x1111111111111111u);
            FUZZ_CHECK(price.max_priority_fee_per_gas == 0x2222222222222222u);
        }
        FUZZ_CHECK(g_transport.methodCount <= 1);
    }

    // Sponsorship for the input's user operation, both phases.
    checkPaymaster(h, userOpJson, 0, injected);
    checkPaymaster(h, userOpJson, 1, injected);

    // The whole send, with the built-in middleware.
    std::uint8_t hash[32];
    std::memset(hash, 0x5a, sizeof hash);
    {
        g_transport.reset();
        const aa_status st = aa_send_userop(h.account, &h.call, 1, hash);
        trace("send", st);
        if (injected) {
            FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_RPC, AA_ERR_GAS_ESTIMATION, AA_ERR_PAYMASTER, AA_ERR_OUT_OF_MEMORY,
                                  AA_ERR_ENCODING, AA_ERR_SIGNING, AA_ERR_JSON_SERIALIZE}));
        } else {
            FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_RPC, AA_ERR_GAS_ESTIMATION, AA_ERR_PAYMASTER}));
        }
        // The methods asked are a prefix of the pipeline's order.
        FUZZ_CHECK(g_transport.methodCount <= std::size(kSendMethods));
        for (std::size_t i = 0; i < g_transport.methodCount; ++i)
            FUZZ_CHECK(g_transport.methods[i] == kSendMethods[i]);
        if (st == AA_OK) {
            FUZZ_CHECK(g_transport.methodCount == std::size(kSendMethods));
        } else {
            for (std::uint8_t b : hash) FUZZ_CHECK(b == 0x5a);
        }
    }

    // One round of receipt polling.
    {
        std::uint8_t* receipt = reinterpret_cast<std::uint8_t*>(&g_transport);
        std::size_t receipt_len = 12345;
        g_transport.reset();
        aa_status st;
        {
            const fuzz::conv::ReceiptScope cut;
            st = aa_wait_for_user_operation_receipt(h.account, hash, 1, 1, &receipt, &receipt_len);
        }
        trace("receipt", st);
        if (tracing())
            std::fprintf(fuzz::reportStream(), "replies used %zu of %zu\n", g_transport.next,
                         g_transport.replies.size());
        // A "not yet" answer ends the 1 ms wait: cancelled where it would
        // sleep, or timed out when the request itself took the whole budget.
        if (injected) {
            FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_CANCELLED, AA_ERR_RECEIPT, AA_ERR_RECEIPT_TIMEOUT, AA_ERR_JSON_SERIALIZE}));
        } else {
            FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_CANCELLED, AA_ERR_RECEIPT, AA_ERR_RECEIPT_TIMEOUT}));
        }
        FUZZ_CHECK(g_transport.methodCount == 1 || (injected && g_transport.methodCount == 0));
        if (st == AA_OK) {
            FUZZ_CHECK(receipt != nullptr && receipt_len > 0);
            const std::string_view text(reinterpret_cast<const char*>(receipt), receipt_len);
            const vantor::Allocator a = fuzz::plainHeap();
            auto parsed = json::parse(a, text);
            FUZZ_CHECK(parsed.has_value() && !parsed->isNull());
            auto again = json::write(a, *parsed);
            FUZZ_CHECK(again.has_value() && *again == text);
            a.freeText(*again);
            json::freeValue(a, *parsed);
            aa_free(receipt);
        } else {
            FUZZ_CHECK(receipt == reinterpret_cast<std::uint8_t*>(&g_transport) && receipt_len == 12345);
        }
    }

    // A signature check: the validator's one-byte answer, a revert or a failure.
    {
        std::uint8_t address[20], digest[32], sig[65];
        std::memset(address, 0x11, sizeof address);
        std::memset(digest, 0x22, sizeof digest);
        std::memset(sig, 0x33, sizeof sig);
        std::int32_t valid = 7;
        g_transport.reset();
        const aa_status st = aa_verify_signature(h.ctx, address, digest, sig, sizeof sig, &valid);
        trace("verify", st);
        if (injected) {
            FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_RPC, AA_ERR_OUT_OF_MEMORY}));
        } else {
            FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_RPC}));
        }
        FUZZ_CHECK(g_transport.methodCount <= 1);
        if (g_transport.methodCount == 1) FUZZ_CHECK(g_transport.methods[0] == "eth_call");
        if (st == AA_OK) {
            FUZZ_CHECK(g_transport.methodCount == 1);
            FUZZ_CHECK(valid == 0 || valid == 1);
        } else {
            FUZZ_CHECK(valid == 7);
        }
    }
    return 0;
}
