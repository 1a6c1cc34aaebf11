// Fuzz target: EIP-7702 authorization records (aa_authorization_hash,
// aa_userop_set_authorization, aa_account_sign_authorization, the
// eip7702Auth member of the JSON texts) and whole conversations of an
// EIP-7702 account on EntryPoint v0.8 (aa_send_userop or
// aa_send_userop_with, aa_prepare_userop, aa_userop_send of the prepared
// operation, aa_account_is_deployed) whose replies come from the input.
//
// Input (after the optional allocation-failure selector, see common.hpp):
// lines separated by '\n'. The first line is hex text of a 103-byte header,
// two digits a byte (a character that is no hex digit reads as 0, missing
// bytes are 0, anything past the header is ignored):
//   0       flags: bits 0-1 the host record (0 exact size, 1 too small,
//           2 larger than this release's, 3 none: a null pointer), bit 2 the
//           account whose delegate is not the default one, bit 3 a non-zero
//           nonce key (aa_send_userop_with and aa_prepare_userop with
//           options; else aa_send_userop and null options), bit 4 the
//           signer's sign_hash fails
//   1       the too-small struct_size, modulo sizeof(aa_authorization)
//   2-9     chain_id (big-endian)      10-29  address
//   30-37   nonce (big-endian)         38     y_parity
//   39-70   r                          71-102 s
// The signer's sign_hash returns r || s || y_parity, so the same bytes are
// a record the library must check and a signature it must bring to the
// canonical form (v 0/1/27/28, r and s in [1, n-1], a high s made low with
// the parity flipped) or refuse. The host record is a heap block of exactly
// its declared size (at least the struct_size field; the whole record plus
// 64 guard bytes when larger), so a read past it is an ASan report.
//
// Every later line is one reply, used in order by the send, the preparation
// and, when it succeeded, the submission of the prepared operation, and then
// aa_account_is_deployed. The context has the built-in gas and paymaster
// middleware; the reply conventions are fuzz_rpc_reply's ("!" transport
// failure, "#" null body with a length, "" null body; when the lines run out
// the transport fails).
//
// Checked on the record: the digest is keccak256(0x05 || rlp([chain_id,
// address, nonce])) as computed here; a record is refused by struct_size,
// then y_parity, then r and s (zero, r not below n, s above n/2), the nonce
// 2^64 - 1 and a chain other than the operation's, with a message (and any
// record by a v0.7 operation, whatever it holds), and a refusal leaves the
// attached one as it was; attaching, replacing and removing leave the operation's hash alone;
// aa_userop_to_json is one object of the eleven hex-string keys plus, exactly
// when one is attached, a last member eip7702Auth of six hex strings showing
// the record; a signed authorization carries chain 1, the account's delegate,
// the nonce and the canonical parity, r and s of the signer's bytes, over the
// digest computed here, and writes nothing past this release's record; none
// is signed for nonce 2^64 - 1.
//
// Checked on the conversations: statuses are among those documented (with
// AA_ERR_ACCOUNT_CODE and AA_ERR_SIGNING), the methods follow eth_call,
// eth_getCode, [eth_getTransactionCount], gas price, paymaster stub,
// estimate, paymaster final, send, with the transaction count asked exactly
// when the code reply was empty code and AA_ERR_ACCOUNT_CODE only after
// other code, with exactly those two requests; without an injected failure
// the outcome of those first steps is predicted from the replies. Every
// request carrying the operation names EntryPoint v0.8, and its operation has
// the nonce read, the canonical signature (zero for the prepared one) and,
// exactly when the code was empty, eip7702Auth with chain 1, the delegate,
// the transaction count and the canonical parity, r and s, signed over the
// digest computed here. A sent hash is the one signed last (aa_userop_hash's
// for the submission), a prepared operation's JSON carries eip7702Auth
// exactly when the code was empty, failures leave outputs untouched, and
// nothing leaks. The account never asks sign_message or
// sign_typed_data_hash.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common.hpp"
#include "conversation.hpp"
#include "crypto/keccak.hpp"

namespace json = vantor::json;
using fuzz::conv::oneOf;

