/*
 * Turns a user operation's receipt from JSON text into the fixed-layout aa_receipt record.
 * readReceipt checks the host's record, parses the text into an arena and has readObject fill a
 * local record member by member; that record is copied out only once everything has been read. The
 * first member that is missing or malformed ends the read with a message naming it. Hash and
 * address members must have their exact length, whereas quantities may be shorter and are widened
 * to 256 bits.
 */
#include "core/receipt_reader.hpp"

#include <cstring>
#include <optional>
#include <string_view>

#include "json/value.hpp"
#include "primitives/quantity.hpp"
#include "primitives/revert.hpp"
#include "utils/arena.hpp"
#include "utils/hex.hpp"

namespace vantor::core {

namespace {

constexpr const char* kSize = "aa_receipt.struct_size is smaller than this release's record";
constexpr const char* kNull = "receipt JSON is null";
// Ends in a colon and a space because readReceipt returns it along with the parser's own failure.
constexpr const char* kUnreadable = "receipt JSON is unreadable: ";
constexpr const char* kNotObject = "receipt JSON is not an object";
constexpr const char* kNoMemory = "out of memory reading the receipt";
constexpr const char* kUserOpHash = "receipt member \"userOpHash\" is missing or malformed";
constexpr const char* kSender = "receipt member \"sender\" is missing or malformed";
constexpr const char* kNonce = "receipt member \"nonce\" is missing or malformed";
constexpr const char* kActualGasCost = "receipt member \"actualGasCost\" is missing or malformed";
constexpr const char* kActualGasUsed = "receipt member \"actualGasUsed\" is missing or malformed";
constexpr const char* kSuccess = "receipt member \"success\" is missing or malformed";
constexpr const char* kReceipt = "receipt member \"receipt\" is missing or malformed";
constexpr const char* kTransactionHash = "receipt member \"receipt.transactionHash\" is missing or malformed";
constexpr const char* kBlockNumber = "receipt member \"receipt.blockNumber\" is missing or malformed";
// This member and "reason" may be absent or null, so their messages speak only of a malformed
// value.
constexpr const char* kPaymaster = "receipt member \"paymaster\" is malformed";
constexpr const char* kReason = "receipt member \"reason\" is malformed";

// Four bits per digit: 64 digits fill a U256 and 16 fill 64 bits, which is why the block number
// can be taken from limb 0 alone.
constexpr std::size_t kDigits256 = 64;
constexpr std::size_t kDigits64 = 16;

// "0x" and exactly 2n hex digits, decoded into `out` (n bytes).
bool fixedHex(const json::Value* v, std::uint8_t* out, std::size_t n) noexcept {
    if (v == nullptr || !v->isString()) return false;
    const std::string_view text = v->str();
    // The exact length is checked before decoding because decodeInto is not told how large `out`
    // is. For an address n is 20, so the text must have 2 + 40 = 42 characters.
    if (text.size() != 2 + 2 * n || !hex::hasPrefix(text)) return false;
    return hex::decodeInto(text, out);
}

}  // namespace

std::optional<U256> readQuantity(const json::Value* v, std::size_t maxDigits) noexcept {
    if (v == nullptr) return std::nullopt;
    if (v->kind == json::Kind::Integer) {
        // A negative integer must be refused before the cast, which would turn -1 into 2^64 - 1.
        if (v->integer < 0) return std::nullopt;
        return U256::fromU64(static_cast<std::uint64_t>(v->integer));
    }
    // Fewer than three characters means there is no digit after the prefix, so a bare "0x" is
    // refused and not read as zero.
    if (!v->isString() || v->str().size() < 3 || !hex::hasPrefix(v->str())) return std::nullopt;
    auto q = parseQuantity(v->str(), maxDigits);
    if (!q) return std::nullopt;
    return *q;
}

namespace {

// An explicit JSON null counts the same as a member that is not there; used for the optional
// members.
bool absent(const json::Value* v) noexcept { return v == nullptr || v->isNull(); }

// Fills `r` as it goes, so after a failure `r` is partly written; the caller must pass a scratch
// record and drop it then. Expects `r` zeroed, since an absent optional member is not written.
Outcome<void> readObject(Allocator a, const json::Value& obj, aa_receipt& r) noexcept {
    if (!fixedHex(obj.find("userOpHash"), r.user_op_hash, 32)) return stop(AA_ERR_JSON_PARSE, kUserOpHash);
    if (!fixedHex(obj.find("sender"), r.sender, 20)) return stop(AA_ERR_JSON_PARSE, kSender);
    const auto nonce = readQuantity(obj.find("nonce"), kDigits256);
    if (!nonce) return stop(AA_ERR_JSON_PARSE, kNonce);
    nonce->toBigEndian(r.nonce);
    const auto cost = readQuantity(obj.find("actualGasCost"), kDigits256);
    if (!cost) return stop(AA_ERR_JSON_PARSE, kActualGasCost);
    cost->toBigEndian(r.actual_gas_cost);
    const auto used = readQuantity(obj.find("actualGasUsed"), kDigits256);
    if (!used) return stop(AA_ERR_JSON_PARSE, kActualGasUsed);
    used->toBigEndian(r.actual_gas_used);
    const json::Value* success = obj.find("success");
    // Only a JSON boolean will do; the number 1 or the string "true" fails.
    if (success == nullptr || success->kind != json::Kind::Bool) return stop(AA_ERR_JSON_PARSE, kSuccess);
    r.success = success->boolean ? 1 : 0;
    const json::Value* receipt = obj.find("receipt");
    if (receipt == nullptr || !receipt->isObject()) return stop(AA_ERR_JSON_PARSE, kReceipt);
    if (!fixedHex(receipt->find("transactionHash"), r.transaction_hash, 32))
        return stop(AA_ERR_JSON_PARSE, kTransactionHash);
    const auto block = readQuantity(receipt->find("blockNumber"), kDigits64);
    if (!block) return stop(AA_ERR_JSON_PARSE, kBlockNumber);
    r.block_number = block->limb[0];

    // Without a paymaster the field keeps the zeros it started with.
    if (const json::Value* paymaster = obj.find("paymaster"); !absent(paymaster)) {
        if (!fixedHex(paymaster, r.paymaster, 20)) return stop(AA_ERR_JSON_PARSE, kPaymaster);
    }
    // Set whether or not there is a reason, and before decodeLenient is handed the record.
    r.revert.struct_size = sizeof r.revert;
    if (const json::Value* reason = obj.find("reason"); !absent(reason)) {
        if (!reason->isString()) return stop(AA_ERR_JSON_PARSE, kReason);
        const std::string_view text = reason->str();
        // The prefix has two characters, so whole bytes give an even total: "0x08c3" has 6 and
        // passes, "0x08c" has 5 and fails.
        if (text.size() % 2 != 0 || !hex::hasPrefix(text)) return stop(AA_ERR_JSON_PARSE, kReason);
        auto bytes = hex::hexToBytes(a, text);
        if (!bytes) {
            // Running out of memory says nothing about the receipt, so it gets its own code
            // instead of being blamed on the member.
            if (bytes.error() == Failure::OutOfMemory) return stop(AA_ERR_OUT_OF_MEMORY, kNoMemory);
            return stop(AA_ERR_JSON_PARSE, kReason);
        }
        revert::decodeLenient(*bytes, r.revert);
    }
    return {};
}

}  // namespace

Outcome<void> readReceipt(const std::uint8_t* json, std::size_t jsonLen, aa_receipt& out) noexcept {
    // The host sets struct_size beforehand. A smaller record is refused before anything else, as
    // the final copy writes sizeof(aa_receipt) bytes.
    if (out.struct_size < sizeof(aa_receipt)) return stop(AA_ERR_INVALID_ARGUMENT, kSize);
    if (json == nullptr) return stop(AA_ERR_JSON_PARSE, kNull);
    // Holds the parsed tree and the decoded reason bytes, and releases them together on whichever
    // return is taken.
    Arena arena(cHeap());
    const Allocator a = arena.allocator();
    auto parsed = json::parse(a, {reinterpret_cast<const char*>(json), jsonLen});
    if (!parsed) {
        if (parsed.error() == Failure::OutOfMemory) return stop(AA_ERR_OUT_OF_MEMORY, kNoMemory);
        return std::unexpected(Fault{AA_ERR_JSON_PARSE, kUnreadable, parsed.error()});
    }
    if (!parsed->isObject()) return stop(AA_ERR_JSON_PARSE, kNotObject);
    // Work goes into a local, zeroed record so that a failure halfway leaves the host's record as
    // it was.
    aa_receipt r{};
    // The final copy overwrites struct_size too, so the host's value is carried over here first.
    r.struct_size = out.struct_size;
    if (auto read = readObject(a, *parsed, r); !read) return read;
    std::memcpy(&out, &r, sizeof r);
    return {};
}

}  // namespace vantor::core
