// Revert reasons: ABI revert data decoded against independent vectors, the
// repair and cut of texts, the reason recorded from a bundler's error reply,
// and the argument checks.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "crypto/keccak.hpp"
#include "primitives/revert.hpp"
#include "support/fault_sweep.hpp"
#include "support/handles.hpp"
#include "support/scripted_transport.hpp"
#include "support/vectors.hpp"

using test::fromHex;
using test::toHex;

namespace {

// Tests how revert data and bundler error replies become an aa_revert. The first group passes
// encoded bytes directly to aa_decode_revert; the LastRevert fixture instead makes an eth_getCode
// request fail with a chosen error and reads the recorded reason through aa_get_last_revert.
// Records start out from blank(), which fills them with 0xa5 and sets struct_size, so a refused
// call can be shown to have written nothing and a successful one to have cleared the fields it has
// no value for. The hex helpers word() and errorData() supply the encoded data for both groups.
aa_revert blank() {
    aa_revert r;
    std::memset(&r, 0xa5, sizeof r);
    r.struct_size = sizeof r;
    return r;
}

// Compares bytes rather than texts, so a write behind the end of a string also counts as a change.
bool same(const aa_revert& a, const aa_revert& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string selectorHex(const aa_revert& r) { return "0x" + toHex(r.selector, 4); }

// The key must be present, since the result of find is used without a check.
std::int64_t integer(const vantor::json::Value& v, std::string_view key) { return v.find(key)->integer; }

// One ABI word in hex: the value sits big-endian in the last 8 of 32 bytes and the rest are zero.
// There is no 0x in front, so words can be joined; word(0x40) is 62 zeros followed by 40.
std::string word(std::uint64_t v) {
    std::uint8_t w[32] = {};
    for (int i = 31; i >= 24; --i, v >>= 8) w[i] = static_cast<std::uint8_t>(v);
    return toHex(w, 32);
}

// Error(string) over raw bytes (the vectors hold valid text only).
std::string errorData(const std::string& text) {
    std::string padded = toHex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // Fills the text up to a multiple of 32 bytes, at two hex digits a byte. The 12 bytes of "call
    // says no" need 20 more, so 40 zeros; the outer remainder keeps a text of exactly 32 bytes
    // from gaining an empty word.
    padded.append((32 - text.size() % 32) % 32 * 2, '0');
    // The first word is the offset of the string from the start of the arguments, 32 bytes, and
    // the second its length before padding.
    return "0x08c379a0" + word(32) + word(text.size()) + padded;
}

}  // namespace

TEST(Revert, SelectorsAreTheSignaturesHashes) {
    const struct {
        const char* signature;
        std::uint32_t selector;
    } cases[] = {{"Error(string)", vantor::revert::kErrorSelector},
                 {"Panic(uint256)", vantor::revert::kPanicSelector},
                 {"FailedOp(uint256,string)", vantor::revert::kFailedOpSelector},
                 {"FailedOpWithRevert(uint256,string,bytes)", vantor::revert::kFailedOpWithRevertSelector}};
    for (const auto& c : cases) {
        const auto h = vantor::crypto::hash(c.signature, std::strlen(c.signature));
        // A selector is the first four bytes of the signature's Keccak-256 hash, read big-endian;
        // the one for Error(string) is the 0x08c379a0 that errorData writes.
        EXPECT_EQ(static_cast<std::uint32_t>(h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3]), c.selector) << c.signature;
    }
}