namespace {

using Digest = std::array<std::uint8_t, 32>;

constexpr std::size_t kHeaderSize = 103;
constexpr std::string_view kEntryPointV08 = "0x4337084D9E255Ff0702461CF8895CE9E3b5Ff108";
constexpr std::uint8_t kDefaultDelegate[20] = {0xe6, 0xca, 0xe8, 0x3b, 0xde, 0x06, 0xe4, 0xc3, 0x05, 0x53,
                                               0x0e, 0x19, 0x9d, 0x72, 0x17, 0xf4, 0x28, 0x08, 0x55, 0x5b};
constexpr std::uint8_t kOtherDelegate[20] = {0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79,
                                             0x7a, 0x7b, 0x7c, 0x7d, 0x7e, 0x7f, 0x80, 0x81, 0x82, 0x83};
constexpr std::uint8_t kOwnerByte = 0x3c;  // the signer's address: 20 times this byte

// secp256k1's group order n and n / 2 (rounded down), big-endian.
constexpr std::uint8_t kOrder[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                     0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
constexpr std::uint8_t kHalfOrder[32] = {0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                         0xff, 0xff, 0xff, 0xff, 0xff, 0x5d, 0x57, 0x6e, 0x73, 0x57, 0xa4,
                                         0x50, 0x1d, 0xdf, 0xe9, 0x2f, 0x46, 0x68, 0x1b, 0x20, 0xa0};

// ---------------------------------------------------------------------------
// Hex and quantity texts, as the header describes them.

int nibble(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hexOf(const std::uint8_t* p, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s = "0x";
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(kDigits[p[i] >> 4]);
        s.push_back(kDigits[p[i] & 15]);
    }
    return s;
}

std::string quantityOf(std::uint64_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    if (v == 0) return "0x0";
    std::string digits;
    for (; v != 0; v >>= 4) digits.insert(digits.begin(), kDigits[v & 15]);
    return "0x" + digits;
}

bool hasHexPrefix(std::string_view s) noexcept { return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }

bool sameTextIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// "0x" and lowercase digits only (any count when `even` is false).
bool isHexText(std::string_view s, bool even) noexcept {
    if (s.size() < 2 || s.substr(0, 2) != "0x" || (even && s.size() % 2 != 0)) return false;
    for (char c : s.substr(2))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A quantity as written: "0x", lowercase digits, no leading zero but "0x0".
bool isQuantityText(std::string_view s) noexcept {
    return isHexText(s, false) && s.size() >= 3 && (s.size() == 3 || s[2] != '0');
}

// A quantity reply read against the documented form (an optional "0x"
// prefix, digits in either case, at most `maxDigits` of them): Accept when
// the library must take it, Refuse when it must not (a character that is no
// hex digit, or a value wider than the field), Either for the forms the
// header leaves open (no prefix, no digit, leading zeros past the width).
enum class Verdict { Accept, Refuse, Either };
struct Quantity {
    Verdict verdict = Verdict::Refuse;
    std::string text;  // the value as a quantity text, unless refused
};

Quantity readQuantity(std::string_view text, std::size_t maxDigits) {
    const bool prefixed = hasHexPrefix(text);
    const std::string_view digits = prefixed ? text.substr(2) : text;
    for (char c : digits)
        if (nibble(c) < 0) return {};
    const std::size_t lead = digits.find_first_not_of('0');
    const std::string_view significant = lead == std::string_view::npos ? std::string_view{} : digits.substr(lead);
    if (significant.size() > maxDigits) return {};
    Quantity q;
    q.text = "0x";
    for (char c : significant) q.text.push_back(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
    if (significant.empty()) q.text.push_back('0');
    q.verdict = prefixed && !digits.empty() && digits.size() <= maxDigits ? Verdict::Accept : Verdict::Either;
    return q;
}

std::uint64_t quantityValue(std::string_view text) {
    std::uint64_t v = 0;
    for (char c : text.substr(2)) v = v << 4 | static_cast<std::uint64_t>(nibble(c));
    return v;
}

// ---------------------------------------------------------------------------
// The digest and the canonical signature, computed here.

std::uint8_t* putRlpInteger(std::uint8_t* p, std::uint64_t v) {
    std::uint8_t be[8];
    int n = 0;
    for (int i = 7; i >= 0; --i) {
        const auto b = static_cast<std::uint8_t>(v >> (8 * i));
        if (n > 0 || b != 0) be[n++] = b;
    }
    if (n == 1 && be[0] <= 0x7f) {
        *p++ = be[0];
    } else {
        *p++ = static_cast<std::uint8_t>(0x80 + n);
        for (int i = 0; i < n; ++i) *p++ = be[i];
    }
    return p;
}

// keccak256(0x05 || rlp([chainId, address, nonce])).
Digest authorizationDigest(std::uint64_t chainId, const std::uint8_t* address20, std::uint64_t nonce) {
    std::uint8_t list[64];
    std::uint8_t* p = putRlpInteger(list + 2, chainId);
    *p++ = 0x94;
    std::memcpy(p, address20, 20);
    p = putRlpInteger(p + 20, nonce);
    const std::size_t payload = static_cast<std::size_t>(p - (list + 2));
    list[0] = 0x05;
    list[1] = static_cast<std::uint8_t>(0xc0 + payload);
    return vantor::crypto::hash(list, payload + 2);
}

struct Canonical {
    std::uint8_t parity = 0;
    std::uint8_t r[32] = {};
    std::uint8_t s[32] = {};
};

bool isZero(const std::uint8_t* p) noexcept {
    for (int i = 0; i < 32; ++i)
        if (p[i] != 0) return false;
    return true;
}

// What the library must make of a signer's r || s || v, or nothing when it
// must refuse it.
std::optional<Canonical> canonicalOf(const std::uint8_t* sig65) {
    const std::uint8_t v = sig65[64];
    if (v != 0 && v != 1 && v != 27 && v != 28) return std::nullopt;
    const std::uint8_t* r = sig65;
    const std::uint8_t* s = sig65 + 32;
    if (isZero(r) || isZero(s)) return std::nullopt;
    if (std::memcmp(r, kOrder, 32) >= 0 || std::memcmp(s, kOrder, 32) >= 0) return std::nullopt;
    Canonical c;
    c.parity = static_cast<std::uint8_t>(v >= 27 ? v - 27 : v);
    std::memcpy(c.r, r, 32);
    if (std::memcmp(s, kHalfOrder, 32) > 0) {
        int borrow = 0;
        for (int i = 31; i >= 0; --i) {
            const int d = kOrder[i] - s[i] - borrow;
            c.s[i] = static_cast<std::uint8_t>(d & 0xff);
            borrow = d < 0 ? 1 : 0;
        }
        c.parity ^= 1;
    } else {
        std::memcpy(c.s, s, 32);
    }
    return c;
}

// ---------------------------------------------------------------------------
// The eip7702Auth member.

struct AuthTexts {
    std::string chainId, address, nonce, yParity, r, s;
};

AuthTexts textsOf(std::uint64_t chainId, const std::uint8_t* address20, std::uint64_t nonce, std::uint8_t parity,
                  const std::uint8_t* r, const std::uint8_t* s) {
    return {quantityOf(chainId), hexOf(address20, 20), quantityOf(nonce), quantityOf(parity), hexOf(r, 32),
            hexOf(s, 32)};
}

// `op` has eip7702Auth as its last member, showing `want`, or (null) none.
void checkAuthMember(const json::Value& op, const AuthTexts* want) {
    const json::Value* auth = op.find("eip7702Auth");
    if (want == nullptr) {
        FUZZ_CHECK(auth == nullptr);
        return;
    }
    FUZZ_CHECK(auth != nullptr && auth->isObject());
    FUZZ_CHECK(op.members().back().key == "eip7702Auth");
    FUZZ_CHECK(auth->members().size() == 6);
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"chainId", &want->chainId}, {"address", &want->address}, {"nonce", &want->nonce},
        {"yParity", &want->yParity}, {"r", &want->r},             {"s", &want->s}};
    for (const auto& [key, text] : fields) {
        const json::Value* v = auth->find(key);
        FUZZ_CHECK(v != nullptr && v->isString());
        const std::string_view got = v->str();
        if (key == "address") {
            FUZZ_CHECK(isHexText(got, true) && got.size() == 42);
        } else if (key == "r" || key == "s") {
            FUZZ_CHECK(isHexText(got, true) && got.size() == 66);
        } else {
            FUZZ_CHECK(isQuantityText(got));
        }
        FUZZ_CHECK(got == *text);
    }
}

// aa_userop_to_json's text: one object of the eleven hex-string keys, the
// sender and the empty init code of an EIP-7702 account, a signature of
// zeros, and eip7702Auth exactly as `want` says.
void checkUserOpJson(std::string_view text, const AuthTexts* want) {
    const vantor::Allocator a = fuzz::plainHeap();
    auto parsed = json::parse(a, text);
    FUZZ_CHECK(parsed.has_value() && parsed->isObject());
    const json::OwnedValue doc(a, *parsed);
    static constexpr std::string_view kKeys[] = {"sender",         "nonce",           "initCode",
                                                 "callData",       "callGasLimit",    "verificationGasLimit",
                                                 "preVerificationGas", "maxFeePerGas", "maxPriorityFeePerGas",
                                                 "paymasterAndData", "signature"};
    FUZZ_CHECK(doc->members().size() == std::size(kKeys) + (want != nullptr ? 1 : 0));
    for (std::string_view key : kKeys) {
        const json::Value* v = doc->find(key);
        FUZZ_CHECK(v != nullptr && v->isString() && isHexText(v->str(), false));
    }
    std::uint8_t owner[20];
    std::memset(owner, kOwnerByte, sizeof owner);
    FUZZ_CHECK(doc->find("sender")->str() == hexOf(owner, 20));
    FUZZ_CHECK(doc->find("initCode")->str() == "0x");
    const std::string_view sig = doc->find("signature")->str();
    FUZZ_CHECK(sig.size() > 2 && sig.find_first_not_of('0', 2) == std::string_view::npos);
    checkAuthMember(doc.get(), want);
}

// ---------------------------------------------------------------------------
// The signer: sign_hash answers with the input's bytes (or fails), and keeps
// the digests it was given.

struct SignerScript {
    std::uint8_t sig[65] = {};
    bool fails = false;
    static constexpr std::size_t kMax = 8;
    Digest hashes[kMax];
    std::size_t count = 0;  // calls since the last reset (may exceed kMax)

    void reset() { count = 0; }
    bool good() const { return !fails && canonicalOf(sig).has_value(); }
    const Digest& last() const { return hashes[(count - 1) % kMax]; }
};

SignerScript g_signer;

const aa_signer_callbacks& signerCallbacks() {
    static const aa_signer_callbacks callbacks{
        [](void* user, const std::uint8_t* hash32, std::uint8_t* out) {
            FUZZ_CHECK(user == &g_signer && hash32 != nullptr && out != nullptr);
            SignerScript& s = g_signer;
            std::memcpy(s.hashes[s.count % SignerScript::kMax].data(), hash32, 32);
            ++s.count;
            if (s.fails) return 1;
            std::memcpy(out, s.sig, 65);
            return 0;
        },
        [](void*, const std::uint8_t*, std::size_t, std::uint8_t*) -> int {
            fuzz::checkFailed(__FILE__, __LINE__, "an EIP-7702 account signs with sign_hash only (sign_message)");
        },
        [](void*, const std::uint8_t*, std::uint8_t*) -> int {
            fuzz::checkFailed(__FILE__, __LINE__, "an EIP-7702 account signs with sign_hash only (typed data)");
        },
        [](void*, std::uint8_t* out_address20) { std::memset(out_address20, kOwnerByte, 20); },
    };
    return callbacks;
}

// ---------------------------------------------------------------------------
// Replies as the library must read them.

// A reply line's result: the transport failed or the reply is no result
// (Failed), a result that is no string, or a string.
struct Reply {
    enum Kind { Failed, NotString, String } kind = Failed;
    std::string text;
};

Reply readReply(const std::string_view* line) {
    Reply r;
    if (line == nullptr || *line == "!" || *line == "#" || line->empty()) return r;
    const vantor::Allocator a = fuzz::plainHeap();
    auto parsed = json::parse(a, *line);
    if (!parsed) return r;
    const json::OwnedValue doc(a, *parsed);
    if (!doc->isObject()) return r;
    const json::Value* error = doc->find("error");
    if (error != nullptr && !error->isNull()) return r;
    const json::Value* result = doc->find("result");
    if (result == nullptr) return r;
    if (!result->isString()) {
        r.kind = Reply::NotString;
        return r;
    }
    r.kind = Reply::String;
    r.text.assign(result->str());
    return r;
}

// An eth_getCode result: no usable result, text that is no code (a character
// that is no hex digit, an odd count), no code, the delegation to the
// account's own delegate or to another address, other code.
enum class Code { Failed, Malformed, None, Own, OtherDelegate, Other };

Code classifyCode(const Reply& r, const std::uint8_t* delegate20) {
    if (r.kind != Reply::String) return Code::Failed;
    const std::string_view text = r.text;
    const std::string_view digits = hasHexPrefix(text) ? text.substr(2) : text;
    for (char c : digits)
        if (nibble(c) < 0) return Code::Malformed;
    if (digits.size() % 2 != 0) return Code::Malformed;
    if (digits.empty()) return Code::None;
    if (digits.size() != 46 || !sameTextIgnoringCase(digits.substr(0, 6), "ef0100")) return Code::Other;
    std::uint8_t address[20];
    for (int i = 0; i < 20; ++i)
        address[i] = static_cast<std::uint8_t>(nibble(digits[6 + 2 * i]) << 4 | nibble(digits[7 + 2 * i]));
    return std::memcmp(address, delegate20, 20) == 0 ? Code::Own : Code::OtherDelegate;
}

// ---------------------------------------------------------------------------
// The transport and what one conversation has read so far.

struct Run {
    std::size_t account = 0;  // index into Handles7702::accounts
    const std::uint8_t* delegate = kDefaultDelegate;
    bool nonceKey = false;
};

struct Conversation {
    Reply nonce, code, count;
    bool zeroSignature = false;  // the submission of a prepared operation
};

struct Transport : fuzz::conv::ReplyScript {
    Run run;
    Conversation conv;
};

Transport g_transport;

constexpr std::uint8_t kNonceKey[24] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

std::string ownerHex() {
    std::uint8_t owner[20];
    std::memset(owner, kOwnerByte, sizeof owner);
    return hexOf(owner, 20);
}

// ["ADDRESS","latest"] of the account's address.
void checkAddressParams(const json::Value& params) {
    const auto items = params.items();
    FUZZ_CHECK(items.size() == 2 && items[0].isString() && items[1].isString());
    FUZZ_CHECK(sameTextIgnoringCase(items[0].str(), ownerHex()));
    FUZZ_CHECK(items[1].str() == "latest");
}

// [{"to":EntryPoint v0.8,"data":getNonce(address,key)},"latest"].
void checkNonceParams(const json::Value& params) {
    const auto items = params.items();
    FUZZ_CHECK(items.size() == 2 && items[0].isObject() && items[1].isString() && items[1].str() == "latest");
    const json::Value* to = items[0].find("to");
    const json::Value* data = items[0].find("data");
    FUZZ_CHECK(to != nullptr && to->isString() && sameTextIgnoringCase(to->str(), kEntryPointV08));
    std::uint8_t call[68] = {0x35, 0x56, 0x7e, 0x1a};
    std::memset(call + 4 + 12, kOwnerByte, 20);
    if (g_transport.run.nonceKey) std::memcpy(call + 36 + 8, kNonceKey, 24);
    FUZZ_CHECK(data != nullptr && data->isString() && sameTextIgnoringCase(data->str(), hexOf(call, sizeof call)));
}

// The operation a request carries, against what the conversation has read.
void checkOperation(const json::Value& op) {
    const Conversation& c = g_transport.conv;
    FUZZ_CHECK(op.isObject());
    const json::Value* sender = op.find("sender");
    FUZZ_CHECK(sender != nullptr && sender->isString() && sender->str() == ownerHex());
    FUZZ_CHECK(op.find("factory") == nullptr && op.find("factoryData") == nullptr);

    // The nonce is the one read.
    FUZZ_CHECK(c.nonce.kind == Reply::String);
    const Quantity nonce = readQuantity(c.nonce.text, 64);
    FUZZ_CHECK(nonce.verdict != Verdict::Refuse);
    const json::Value* opNonce = op.find("nonce");
    FUZZ_CHECK(opNonce != nullptr && opNonce->isString() && opNonce->str() == nonce.text);

    // Signed with the canonical form of the signer's bytes, or not yet.
    const json::Value* sig = op.find("signature");
    FUZZ_CHECK(sig != nullptr && sig->isString());
    std::optional<Canonical> canonical = canonicalOf(g_signer.sig);
    if (c.zeroSignature) {
        const std::uint8_t zeros[65] = {};
        FUZZ_CHECK(sig->str() == hexOf(zeros, 65));
    } else {
        FUZZ_CHECK(!g_signer.fails && canonical.has_value());
        std::uint8_t want[65];
        std::memcpy(want, canonical->r, 32);
        std::memcpy(want + 32, canonical->s, 32);
        want[64] = static_cast<std::uint8_t>(27 + canonical->parity);
        FUZZ_CHECK(sig->str() == hexOf(want, 65));
    }

    // Delegated: no authorization. Not delegated: the one signed for the
    // transaction count read. Anything else must not get this far.
    const Code code = classifyCode(c.code, g_transport.run.delegate);
    FUZZ_CHECK(code == Code::None || code == Code::Own);
    if (code == Code::Own) {
        checkAuthMember(op, nullptr);
        return;
    }
    FUZZ_CHECK(c.count.kind == Reply::String && canonical.has_value());
    const Quantity count = readQuantity(c.count.text, 16);
    FUZZ_CHECK(count.verdict != Verdict::Refuse);
    const AuthTexts want = textsOf(1, g_transport.run.delegate, quantityValue(count.text), canonical->parity,
                                   canonical->r, canonical->s);
    checkAuthMember(op, &want);
}

void onRequest(std::string_view method, const json::Value& params, const std::string_view* line) {
    Conversation& c = g_transport.conv;
    if (method == "eth_call") {
        checkNonceParams(params);
        c.nonce = readReply(line);
    } else if (method == "eth_getCode") {
        checkAddressParams(params);
        c.code = readReply(line);
    } else if (method == "eth_getTransactionCount") {
        checkAddressParams(params);
        c.count = readReply(line);
    } else if (method == "pm_getPaymasterStubData" || method == "pm_getPaymasterData") {
        const auto items = params.items();
        FUZZ_CHECK(items.size() == 3 && items[1].isString() && items[2].isString());
        FUZZ_CHECK(items[1].str() == kEntryPointV08 && items[2].str() == "0x1");
        checkOperation(items[0]);
    } else if (method == "eth_estimateUserOperationGas" || method == "eth_sendUserOperation") {
        const auto items = params.items();
        FUZZ_CHECK(items.size() == 2 && items[1].isString() && items[1].str() == kEntryPointV08);
        checkOperation(items[0]);
    }
}

int transport(void* user_data, const char* url, const std::uint8_t* body, std::size_t body_len,
              std::uint8_t** out_response, std::size_t* out_response_len) {
    FUZZ_CHECK(user_data == &g_transport);
    FUZZ_CHECK(out_response != nullptr && out_response_len != nullptr);
    Transport& t = g_transport;
    const std::string_view* line = t.next < t.replies.size() ? &t.replies[t.next] : nullptr;
    fuzz::conv::checkRequest(url, body, body_len, [&](std::string_view method, const json::Value& params) {
        t.record(method);
        onRequest(method, params, line);
    });
    return t.answer(out_response, out_response_len);
}

struct Handles7702 {
    fuzz::conv::Handles h;   // the context, the signer and a version-1 (EntryPoint v0.7) account
    aa_account* accounts[2] = {};  // EIP-7702: the default delegate, kOtherDelegate
};

Handles7702& handles() {
    static Handles7702 x = [] {
        Handles7702 y;
        y.h = fuzz::conv::makeHandles(transport, &g_transport, true, true, &signerCallbacks(), &g_signer);
        FUZZ_CHECK(aa_account_create_7702(y.h.ctx, y.h.signer, nullptr, &y.accounts[0]) == AA_OK);
        FUZZ_CHECK(aa_account_create_7702(y.h.ctx, y.h.signer, kOtherDelegate, &y.accounts[1]) == AA_OK);
        for (aa_account* a : y.accounts) {
            std::uint8_t address[20];
            FUZZ_CHECK(aa_account_get_address(a, address) == AA_OK);
            for (std::uint8_t b : address) FUZZ_CHECK(b == kOwnerByte);
        }
        return y;
    }();
    return x;
}

// ---------------------------------------------------------------------------
// The header and the host's record.

struct Header {
    std::uint8_t flags = 0;
    std::uint8_t smallSize = 0;
    std::uint64_t chainId = 0;
    std::uint8_t address[20] = {};
    std::uint64_t nonce = 0;
    std::uint8_t yParity = 0;
    std::uint8_t r[32] = {};
    std::uint8_t s[32] = {};

    enum Size { Exact = 0, Small = 1, Larger = 2, Null = 3 };
    Size size() const { return static_cast<Size>(flags & 3); }
};

Header readHeader(std::string_view line) {
    std::uint8_t b[kHeaderSize] = {};
    for (std::size_t i = 0; i < kHeaderSize && 2 * i + 1 < line.size(); ++i) {
        const int hi = nibble(line[2 * i]);
        const int lo = nibble(line[2 * i + 1]);
        b[i] = static_cast<std::uint8_t>((hi < 0 ? 0 : hi) << 4 | (lo < 0 ? 0 : lo));
    }
    const auto u64 = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < 8; ++i) v = v << 8 | b[at + i];
        return v;
    };
    Header h;
    h.flags = b[0];
    h.smallSize = b[1];
    h.chainId = u64(2);
    std::memcpy(h.address, b + 10, 20);
    h.nonce = u64(30);
    h.yParity = b[38];
    std::memcpy(h.r, b + 39, 32);
    std::memcpy(h.s, b + 71, 32);
    return h;
}

