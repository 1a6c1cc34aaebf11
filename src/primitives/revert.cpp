/*
 * Turns the bytes of a failed EVM call into an aa_revert record. decode dispatches on the 4-byte
 * selector: Error and Panic go through readErrorOrPanic, the two FailedOp forms fill the entry
 * point fields, and other selectors are kept as hex. Args does the bounds checks for argument
 * reads, so its callers get spans that lie inside the data. decodeLenient and decodeInto wrap
 * decode: the first turns a failure into a custom record, the second into an error that leaves the
 * caller's record untouched. clearFields runs before the fields are filled, and later steps rely
 * on its zeros.
 */
#include "primitives/revert.hpp"

#include <cstring>

#include "primitives/uint.hpp"
#include "utils/hex.hpp"
#include "utils/utf8.hpp"

namespace vantor::revert {

namespace {

constexpr const char* kSize = "aa_revert.struct_size is smaller than this release's record";
constexpr const char* kShort = "revert data is shorter than a 4-byte selector";
constexpr const char* kNotWhole = "revert data is not a whole ABI encoding of its selector's arguments: ";

constexpr std::size_t kWord = 32;
constexpr std::size_t kSelector = 4;

// The reasons of EntryPoint v0.7 and v0.8 (core/EntryPoint.sol,
// core/SenderCreator.sol), the first of a code being its meaning.
constexpr EntryPointReason kReasons[] = {
    {"AA10", "sender already constructed"},
    {"AA13", "initCode failed or OOG"},
    {"AA13", "EIP7702 sender init failed"},
    {"AA14", "initCode must return sender"},
    {"AA15", "initCode must create sender"},
    {"AA20", "account not deployed"},
    {"AA21", "didn't pay prefund"},
    {"AA22", "expired or not due"},
    {"AA23", "reverted"},
    {"AA24", "signature error"},
    {"AA25", "invalid account nonce"},
    {"AA26", "over verificationGasLimit"},
    {"AA30", "paymaster not deployed"},
    {"AA31", "paymaster deposit too low"},
    {"AA32", "paymaster expired or not due"},
    {"AA33", "reverted"},
    {"AA34", "signature error"},
    {"AA36", "over paymasterVerificationGasLimit"},
    {"AA90", "invalid beneficiary"},
    {"AA91", "failed send to beneficiary"},
    {"AA92", "internal call only"},
    {"AA93", "invalid paymasterAndData"},
    {"AA94", "gas values overflow"},
    {"AA95", "out of gas"},
    {"AA96", "invalid aggregator"},
    {"AA97", "should call from EntryPoint"},
    {"AA98", "invalid paymaster"},
    {"AA99", "initCode too small"},
};

struct PanicName {
    std::uint64_t code;
    const char* name;
};

constexpr PanicName kPanics[] = {
    {0x00, "generic panic"},
    {0x01, "assertion failed"},
    {0x11, "arithmetic overflow"},
    {0x12, "division or modulo by zero"},
    {0x21, "invalid enum value"},
    {0x22, "invalid storage byte array encoding"},
    {0x31, "pop on empty array"},
    {0x32, "array index out of bounds"},
    {0x41, "out of memory"},
    {0x51, "call to an invalid internal function"},
};

// Needs at least four bytes and does not check, so callers test the size first. The bytes 08 c3 79
// a0 give 0x08c379a0, the form of the selector constants.
std::uint32_t selectorOf(std::span<const std::uint8_t> data) noexcept {
    return static_cast<std::uint32_t>(data[0]) << 24 | static_cast<std::uint32_t>(data[1]) << 16 |
           static_cast<std::uint32_t>(data[2]) << 8 | data[3];
}

// Data shorter than a selector is padded with zeros on the right: the single byte ab gives ab 00
// 00 00.
void copySelector(std::span<const std::uint8_t> data, std::uint8_t (&selector)[4]) noexcept {
    const std::size_t n = data.size() < kSelector ? data.size() : kSelector;
    std::memset(selector, 0, sizeof selector);
    if (n != 0) std::memcpy(selector, data.data(), n);
}

// "0x" and the digits of as many whole bytes as fit the field.
void setHex(char (&field)[512], std::span<const std::uint8_t> data) noexcept {
    // The 3 covers "0x" and the NUL: (512 - 3) / 2 = 254 bytes, which take 2 + 508 + 1 = 511
    // characters.
    constexpr std::size_t kMaxBytes = (sizeof field - 3) / 2;
    if (data.size() > kMaxBytes) data = data.first(kMaxBytes);
    field[0] = '0';
    field[1] = 'x';
    hex::writeDigits(data, field + 2);
    field[2 + 2 * data.size()] = '\0';
}

// The arguments after the selector, read word by word. Every check compares
// against what is left, so no sum of untrusted values can overflow.
class Args {
public:
    explicit Args(std::span<const std::uint8_t> args) noexcept : a_(args) {}

