// Fuzz target: revert reasons and typed receipts (aa_decode_revert,
// aa_get_last_revert, aa_receipt_read).
//
// Input (after the optional allocation-failure selector, see common.hpp): a
// first byte choosing the part, then its payload. 'd' (and any byte that is
// 0 modulo 3 otherwise): the payload is revert data for aa_decode_revert.
// 'e' (1 modulo 3): the payload is the "error" member of a reply, put into
//   {"jsonrpc":"2.0","id":1,"error":PAYLOAD}
// and answered to aa_account_is_deployed's request; then aa_get_last_revert.
// 'r' (2 modulo 3): the payload is receipt JSON for aa_receipt_read.
//
// Checked: statuses are the documented ones; a refused or failed call leaves
// its record untouched; every text of a record is NUL-terminated within its
// field and valid UTF-8; kinds and codes are in range; a decoder's refusal
// happens only for data from 1 to 3 bytes or with one of the four selectors
// it decodes, and custom data shows as its own hex; a reason is recorded only
// with the error record, cleared when the next operation starts, and never
// from a reply whose error has neither "AA", "0x" nor a "data" member.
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

constexpr std::string_view kReplyHead = R"({"jsonrpc":"2.0","id":1,"error":)";

struct Transport {
    std::string_view reply;
    std::size_t requests = 0;
};

Transport g_transport;

int transport(void* user_data, const char* url, const std::uint8_t* body, std::size_t body_len,
              std::uint8_t** out_response, std::size_t* out_response_len) {
    FUZZ_CHECK(user_data == &g_transport);
    fuzz::conv::checkRequest(url, body, body_len, [](std::string_view, const json::Value&) {});
    fuzz::conv::countRequest();
    if (g_transport.requests++ > 0) return fuzz::conv::serveReply("!", out_response, out_response_len);
    return fuzz::conv::serveReply(g_transport.reply, out_response, out_response_len);
}

fuzz::conv::Handles& handles() {
    static fuzz::conv::Handles h = fuzz::conv::makeHandles(transport, &g_transport, false, false);
    return h;
}

void checkText(const char (&field)[512]) {
    const void* nul = std::memchr(field, '\0', sizeof field);
    FUZZ_CHECK(nul != nullptr);
    FUZZ_CHECK(fuzz::conv::validUtf8({field, static_cast<std::size_t>(static_cast<const char*>(nul) - field)}));
}

void checkRecord(const aa_revert& r) {
    FUZZ_CHECK(r.struct_size == sizeof r);
    FUZZ_CHECK(r.kind >= AA_REVERT_NONE && r.kind <= AA_REVERT_ENTRY_POINT);
    FUZZ_CHECK(r.inner_kind >= AA_REVERT_NONE && r.inner_kind <= AA_REVERT_CUSTOM);
    if (r.kind != AA_REVERT_ENTRY_POINT) FUZZ_CHECK(r.inner_kind == AA_REVERT_NONE && r.inner_message[0] == '\0');
    const std::string_view code(r.entry_point_code, strnlen(r.entry_point_code, sizeof r.entry_point_code));
    FUZZ_CHECK(code.size() < sizeof r.entry_point_code);
    FUZZ_CHECK(code.empty() || (code.size() == 4 && code[0] == 'A' && code[1] == 'A' && code[2] >= '0' &&
                                code[2] <= '9' && code[3] >= '0' && code[3] <= '9'));
    if (r.kind != AA_REVERT_ENTRY_POINT) FUZZ_CHECK(code.empty());
    checkText(r.message);
    checkText(r.inner_message);
    if (r.kind == AA_REVERT_NONE) FUZZ_CHECK(r.message[0] == '\0');
}

aa_revert filled() {
    aa_revert r;
    std::memset(&r, 0xa5, sizeof r);
    r.struct_size = sizeof r;
    return r;
}

std::string hexOf(std::string_view bytes, std::size_t maxBytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s = "0x";
    for (std::size_t i = 0; i < bytes.size() && i < maxBytes; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        s.push_back(kDigits[b >> 4]);
        s.push_back(kDigits[b & 15]);
    }
    return s;
}