// A host record in a heap block of exactly its declared size (the whole
// record and kGuard bytes of 0xee when larger), or none.
class HostRecord {
public:
    static constexpr std::size_t kGuard = 64;

    HostRecord(const Header& h, const aa_authorization& fill) {
        std::uint32_t declared = sizeof(aa_authorization);
        switch (h.size()) {
            case Header::Null: return;
            case Header::Exact: bytes_ = sizeof(aa_authorization); break;
            case Header::Small:
                declared = h.smallSize % sizeof(aa_authorization);
                bytes_ = declared < sizeof(std::uint32_t) ? sizeof(std::uint32_t) : declared;
                break;
            case Header::Larger:
                declared = sizeof(aa_authorization) + kGuard;
                bytes_ = declared;
                break;
        }
        block_ = static_cast<std::uint8_t*>(std::malloc(bytes_));
        FUZZ_CHECK(block_ != nullptr);
        std::memset(block_, 0xee, bytes_);
        aa_authorization record = fill;
        record.struct_size = declared;
        std::memcpy(block_, &record, bytes_ < sizeof record ? bytes_ : sizeof record);
    }
    ~HostRecord() { std::free(block_); }
    HostRecord(const HostRecord&) = delete;
    HostRecord& operator=(const HostRecord&) = delete;