    // The word at `offset`; UnexpectedEndOfInput when the data ends before it.
    Result<const std::uint8_t*> word(std::size_t offset) const noexcept {
        // The first test keeps the unsigned subtraction from wrapping when the offset lies past
        // the end.
        if (offset > a_.size() || a_.size() - offset < kWord) return fail(Failure::UnexpectedEndOfInput);
        return a_.data() + offset;
    }

    // The dynamic bytes whose offset is head word `slot`.
    Result<std::span<const std::uint8_t>> dynamic(std::size_t slot) const noexcept {
        auto head = word(slot * kWord);
        if (!head) return fail(head.error());
        std::size_t offset;
        // The offset counts from the start of the arguments, after the selector, and must leave
        // room for the length word it points at. A missing head word was already reported as
        // UnexpectedEndOfInput; one with a bad value is InvalidFormat.
        if (!small(*head, offset) || offset > a_.size() || a_.size() - offset < kWord)
            return fail(Failure::InvalidFormat);
        const std::size_t start = offset + kWord;
        const std::size_t left = a_.size() - start;
        std::size_t len;
        if (!small(a_.data() + offset, len) || len > left) return fail(Failure::InvalidFormat);
        // The padding to a whole word must be there too (len <= left, so
        // adding 31 cannot wrap).
        if ((len + kWord - 1) / kWord * kWord > left) return fail(Failure::InvalidFormat);
        // For Error(string) with "hi", the offset is 32, start is 64 and len is 2, so the
        // arguments must hold 96 bytes; the padding is required but not part of the result.
        return a_.subspan(start, len);
    }

private:
    // A word's value when it fits size_t.
    static bool small(const std::uint8_t* w, std::size_t& out) noexcept {
        // A big-endian 32-byte word fits 64 bits only if its first 24 bytes are zero; a larger one
        // is refused, not truncated.
        for (std::size_t i = 0; i < kWord - 8; ++i)
            if (w[i] != 0) return false;
        std::uint64_t v = 0;
        for (std::size_t i = kWord - 8; i < kWord; ++i) v = v << 8 | w[i];
        if constexpr (sizeof(std::size_t) < sizeof v) {
            if (v > SIZE_MAX) return false;
        }
        out = static_cast<std::size_t>(v);
        return true;
    }