TEST(Revert, DecodesTheVectors) {
    for (const auto& v : test::vectors("reverts").items()) {
        const std::string name(test::field(v, "name"));
        const std::vector<std::uint8_t> data = fromHex(test::field(v, "data"));
        aa_revert r = blank();
        // Kept so that a refused vector can be shown to leave the record as it was.
        const aa_revert before = r;
        const aa_status st = aa_decode_revert(data.data(), data.size(), &r);
        // A vector with this member must be refused, and the member holds the reason expected at
        // the end of the error text. The others must decode.
        if (const auto* refusal = v.find("refusal")) {
            EXPECT_EQ(st, AA_ERR_INVALID_ARGUMENT) << name;
            const std::string message = aa_get_last_error();
            // With fewer than four bytes there is no selector whose arguments could be wrong, so
            // this case has a message of its own.
            if (data.size() < 4) {
                EXPECT_EQ(message, "revert data is shorter than a 4-byte selector") << name;
            } else {
                EXPECT_EQ(message, "revert data is not a whole ABI encoding of its selector's arguments: " +
                                       std::string(refusal->str()))
                    << name;
            }
            EXPECT_TRUE(same(r, before)) << name;
            continue;
        }
        ASSERT_EQ(st, AA_OK) << name << ": " << aa_get_last_error();
        EXPECT_EQ(r.struct_size, sizeof r);
        EXPECT_EQ(r.kind, integer(v, "kind")) << name;
        EXPECT_STREQ(r.entry_point_code, std::string(test::field(v, "entryPointCode")).c_str()) << name;
        EXPECT_EQ(std::string(r.message), test::field(v, "message")) << name;
        // The vectors hold the panic code as text, so the number is compared in decimal.
        EXPECT_EQ(std::to_string(r.panic_code), test::field(v, "panicCode")) << name;
        EXPECT_EQ(selectorHex(r), test::field(v, "selector")) << name;
        EXPECT_EQ(r.inner_kind, integer(v, "innerKind")) << name;
        EXPECT_EQ(std::string(r.inner_message), test::field(v, "innerMessage")) << name;
    }
}

TEST(Revert, TextsAreRepairedAndCutAtACharacter) {
    // U+FFFD takes three bytes in UTF-8, which decides the last two cases: 508 + 3 = 511 bytes fit
    // in the message, 509 + 3 = 512 do not.
    const std::string fffd = "\xEF\xBF\xBD";
    // One U+FFFD stands for the longest start of a valid sequence, otherwise for a single byte. E2
    // 82 could have gone on, so the two become one; A0 can never follow ED, so each of those three
    // bytes is replaced separately. In the first case the literal is split because the hex escape
    // would otherwise take the b as another digit.
    const struct {
        std::string text, want;
    } cases[] = {
        {"a\xff" "b", "a" + fffd + "b"},
        {"\xC3(", fffd + "("},                                  // a lead byte without its continuation
        {"\xE2\x82(", fffd + "("},                              // a cut three-byte sequence is one U+FFFD
        {"\xED\xA0\x80", fffd + fffd + fffd},                   // a surrogate
        {"\xC0\xAF", fffd + fffd},                              // an overlong form
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},        // past U+10FFFF
        {"ok \xF0\x9F\x9A\x80", "ok \xF0\x9F\x9A\x80"},
        {std::string(509, 'x') + "\xff", std::string(509, 'x')},  // U+FFFD does not fit: cut before it
        {std::string(508, 'x') + "\xff", std::string(508, 'x') + fffd},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> data = fromHex(errorData(c.text));
        aa_revert r = blank();
        ASSERT_EQ(aa_decode_revert(data.data(), data.size(), &r), AA_OK);
        EXPECT_EQ(r.kind, AA_REVERT_ERROR);
        EXPECT_EQ(std::string(r.message), c.want) << toHex(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
    }
}