    aa_authorization* get() const { return reinterpret_cast<aa_authorization*>(block_); }
    const std::uint8_t* bytes() const { return block_; }
    std::size_t size() const { return bytes_; }
    bool known() const { return block_ != nullptr && bytes_ >= sizeof(aa_authorization); }

private:
    std::uint8_t* block_ = nullptr;
    std::size_t bytes_ = 0;
};

aa_authorization recordOf(const Header& h) {
    aa_authorization a;
    std::memset(&a, 0, sizeof a);
    a.struct_size = sizeof a;
    a.chain_id = h.chainId;
    std::memcpy(a.address, h.address, 20);
    a.nonce = h.nonce;
    a.y_parity = h.yParity;
    std::memcpy(a.r, h.r, 32);
    std::memcpy(a.s, h.s, 32);
    return a;
}

AuthTexts textsOf(const aa_authorization& a) {
    return textsOf(a.chain_id, a.address, a.nonce, a.y_parity, a.r, a.s);
}

// A valid authorization attached before the input's, so a refusal can be
// seen to leave it in place.
aa_authorization earlierAuthorization() {
    aa_authorization a;
    std::memset(&a, 0, sizeof a);
    a.struct_size = sizeof a;
    a.chain_id = 1;
    std::memcpy(a.address, kDefaultDelegate, 20);
    a.nonce = 9;
    a.y_parity = 1;
    std::memset(a.r, 0x21, 32);
    std::memset(a.s, 0x12, 32);
    return a;
}