    std::span<const std::uint8_t> a_;
};

// A code beyond 64 bits is stored as UINT64_MAX and skips the name lookup, while the message still
// shows the full value. Code 0x11 gives "arithmetic overflow"; 0x99 has no name and gives "panic
// 0x99".
void setPanic(const std::uint8_t* word, std::uint64_t& code, char (&message)[512]) noexcept {
    const U256 value = U256::fromBigEndian(word);
    const bool wide = value.limb[1] != 0 || value.limb[2] != 0 || value.limb[3] != 0;
    code = wide ? UINT64_MAX : value.limb[0];
    if (const char* name = wide ? nullptr : panicName(code)) {
        setText(message, name);
        return;
    }
    char text[8 + 64 + 1] = "panic 0x";
    const std::size_t n = u256HexDigits(value, text + 8);
    text[8 + n] = '\0';
    setText(message, text);
}

// Error(string) or Panic(uint256) (selector `sel`) from `args` into a kind,
// its message and panic code; false for another selector. Failures: Args'.
Result<bool> readErrorOrPanic(std::uint32_t sel, const Args& args, std::int32_t& kind, char (&message)[512],
                              std::uint64_t& panicCode) noexcept {
    // The outputs are written only after the arguments have been read, so on failure, or for
    // another selector, they keep their values. decodeInner relies on this when it falls back to
    // custom.
    if (sel == kErrorSelector) {
        auto text = args.dynamic(0);
        if (!text) return fail(text.error());
        kind = AA_REVERT_ERROR;
        setText(message, {reinterpret_cast<const char*>(text->data()), text->size()});
        return true;
    }
    if (sel == kPanicSelector) {
        auto w = args.word(0);
        if (!w) return fail(w.error());
        kind = AA_REVERT_PANIC;
        setPanic(*w, panicCode, message);
        return true;
    }
    return false;
}

// The inner data of FailedOpWithRevert: Error or Panic, else custom.
void decodeInner(std::span<const std::uint8_t> inner, aa_revert& out) noexcept {
    // The selector field describes the inner data here; decode leaves it zero for FailedOp and for
    // a top-level Error or Panic.
    copySelector(inner, out.selector);
    if (inner.empty()) {
        out.inner_kind = AA_REVERT_NONE;
        return;
    }
    if (inner.size() >= kSelector) {
        auto read = readErrorOrPanic(selectorOf(inner), Args(inner.subspan(kSelector)), out.inner_kind,
                                     out.inner_message, out.panic_code);
        // A failed read and a selector that is neither Error nor Panic both fall through to
        // custom, so malformed inner data does not make the whole decode fail.
        if (read && *read) return;
    }
    out.inner_kind = AA_REVERT_CUSTOM;
    setHex(out.inner_message, inner);
}

// Any other revert: its selector (up to 4 bytes) and the data as hex.
void setCustom(std::span<const std::uint8_t> data, aa_revert& out) noexcept {
    out.kind = AA_REVERT_CUSTOM;
    copySelector(data, out.selector);
    setHex(out.message, data);
}

// struct_size comes from the caller and has to survive the memset. The zeros also terminate
// entry_point_code in decode and stand in fields that a given kind does not fill.
void clearFields(aa_revert& out) noexcept {
    const std::uint32_t size = out.struct_size;
    std::memset(&out, 0, sizeof out);
    out.struct_size = size;
}

}  // namespace

std::span<const EntryPointReason> entryPointReasons() noexcept { return kReasons; }

const char* panicName(std::uint64_t code) noexcept {
    for (const PanicName& p : kPanics)
        if (p.code == code) return p.name;
    return nullptr;
}

void setText(char (&field)[512], std::string_view text) noexcept { utf8::copyValid(text, field, sizeof field); }

bool knownSelector(std::span<const std::uint8_t> data) noexcept {
    if (data.size() < kSelector) return false;
    const std::uint32_t sel = selectorOf(data);
    return sel == kErrorSelector || sel == kPanicSelector || sel == kFailedOpSelector ||
           sel == kFailedOpWithRevertSelector;
}

std::string_view findEntryPointCode(std::string_view text) noexcept {
    const auto alnum = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
        if (text[i] != 'A' || text[i + 1] != 'A' || !digit(text[i + 2]) || !digit(text[i + 3])) continue;
        // In "AAA21" the match at index 1 follows a letter and is skipped; "(AA21)" gives "AA21".
        if (i > 0 && alnum(text[i - 1])) continue;
        if (i + 4 < text.size() && alnum(text[i + 4])) continue;
        return text.substr(i, 4);
    }
    return {};
}