TEST(Revert, ChecksArgumentsInOrder) {
    aa_revert small = blank();
    // One byte short is enough to be refused.
    small.struct_size = sizeof small - 1;
    const std::uint8_t data[] = {0xde, 0xad, 0xbe, 0xef};
    // Planted so that the null checks can be seen to leave the last error alone.
    vantor::capi::setLastError({"earlier"});
    EXPECT_EQ(aa_decode_revert(nullptr, 4, nullptr), AA_ERR_NULL_ARGUMENT);
    // The record is too small as well, but the null data is reported first.
    EXPECT_EQ(aa_decode_revert(nullptr, 4, &small), AA_ERR_NULL_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "earlier");
    EXPECT_EQ(aa_decode_revert(data, sizeof data, &small), AA_ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "aa_revert.struct_size is smaller than this release's record");
    // Null data is allowed when the length is zero, so what is refused here is the record's size.
    EXPECT_EQ(aa_decode_revert(nullptr, 0, &small), AA_ERR_INVALID_ARGUMENT);

    aa_revert r = blank();
    // Empty revert data is valid and means a revert without a reason.
    ASSERT_EQ(aa_decode_revert(nullptr, 0, &r), AA_OK);
    aa_revert none{};
    none.struct_size = sizeof none;
    EXPECT_TRUE(same(r, none));  // cleared, struct_size kept
}

TEST(Revert, DecodingAllocatesNothing) {
    const std::vector<std::uint8_t> data = fromHex(errorData("account says no"));
    aa_revert r = blank();
    // Data and record are prepared outside the lambda, so only the decoder's own allocations could
    // count. An empty result means the sweep found none to fail.
    EXPECT_TRUE(test::sweepAllocationFailures([&] { return aa_decode_revert(data.data(), data.size(), &r); }).empty());
}

namespace {

constexpr const char* kUrl = "http://127.0.0.1:1/rpc";
const std::string kCallSaysNo = errorData("call says no");
// Panic(0x11).
const std::string kOverflow = "0x4e487b71" + word(0x11);
// InsufficientBalance(1, 2): a custom error with arguments.
const std::string kCustom = "0xcf479181" + word(1) + word(2);
// FailedOp(0, "AA24 signature error").
const std::string kFailedOp = "0x220266b6" + word(0) + word(0x40) + word(20) + toHex(reinterpret_cast<const std::uint8_t*>("AA24 signature error"), 20) + std::string(24, '0');

struct Want {
    // The defaults let rows without an inner reason or panic code leave them out. The panic code
    // comes last, so a row that needs one has to spell out the empty inner reason as well.
    Want(int k, std::string c, std::string m, int ik = AA_REVERT_NONE, std::string im = "", std::uint64_t pc = 0)
        : kind(k), code(std::move(c)), message(std::move(m)), innerKind(ik), innerMessage(std::move(im)), panicCode(pc) {}
    int kind;
    std::string code, message;
    int innerKind;
    std::string innerMessage;
    std::uint64_t panicCode;
};

// Each test gets its own context, account and transport. The account is built from the context and
// the signer, and the signer from the key, so these members must stay in this order.
class LastRevert : public testing::Test {
protected:
    void SetUp() override { t.install(ctx.get()); }

    // One eth_getCode answered with `error` as the reply's "error" member.
    void failWith(const std::string& error) {
        // The error goes into the reply as it stands, so it has to be a complete JSON value: an
        // object or, as one case below has it, a bare string.
        t.script({{.method = "eth_getCode", .reply = R"({"jsonrpc":"2.0","id":1,"error":)" + error + "}"}});
        std::int32_t deployed = 0;
        EXPECT_EQ(test::quietly([&] { return aa_account_is_deployed(account.get(), &deployed); }), AA_ERR_RPC);
    }

    test::Context ctx = test::makeContext(1, kUrl);
    std::array<std::uint8_t, 32> key = test::key32(9);
    test::Signer signer = test::makeLocalSigner(key.data());
    test::Account account = test::makeAccount(ctx.get(), signer.get());
    test::ScriptedTransport t;
};

// The text is not escaped, so it must not contain a double quote or a backslash.
std::string message(const std::string& text) { return R"({"code":-32500,"message":")" + text + R"("})"; }

}  // namespace