// The record's JSON text, checked; false when an injected failure stopped it.
bool checkJsonOf(aa_userop* op, const AuthTexts* want, bool injected) {
    std::uint8_t* text = reinterpret_cast<std::uint8_t*>(&g_transport);
    std::size_t len = 77;
    const aa_status st = aa_userop_to_json(op, &text, &len);
    if (injected && (st == AA_ERR_OUT_OF_MEMORY || st == AA_ERR_JSON_SERIALIZE)) {
        FUZZ_CHECK(text == reinterpret_cast<std::uint8_t*>(&g_transport) && len == 77);
        return false;
    }
    FUZZ_CHECK(st == AA_OK && text != nullptr && len > 0);
    checkUserOpJson({reinterpret_cast<const char*>(text), len}, want);
    aa_free(text);
    return true;
}

void checkHash(aa_userop* op, aa_account* account, const std::uint8_t* want32) {
    std::uint8_t got[32];
    FUZZ_CHECK(aa_userop_hash(op, account, got) == AA_OK);
    FUZZ_CHECK(std::memcmp(got, want32, 32) == 0);
}

// ---------------------------------------------------------------------------
// The record part.

void runRecord(Handles7702& x, const Header& hdr, bool injected) {
    aa_account* account = x.accounts[g_transport.run.account];
    const std::uint8_t* delegate = g_transport.run.delegate;
    const aa_authorization input = recordOf(hdr);
    const HostRecord host(hdr, input);
    const aa_authorization* rec = host.get();
    // Checked as a signed one: r in [1, n - 1], s in [1, n / 2], a nonce
    // below 2^64 - 1, and the operation's chain (1).
    const bool valid = host.known() && hdr.yParity <= 1 && !isZero(hdr.r) && !isZero(hdr.s) &&
                       std::memcmp(hdr.r, kOrder, 32) < 0 && std::memcmp(hdr.s, kHalfOrder, 32) <= 0 &&
                       hdr.nonce != UINT64_MAX && hdr.chainId == 1;

    // The digest.
    {
        std::uint8_t digest[32];
        std::memset(digest, 0x5a, sizeof digest);
        const aa_status st = aa_authorization_hash(rec, digest);
        fuzz::conv::trace("auth_hash", st);
        if (rec == nullptr) {
            FUZZ_CHECK(st == AA_ERR_NULL_ARGUMENT);
        } else if (!host.known()) {
            FUZZ_CHECK(st == AA_ERR_INVALID_ARGUMENT);
        } else {
            FUZZ_CHECK(st == AA_OK);
            const Digest want = authorizationDigest(hdr.chainId, hdr.address, hdr.nonce);
            FUZZ_CHECK(std::memcmp(digest, want.data(), 32) == 0);
        }
        if (st != AA_OK)
            for (std::uint8_t b : digest) FUZZ_CHECK(b == 0x5a);
    }

    // Attached to an EntryPoint v0.8 operation over an earlier one.
    aa_userop* op = nullptr;
    const aa_status built = aa_userop_build(account, &x.h.call, 1, &op);
    if (injected && built == AA_ERR_OUT_OF_MEMORY) return;
    FUZZ_CHECK(built == AA_OK);
    {
        std::uint8_t hash[32];
        FUZZ_CHECK(aa_userop_hash(op, account, hash) == AA_OK);
        const aa_authorization earlier = earlierAuthorization();
        FUZZ_CHECK(aa_userop_set_authorization(op, &earlier) == AA_OK);
        const AuthTexts earlierTexts = textsOf(earlier);

        // A message this call must replace when it refuses.
        static constexpr std::uint8_t kByte = 1;
        FUZZ_CHECK(aa_userop_set_signature(op, &kByte, 0) == AA_ERR_INVALID_ARGUMENT);
        const std::string before = aa_get_last_error();

        const aa_status st = aa_userop_set_authorization(op, rec);
        fuzz::conv::trace("set_auth", st);
        if (rec == nullptr || valid) {
            FUZZ_CHECK(st == AA_OK);
        } else {
            FUZZ_CHECK(st == AA_ERR_INVALID_ARGUMENT);
            const std::string_view message = aa_get_last_error();
            FUZZ_CHECK(!message.empty() && message != before);
            // Refused in the documented order: the size, the parity, r and s.
            const bool size = message.find("struct_size") != std::string_view::npos;
            const bool parity = message.find("y_parity") != std::string_view::npos;
            if (!host.known()) {
                FUZZ_CHECK(size);
            } else if (hdr.yParity > 1) {
                FUZZ_CHECK(parity && !size);
            } else {
                FUZZ_CHECK(!parity && !size);
            }
        }
        checkHash(op, account, hash);
        const AuthTexts inputTexts = textsOf(input);
        const AuthTexts* shown = st != AA_OK ? &earlierTexts : rec == nullptr ? nullptr : &inputTexts;
        checkJsonOf(op, shown, injected);

        // Removed.
        FUZZ_CHECK(aa_userop_set_authorization(op, nullptr) == AA_OK);
        checkHash(op, account, hash);
        checkJsonOf(op, nullptr, injected);

        // A signed one for the record's nonce, into a record like the input's.
        HostRecord out(hdr, earlierAuthorization());
        aa_authorization* outRec = out.get();
        std::vector<std::uint8_t> was(out.bytes(), out.bytes() + out.size());
        g_signer.reset();
        const aa_status signedSt = aa_account_sign_authorization(account, hdr.nonce, outRec);
        fuzz::conv::trace("sign_auth", signedSt);
        const std::optional<Canonical> canonical = canonicalOf(g_signer.sig);
        if (outRec == nullptr) {
            FUZZ_CHECK(signedSt == AA_ERR_NULL_ARGUMENT);
        } else if (!out.known() || hdr.nonce == UINT64_MAX) {
            // EIP-7702 takes no nonce of 2^64 - 1: refused before signing.
            FUZZ_CHECK(signedSt == AA_ERR_INVALID_ARGUMENT);
        } else if (g_signer.fails || !canonical) {
            FUZZ_CHECK(signedSt == AA_ERR_SIGNING);
        } else {
            FUZZ_CHECK(signedSt == AA_OK);
        }
        if (g_signer.count > 0) {
            FUZZ_CHECK(out.known() && g_signer.count == 1);
            const Digest want = authorizationDigest(1, delegate, hdr.nonce);
            FUZZ_CHECK(g_signer.hashes[0] == want);
        }
        if (signedSt != AA_OK) {
            if (outRec != nullptr) FUZZ_CHECK(std::memcmp(out.bytes(), was.data(), was.size()) == 0);
        } else {
            FUZZ_CHECK(outRec->struct_size == reinterpret_cast<const aa_authorization*>(was.data())->struct_size);
            FUZZ_CHECK(outRec->chain_id == 1 && std::memcmp(outRec->address, delegate, 20) == 0);
            FUZZ_CHECK(outRec->nonce == hdr.nonce && outRec->y_parity == canonical->parity);
            FUZZ_CHECK(std::memcmp(outRec->r, canonical->r, 32) == 0 && std::memcmp(outRec->s, canonical->s, 32) == 0);
            FUZZ_CHECK(std::memcmp(out.bytes() + sizeof(aa_authorization), was.data() + sizeof(aa_authorization),
                                   out.size() - sizeof(aa_authorization)) == 0);
            std::uint8_t digest[32];
            FUZZ_CHECK(aa_authorization_hash(outRec, digest) == AA_OK);
            FUZZ_CHECK(std::memcmp(digest, authorizationDigest(1, delegate, hdr.nonce).data(), 32) == 0);
            FUZZ_CHECK(aa_userop_set_authorization(op, outRec) == AA_OK);
            checkHash(op, account, hash);
            const AuthTexts signedTexts = textsOf(*outRec);
            checkJsonOf(op, &signedTexts, injected);
        }
    }
    FUZZ_CHECK(aa_userop_destroy(op) == AA_OK);

    // An EntryPoint v0.7 operation takes no authorization, and an account
    // that is not an EIP-7702 one signs none.
    aa_userop* op7 = nullptr;
    const aa_status built7 = aa_userop_build(x.h.account, &x.h.call, 1, &op7);
    if (injected && built7 == AA_ERR_OUT_OF_MEMORY) return;
    FUZZ_CHECK(built7 == AA_OK);
    const aa_authorization earlier = earlierAuthorization();
    FUZZ_CHECK(aa_userop_set_authorization(op7, &earlier) == AA_ERR_INVALID_ARGUMENT);
    const aa_status st7 = aa_userop_set_authorization(op7, rec);
    FUZZ_CHECK(st7 == (rec == nullptr ? AA_OK : AA_ERR_INVALID_ARGUMENT));
    {
        std::uint8_t* text = nullptr;
        std::size_t len = 0;
        const aa_status st = aa_userop_to_json(op7, &text, &len);
        if (st == AA_OK) {
            const std::string_view t(reinterpret_cast<const char*>(text), len);
            FUZZ_CHECK(t.find("eip7702Auth") == std::string_view::npos);
            aa_free(text);
        } else {
            FUZZ_CHECK(injected && (st == AA_ERR_OUT_OF_MEMORY || st == AA_ERR_JSON_SERIALIZE));
        }
    }
    FUZZ_CHECK(aa_userop_destroy(op7) == AA_OK);
    if (host.known()) {
        HostRecord out(hdr, earlierAuthorization());
        std::vector<std::uint8_t> was(out.bytes(), out.bytes() + out.size());
        g_signer.reset();
        FUZZ_CHECK(aa_account_sign_authorization(x.h.account, hdr.nonce, out.get()) == AA_ERR_INVALID_ARGUMENT);
        FUZZ_CHECK(g_signer.count == 0 && std::memcmp(out.bytes(), was.data(), was.size()) == 0);
    }
}