void decodeRevert(std::string_view data, bool injected) {
    aa_revert r = filled();
    const aa_revert before = r;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    const aa_status st = aa_decode_revert(data.empty() ? nullptr : bytes, data.size(), &r);
    fuzz::conv::trace("decode_revert", st);
    FUZZ_CHECK(st == AA_OK || st == AA_ERR_INVALID_ARGUMENT);
    (void)injected;  // decoding allocates nothing
    std::uint32_t selector = 0;
    for (std::size_t i = 0; i < 4 && i < data.size(); ++i)
        selector = selector << 8 | static_cast<unsigned char>(data[i]);
    const bool known = data.size() >= 4 && (selector == 0x08c379a0 || selector == 0x4e487b71 ||
                                            selector == 0x220266b6 || selector == 0x65c8fd4d);
    if (st != AA_OK) {
        FUZZ_CHECK(std::memcmp(&r, &before, sizeof r) == 0);
        FUZZ_CHECK((data.size() >= 1 && data.size() <= 3) || known);
        return;
    }
    checkRecord(r);
    if (data.empty()) FUZZ_CHECK(r.kind == AA_REVERT_NONE);
    if (!data.empty() && !known) {
        FUZZ_CHECK(r.kind == AA_REVERT_CUSTOM);
        FUZZ_CHECK(r.message == hexOf(data, 254));
    }
}

void errorReply(std::string_view payload, bool injected, std::uint64_t failFrom) {
    fuzz::conv::Handles& h = handles();
    std::string reply;
    reply.append(kReplyHead).append(payload).push_back('}');
    g_transport = Transport{reply, 0};
    std::int32_t deployed = 77;
    aa_status st;
    {
        const fuzz::FaultInjection armed(failFrom);
        st = aa_account_is_deployed(h.account, &deployed);
    }
    fuzz::conv::trace("deployed", st);
    FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_RPC}) || (injected && st == AA_ERR_OUT_OF_MEMORY));

    aa_revert r = filled();
    const aa_revert before = r;
    const int set = aa_get_last_revert(&r);
    FUZZ_CHECK(set == 0 || set == 1);
    if (set == 0) {
        FUZZ_CHECK(std::memcmp(&r, &before, sizeof r) == 0);
    } else {
        checkRecord(r);
        FUZZ_CHECK(r.kind != AA_REVERT_NONE);
        aa_rpc_error e;
        FUZZ_CHECK(aa_get_last_rpc_error(&e) == 1);
        FUZZ_CHECK(payload.find("AA") != std::string_view::npos || payload.find("0x") != std::string_view::npos ||
                   payload.find("0X") != std::string_view::npos || payload.find("\"data\"") != std::string_view::npos ||
                   payload.find('\\') != std::string_view::npos);  // escapes may spell any of them
    }
    FUZZ_CHECK(aa_get_last_revert(nullptr) == 0);
    // The next operation clears it.
    g_transport = Transport{"!", 0};
    deployed = 77;
    FUZZ_CHECK(aa_account_is_deployed(h.account, &deployed) == AA_ERR_RPC);
    FUZZ_CHECK(aa_get_last_revert(&r) == 0);
}

void readReceipt(std::string_view json, bool injected, std::uint64_t failFrom) {
    aa_receipt r;
    std::memset(&r, 0xa5, sizeof r);
    r.struct_size = sizeof r;
    aa_receipt before;
    std::memcpy(&before, &r, sizeof r);
    aa_status st;
    {
        const fuzz::FaultInjection armed(failFrom);
        st = aa_receipt_read(reinterpret_cast<const std::uint8_t*>(json.data()), json.size(), &r);
    }
    fuzz::conv::trace("receipt_read", st);
    FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_JSON_PARSE}) || (injected && st == AA_ERR_OUT_OF_MEMORY));
    if (st != AA_OK) {
        FUZZ_CHECK(std::memcmp(&r, &before, sizeof r) == 0);
        return;
    }
    FUZZ_CHECK(r.struct_size == sizeof r);
    FUZZ_CHECK(r.success == 0 || r.success == 1);
    checkRecord(r.revert);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::conv::silenceLibraryWarnings();
    handles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Input in = fuzz::splitInput(data, size);
    if (in.size == 0) return 0;
    const bool injected = in.failFrom != 0;
    const auto mode = static_cast<unsigned char>(in.data[0]);
    const std::string_view payload = in.text().substr(1);
    if (mode == 'd' || (mode != 'e' && mode != 'r' && mode % 3 == 0)) {
        const fuzz::FaultInjection armed(in.failFrom);
        decodeRevert(payload, injected);
    } else if (mode == 'e' || (mode != 'r' && mode % 3 == 1)) {
        errorReply(payload, injected, in.failFrom);
    } else {
        readReceipt(payload, injected, in.failFrom);
    }
    if (fuzz::conv::tracing()) std::fprintf(fuzz::reportStream(), "\n");
    return 0;
}