TEST_F(LastRevert, ReadsTheBundlersReplies) {
    const std::string sim = "UserOperation reverted during simulation with reason: ";
    // A text is split at the EntryPoint's code: the known wording for that code becomes the
    // message, and what follows it the inner reason. "AA13 initCode failed or OOG factory says no"
    // gives "AA13 initCode failed or OOG" and "factory says no". For a code without known wording,
    // such as AA77, the message is the code alone. Some inner texts are recognised as panics and
    // reported in the decoder's own words, so "arithmetic overflow/underflow" becomes "arithmetic
    // overflow".
    const struct {
        std::string error;
        Want want;
    } cases[] = {
        {message(sim + "AA23 reverted account says no"),
         {AA_REVERT_ENTRY_POINT, "AA23", "AA23 reverted", AA_REVERT_ERROR, "account says no"}},
        {message(sim + "AA33 reverted arithmetic overflow/underflow"),
         {AA_REVERT_ENTRY_POINT, "AA33", "AA33 reverted", AA_REVERT_PANIC, "arithmetic overflow"}},
        {message(sim + "AA23 reverted .pop() on an empty array."),
         {AA_REVERT_ENTRY_POINT, "AA23", "AA23 reverted", AA_REVERT_PANIC, "pop on empty array"}},
        {message(sim + "AA13 initCode failed or OOG factory says no"),
         {AA_REVERT_ENTRY_POINT, "AA13", "AA13 initCode failed or OOG", AA_REVERT_ERROR, "factory says no"}},
        {message(sim + "AA21 didn't pay prefund"), {AA_REVERT_ENTRY_POINT, "AA21", "AA21 didn't pay prefund"}},
        {message("UserOperation failed validation with reason: AA25 invalid account nonce"),
         {AA_REVERT_ENTRY_POINT, "AA25", "AA25 invalid account nonce"}},
        {message("AA77 from a newer EntryPoint"), {AA_REVERT_ENTRY_POINT, "AA77", "AA77"}},
        // The bundler's raw hex of an inner revert it could not read.
        {message(sim + "AA23 reverted " + kCustom),
         {AA_REVERT_ENTRY_POINT, "AA23", "AA23 reverted", AA_REVERT_CUSTOM, kCustom}},
        // A call reverting during estimation: its own revert, no code.
        {message(sim + kCallSaysNo), {AA_REVERT_ERROR, "", "call says no"}},
        // Revert data in "data", as a string or a member of an object.
        {R"({"code":3,"message":"execution reverted","data":")" + kOverflow + R"("})",
         {AA_REVERT_PANIC, "", "arithmetic overflow", AA_REVERT_NONE, "", 0x11}},
        {R"({"code":3,"message":"execution reverted","data":{"sender":"0x1111111111111111111111111111111111111111","revertData":")" +
             kCallSaysNo + R"("}})",
         {AA_REVERT_ERROR, "", "call says no"}},
        {R"({"code":-32500,"message":"validation failed","data":")" + kFailedOp + R"("})",
         {AA_REVERT_ENTRY_POINT, "AA24", "AA24 signature error"}},
        // Data that does not decode is custom; with a code it is the inner reason.
        {R"({"code":-32500,"message":"AA33 reverted","data":"0x08c379a0"})",
         {AA_REVERT_ENTRY_POINT, "AA33", "AA33 reverted", AA_REVERT_CUSTOM, "0x08c379a0"}},
    };
    for (const auto& c : cases) {
        failWith(c.error);
        aa_revert r = blank();
        // The result is a yes or no, 1 when a reason was recorded, and not an aa_status.
        ASSERT_EQ(aa_get_last_revert(&r), 1) << c.error;
        EXPECT_EQ(r.struct_size, sizeof r);
        EXPECT_EQ(r.kind, c.want.kind) << c.error;
        EXPECT_EQ(std::string(r.entry_point_code), c.want.code) << c.error;
        EXPECT_EQ(std::string(r.message), c.want.message) << c.error;
        EXPECT_EQ(r.inner_kind, c.want.innerKind) << c.error;
        EXPECT_EQ(std::string(r.inner_message), c.want.innerMessage) << c.error;
        // A panic recognised from its wording keeps the code 0, also when it is an inner reason;
        // only the row with real panic data expects 0x11. The record started as 0xa5 bytes, so the
        // zero must have been written.
        EXPECT_EQ(r.panic_code, c.want.panicCode) << c.error;
    }
}