// ---------------------------------------------------------------------------
// The conversations.

constexpr std::initializer_list<aa_status> kSendStatuses = {AA_OK,           AA_ERR_RPC,          AA_ERR_GAS_ESTIMATION,
                                                            AA_ERR_PAYMASTER, AA_ERR_ACCOUNT_CODE, AA_ERR_SIGNING};
constexpr std::initializer_list<aa_status> kSendInjected = {
    AA_OK,          AA_ERR_RPC,           AA_ERR_GAS_ESTIMATION, AA_ERR_PAYMASTER,      AA_ERR_ACCOUNT_CODE,
    AA_ERR_SIGNING, AA_ERR_OUT_OF_MEMORY, AA_ERR_ENCODING,       AA_ERR_JSON_SERIALIZE};

std::string_view methodAt(std::size_t i) { return i < g_transport.methodCount ? g_transport.methods[i] : ""; }

// A send's or a preparation's status and requests.
void checkConversation(aa_status st, bool prepare, bool injected) {
    const Transport& t = g_transport;
    const Conversation& c = t.conv;
    FUZZ_CHECK(oneOf(st, injected ? kSendInjected : kSendStatuses));

    // The order, with the transaction count exactly when there was no code.
    const bool counted = methodAt(2) == "eth_getTransactionCount";
    std::vector<std::string_view> order = {"eth_call", "eth_getCode"};
    if (counted) order.push_back("eth_getTransactionCount");
    for (std::string_view m : {"vantor_getUserOperationGasPrice", "pm_getPaymasterStubData",
                               "eth_estimateUserOperationGas", "pm_getPaymasterData", "eth_sendUserOperation"})
        order.push_back(m);
    if (prepare) order.pop_back();
    FUZZ_CHECK(t.methodCount <= order.size());
    for (std::size_t i = 0; i < t.methodCount; ++i) FUZZ_CHECK(t.methods[i] == order[i]);
    if (st == AA_OK) FUZZ_CHECK(t.methodCount == order.size());

    const Code code = t.methodCount >= 2 ? classifyCode(c.code, t.run.delegate) : Code::Failed;
    if (t.methodCount > 2) FUZZ_CHECK(counted ? code == Code::None : code == Code::Own);
    if (st == AA_ERR_ACCOUNT_CODE) {
        FUZZ_CHECK(t.methodCount == 2);
        FUZZ_CHECK(code == Code::Malformed || code == Code::Other || code == Code::OtherDelegate);
    }
    if (st == AA_ERR_SIGNING) FUZZ_CHECK(!g_signer.good());
    // Once an authorization was signed, the digest is the one of the count.
    if (counted && g_signer.count > 0 && c.count.kind == Reply::String) {
        const Quantity count = readQuantity(c.count.text, 16);
        FUZZ_CHECK(count.verdict != Verdict::Refuse);
        FUZZ_CHECK(g_signer.hashes[0] == authorizationDigest(1, t.run.delegate, quantityValue(count.text)));
    }
    if (injected) return;

    // Without injected failures the first steps are foreseen from the replies.
    const auto expect = [&](std::initializer_list<aa_status> statuses, std::size_t methods) {
        FUZZ_CHECK(oneOf(st, statuses));
        FUZZ_CHECK(t.methodCount == methods);
    };
    FUZZ_CHECK(t.methodCount >= 1);
    if (c.nonce.kind != Reply::String) return expect({AA_ERR_RPC}, 1);
    const Quantity nonce = readQuantity(c.nonce.text, 64);
    if (nonce.verdict == Verdict::Refuse) return expect({AA_ERR_RPC}, 1);
    if (nonce.verdict == Verdict::Either) return;
    FUZZ_CHECK(t.methodCount >= 2);
    switch (code) {
        case Code::Failed: return expect({AA_ERR_RPC}, 2);
        case Code::Malformed: return expect({AA_ERR_RPC, AA_ERR_ACCOUNT_CODE}, 2);
        case Code::Other:
        case Code::OtherDelegate: return expect({AA_ERR_ACCOUNT_CODE}, 2);
        case Code::Own:
            // The gas price is asked before the first signature.
            FUZZ_CHECK(t.methodCount >= 3);
            if (!g_signer.good()) return expect({AA_ERR_RPC, AA_ERR_SIGNING}, 3);
            FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_RPC, AA_ERR_GAS_ESTIMATION, AA_ERR_PAYMASTER}));
            return;
        case Code::None: break;
    }
    FUZZ_CHECK(t.methodCount >= 3);
    if (c.count.kind != Reply::String) return expect({AA_ERR_RPC}, 3);
    const Quantity count = readQuantity(c.count.text, 16);
    if (count.verdict == Verdict::Refuse) return expect({AA_ERR_RPC}, 3);
    if (count.verdict == Verdict::Either) return;
    // A count of 2^64 - 1 is no authorization's nonce: stopped before signing.
    if (quantityValue(count.text) == UINT64_MAX) return expect({AA_ERR_RPC}, 3);
    if (!g_signer.good()) return expect({AA_ERR_SIGNING}, 3);
    FUZZ_CHECK(t.methodCount >= 4);
    FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_RPC, AA_ERR_GAS_ESTIMATION, AA_ERR_PAYMASTER}));
}