void setEntryPointCode(aa_revert& out, std::string_view code) noexcept {
    out.kind = AA_REVERT_ENTRY_POINT;
    std::memcpy(out.entry_point_code, code.data(), 4);
    out.entry_point_code[4] = '\0';
    for (const EntryPointReason& r : kReasons) {
        // The first match returns, so "AA13" becomes "AA13 initCode failed or OOG" and its second
        // entry is not reached.
        if (r.code != code) continue;
        // Room for the code, a space and a meaning of up to 64 characters; a longer entry in
        // kReasons would overrun it.
        char text[4 + 1 + 64];
        std::memcpy(text, code.data(), 4);
        text[4] = ' ';
        std::memcpy(text + 5, r.meaning.data(), r.meaning.size());
        setText(out.message, {text, 5 + r.meaning.size()});
        return;
    }
    setText(out.message, code);
}

// The panic code and selector replace those already in out, since the record has one of each for
// both levels. The inner entry_point_code is not carried over.
void setInner(aa_revert& out, const aa_revert& inner) noexcept {
    out.inner_kind = inner.kind;
    std::memcpy(out.inner_message, inner.message, sizeof out.inner_message);
    out.panic_code = inner.panic_code;
    std::memcpy(out.selector, inner.selector, sizeof out.selector);
}

Status decode(std::span<const std::uint8_t> data, aa_revert& out) noexcept {
    clearFields(out);
    if (data.empty()) return {};
    if (data.size() < kSelector) return fail(Failure::UnexpectedEndOfInput);
    const Args args(data.subspan(kSelector));
    const std::uint32_t sel = selectorOf(data);
    auto plain = readErrorOrPanic(sel, args, out.kind, out.message, out.panic_code);
    if (!plain) return fail(plain.error());
    if (*plain) return {};
    if (sel != kFailedOpSelector && sel != kFailedOpWithRevertSelector) {
        setCustom(data, out);
        return {};
    }
    const bool withRevert = sel == kFailedOpWithRevertSelector;
    // The head is two words for FailedOp and three for FailedOpWithRevert. Testing the last word
    // first reports a cut-off head as UnexpectedEndOfInput before any offset is judged.
    if (auto head = args.word(withRevert ? 2 * kWord : kWord); !head) return fail(head.error());
    auto reason = args.dynamic(1);
    if (!reason) return fail(reason.error());
    std::span<const std::uint8_t> inner;
    if (withRevert) {
        auto bytes = args.dynamic(2);
        if (!bytes) return fail(bytes.error());
        inner = *bytes;
    }
    const std::string_view text(reinterpret_cast<const char*>(reason->data()), reason->size());
    out.kind = AA_REVERT_ENTRY_POINT;
    setText(out.message, text);
    // The search runs over the whole reason, not the message, which may have been cut. A match has
    // four characters, and clearFields already left the NUL after them.
    if (const std::string_view code = findEntryPointCode(text); !code.empty())
        std::memcpy(out.entry_point_code, code.data(), code.size());
    if (withRevert) decodeInner(inner, out);
    return {};
}

void decodeLenient(std::span<const std::uint8_t> data, aa_revert& out) noexcept {
    if (decode(data, out)) return;
    clearFields(out);
    setCustom(data, out);
}

Outcome<void> decodeInto(std::span<const std::uint8_t> data, aa_revert& out) noexcept {
    if (out.struct_size < sizeof(aa_revert)) return stop(AA_ERR_INVALID_ARGUMENT, kSize);
    aa_revert decoded;
    // Must be set before decode, because clearFields reads it to keep it; the final copy then
    // carries it back to the caller.
    decoded.struct_size = out.struct_size;
    if (auto st = decode(data, decoded); !st) {
        if (data.size() < kSelector) return stop(AA_ERR_INVALID_ARGUMENT, kShort);
        return std::unexpected(Fault{AA_ERR_INVALID_ARGUMENT, kNotWhole, st.error()});
    }
    // Copies only the size of aa_revert known here: when the host's struct_size is larger, the
    // bytes beyond it are not written.
    std::memcpy(&out, &decoded, sizeof decoded);
    return {};
}

}  // namespace vantor::revert