TEST_F(LastRevert, ProseIsNotRevertData) {
    const std::string address = "0x1111111111111111111111111111111111111111";
    std::string abab;
    // Twenty times two digits makes 40, the length of an address, which must not be taken for
    // revert data.
    for (int i = 0; i < 20; ++i) abab += "ab";
    const std::string hash = "0x" + std::string(64, 'a');
    // These replies hold hex or codes that resemble a revert. A code has to stand by itself: AAA21
    // and AA210 both contain AA21 but have another letter or digit attached. The last entry is a
    // bare string in place of an error object, so not even its genuine code is read.
    for (const std::string& error : {
             message("sender " + address + " has no code"),
             message("user operation " + hash + " not found"),
             message("nonce 0x12345678901234 too low, AAA21 and AA210 are not codes"),
             std::string(R"({"code":-32000,"message":"boom","data":{"hash":"not hex"}})"),
             // ERC-7769's members name addresses and times, never a revert.
             R"({"code":-32504,"message":"paymaster is throttled or banned","data":{"paymaster":"0x)" + abab +
                 R"("}})",
             std::string(R"({"code":-32503,"message":"expires shortly","data":{"validUntil":"0x64a1b2c3",)"
                         R"("validAfter":"0x00000000"}})"),
             R"({"code":-32505,"message":"stake too low","data":{"aggregator":"0x)" + std::string(40, 'c') +
                 R"(","minimumStake":"0x0de0b6b3a7640000","minimumUnstakeDelay":"0x15180"}})",
             // A fee quantity in the message is no revert.
             message("maxPriorityFeePerGas must be at least 0x3b9aca00"),
             std::string(R"("AA21 didn't pay prefund")"),
         }) {
        failWith(error);
        aa_revert r = blank();
        const aa_revert before = r;
        EXPECT_EQ(aa_get_last_revert(&r), 0) << error;
        // With no reason to report, the caller's record stays untouched and is not cleared.
        EXPECT_TRUE(same(r, before)) << error;
    }
}

TEST_F(LastRevert, ClearedWhenTheNextOperationStarts) {
    failWith(message("AA21 didn't pay prefund"));
    aa_revert r = blank();
    // Makes sure that a reason was recorded; otherwise the 0 at the end would prove nothing.
    ASSERT_EQ(aa_get_last_revert(&r), 1);
    // A successful reply with empty code, so the second call has no failure of its own that could
    // replace the earlier reason.
    t.script({{.method = "eth_getCode", .reply = test::resultReply(R"("0x")")}});
    std::int32_t deployed = 7;
    ASSERT_EQ(aa_account_is_deployed(account.get(), &deployed), AA_OK);
    // Without the clearing, a caller who asks after a success would be given the reason of an
    // older failure.
    EXPECT_EQ(aa_get_last_revert(&r), 0);
}

TEST_F(LastRevert, RefusesANullOrSmallRecord) {
    // There has to be a reason on record, or the calls below would return 0 whatever their
    // argument.
    failWith(message("AA21 didn't pay prefund"));
    EXPECT_EQ(aa_get_last_revert(nullptr), 0);
    aa_revert small = blank();
    // One byte too small: the answer is 0, as if there were no reason, and nothing is written to
    // the record.
    small.struct_size = sizeof small - 1;
    const aa_revert before = small;
    EXPECT_EQ(aa_get_last_revert(&small), 0);
    EXPECT_TRUE(same(small, before));
}