void startConversation() {
    g_transport.reset();
    g_transport.conv = Conversation{};
    g_signer.reset();
}

void runConversations(Handles7702& x, bool injected) {
    Transport& t = g_transport;
    aa_account* account = x.accounts[t.run.account];
    aa_send_options options{};
    options.struct_size = sizeof options;
    std::memcpy(options.nonce_key, kNonceKey, sizeof kNonceKey);
    const aa_send_options* opts = t.run.nonceKey ? &options : nullptr;

    // The one-call send.
    {
        std::uint8_t hash[32];
        std::memset(hash, 0x5a, sizeof hash);
        startConversation();
        const aa_status st = t.run.nonceKey ? aa_send_userop_with(account, &x.h.call, 1, opts, hash)
                                            : aa_send_userop(account, &x.h.call, 1, hash);
        fuzz::conv::trace("send", st);
        checkConversation(st, false, injected);
        if (st == AA_OK) {
            FUZZ_CHECK(g_signer.count > 0);
            FUZZ_CHECK(std::memcmp(hash, g_signer.last().data(), 32) == 0);
        } else {
            for (std::uint8_t b : hash) FUZZ_CHECK(b == 0x5a);
        }
    }

    // Prepared, then submitted as it stands.
    aa_userop* op = reinterpret_cast<aa_userop*>(&g_transport);
    startConversation();
    const aa_status prepared = aa_prepare_userop(account, &x.h.call, 1, opts, &op);
    fuzz::conv::trace("prepare", prepared);
    checkConversation(prepared, true, injected);
    if (prepared != AA_OK) {
        FUZZ_CHECK(op == reinterpret_cast<aa_userop*>(&g_transport));
        return;
    }
    FUZZ_CHECK(op != nullptr && op != reinterpret_cast<aa_userop*>(&g_transport));
    {
        const bool delegating = classifyCode(t.conv.code, t.run.delegate) == Code::None;
        std::optional<AuthTexts> want;
        if (delegating) {
            const std::optional<Canonical> c = canonicalOf(g_signer.sig);
            FUZZ_CHECK(c.has_value());
            want = textsOf(1, t.run.delegate, quantityValue(readQuantity(t.conv.count.text, 16).text), c->parity,
                           c->r, c->s);
        }
        checkJsonOf(op, want ? &*want : nullptr, injected);
    }
    std::uint8_t opHash[32];
    FUZZ_CHECK(aa_userop_hash(op, account, opHash) == AA_OK);
    {
        std::uint8_t hash[32];
        std::memset(hash, 0x5a, sizeof hash);
        t.reset();
        t.conv.zeroSignature = true;
        const aa_status st = aa_userop_send(op, account, hash);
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
            FUZZ_CHECK(std::memcmp(hash, opHash, 32) == 0);
        } else {
            for (std::uint8_t b : hash) FUZZ_CHECK(b == 0x5a);
        }
    }
    // Taking the authorization off leaves the hash as it was.
    FUZZ_CHECK(aa_userop_set_authorization(op, nullptr) == AA_OK);
    checkHash(op, account, opHash);
    checkJsonOf(op, nullptr, injected);
    FUZZ_CHECK(aa_userop_destroy(op) == AA_OK);
}

void runDeployed(Handles7702& x, bool injected) {
    Transport& t = g_transport;
    startConversation();
    int32_t deployed = 77;
    const aa_status st = aa_account_is_deployed(x.accounts[t.run.account], &deployed);
    fuzz::conv::trace("deployed", st);
    FUZZ_CHECK(oneOf(st, {AA_OK, AA_ERR_RPC}));
    FUZZ_CHECK(t.methodCount == 1 || (injected && t.methodCount == 0 && st != AA_OK));
    if (t.methodCount == 1) FUZZ_CHECK(t.methods[0] == "eth_getCode");
    const Code code = classifyCode(t.conv.code, t.run.delegate);
    if (st != AA_OK) {
        FUZZ_CHECK(deployed == 77);
        if (!injected) FUZZ_CHECK(code == Code::Failed || code == Code::Malformed);
        return;
    }
    // Deployed means delegated to the account's own delegate, nothing else.
    FUZZ_CHECK(code != Code::Failed);
    FUZZ_CHECK(deployed == (code == Code::Own ? 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::conv::silenceLibraryWarnings();
    handles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Handles7702& x = handles();
    const fuzz::Input in = fuzz::splitInput(data, size);
    const bool injected = in.failFrom != 0;

    Transport& t = g_transport;
    fuzz::conv::splitLines(in.text(), t.replies);
    const Header hdr = readHeader(t.replies.front());
    t.replies.erase(t.replies.begin());
    t.next = 0;

    const bool other = (hdr.flags & 4) != 0;
    t.run = Run{other ? 1u : 0u, other ? kOtherDelegate : kDefaultDelegate, (hdr.flags & 8) != 0};
    std::memcpy(g_signer.sig, hdr.r, 32);
    std::memcpy(g_signer.sig + 32, hdr.s, 32);
    g_signer.sig[64] = hdr.yParity;
    g_signer.fails = (hdr.flags & 16) != 0;

    {
        const fuzz::FaultInjection armed(in.failFrom);
        runRecord(x, hdr, injected);
        runConversations(x, injected);
        runDeployed(x, injected);
    }
    if (fuzz::conv::tracing()) std::fprintf(fuzz::reportStream(), "\n");
    return 0;
}
