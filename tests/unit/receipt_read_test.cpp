// aa_receipt_read: a receipt as the devnet's bundler returns it read into
// typed values, the optional members, each required member refused by name,
// the argument checks and allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/fault_sweep.hpp"
#include "support/handles.hpp"

using test::toHex;

namespace {

// Lowercase, because the tests compare these texts directly with toHex output. The two hashes
// differ, so reading one for the other shows.
constexpr const char* kHash = "0x5a0c7e1bd3b8e6d4a5e1f4e9c2b7a8d6f3e2c1b0a9f8e7d6c5b4a3f2e1d0c9b8";
constexpr const char* kSender = "0x3c44cdddb6a900fa2b585dd299e03d12fa4293bc";
constexpr const char* kPaymaster = "0x70997970c51812dc3a010c7d01b50e0d17dc79c8";
constexpr const char* kTxHash = "0x9e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f7";

// Error("call says no"), as a UserOperationRevertReason carries it.
constexpr const char* kReason =
    "0x08c379a00000000000000000000000000000000000000000000000000000000000000020"
    "000000000000000000000000000000000000000000000000000000000000000c63616c6c2073617973206e6f0000000000000000000000000000000000000000";

// A receipt in the bundler's shape, with `extra` members after "success".
std::string receipt(const std::string& extra = "", const std::string& success = "true") {
    // Both arguments go in as raw JSON: extra must bring its own leading comma, and a success of
    // "false" becomes a boolean, not a string.
    return std::string(R"({"userOpHash":")") + kHash +
           R"(","entryPoint":"0x0000000071727de22e5e9d8baf0edac6f37da032","sender":")" + kSender +
           R"(","nonce":"0x18ac00000000000000000002","actualGasCost":"0x2d7f4c1a3b2e0","actualGasUsed":"0x2a4f1","success":)" +
           success + extra +
           R"(,"logs":[],"receipt":{"transactionHash":")" + kTxHash +
           R"(","transactionIndex":"0x0","blockHash":"0x1d2c3b4a5f6e7d8c9b0a1f2e3d4c5b6a79887766554433221100ffeeddccbbaa","blockNumber":"0x1c4","from":"0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266","to":"0x0000000071727de22e5e9d8baf0edac6f37da032","cumulativeGasUsed":"0x2f1a0","gasUsed":"0x2f1a0","contractAddress":null,"logs":[],"logsBloom":"0x)" +
           std::string(512, '0') + R"(","status":"0x1","effectiveGasPrice":"0x3b9aca07"}})";
}

aa_receipt blank() {
    aa_receipt r;
    // The nonzero pattern keeps a field the reader leaves unwritten from passing for zero.
    // struct_size is set afterwards, as the reader checks it.
    std::memset(&r, 0xa5, sizeof r);
    r.struct_size = sizeof r;
    return r;
}

aa_status read(const std::string& json, aa_receipt& out) {
    return aa_receipt_read(reinterpret_cast<const std::uint8_t*>(json.data()), json.size(), &out);
}

bool same(const aa_receipt& a, const aa_receipt& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Gives a 32-byte big-endian number as 64 digits: "2a4f1" gets 59 zeros in front. The text must
// not exceed 64 digits, or the unsigned subtraction wraps.
std::string padded(const char* hexDigits) {
    std::string digits(hexDigits);
    return std::string(64 - digits.size(), '0') + digits;
}

}  // namespace

TEST(ReceiptRead, ReadsASuccessfulReceiptWithAPaymaster) {
    aa_receipt r = blank();
    ASSERT_EQ(read(receipt(std::string(R"(,"paymaster":")") + kPaymaster + "\""), r), AA_OK) << aa_get_last_error();
    EXPECT_EQ(r.struct_size, sizeof r);
    EXPECT_EQ(r.success, 1);
    EXPECT_EQ("0x" + toHex(r.user_op_hash, 32), kHash);
    EXPECT_EQ("0x" + toHex(r.sender, 20), kSender);
    EXPECT_EQ(toHex(r.nonce, 32), padded("18ac00000000000000000002"));
    EXPECT_EQ("0x" + toHex(r.paymaster, 20), kPaymaster);
    EXPECT_EQ(toHex(r.actual_gas_cost, 32), padded("2d7f4c1a3b2e0"));
    EXPECT_EQ(toHex(r.actual_gas_used, 32), padded("2a4f1"));
    EXPECT_EQ("0x" + toHex(r.transaction_hash, 32), kTxHash);
    EXPECT_EQ(r.block_number, 0x1c4u);
    // blank() sets only the outer struct_size; the one inside revert is filled in by the reader.
    EXPECT_EQ(r.revert.struct_size, sizeof r.revert);
    EXPECT_EQ(r.revert.kind, AA_REVERT_NONE);
}

// The receipt of a failed operation is still read with AA_OK; success and the revert record tell
// of the failure. A reason that decodes as Error(string) gives its text, other data gives its own
// hex as the message, and an empty, null or absent reason gives AA_REVERT_NONE with an empty
// message.
TEST(ReceiptRead, AFailedOperationCarriesItsReason) {
    const struct {
        std::string extra;
        int kind;
        std::string message;
    } cases[] = {
        {std::string(R"(,"reason":")") + kReason + "\"", AA_REVERT_ERROR, "call says no"},
        {R"(,"reason":"0xdeadbeef")", AA_REVERT_CUSTOM, "0xdeadbeef"},
        {R"(,"reason":"0x08c379a0")", AA_REVERT_CUSTOM, "0x08c379a0"},  // does not decode: custom
        {R"(,"reason":"0x")", AA_REVERT_NONE, ""},
        {R"(,"reason":null)", AA_REVERT_NONE, ""},
        {"", AA_REVERT_NONE, ""},
    };
    for (const auto& c : cases) {
        aa_receipt r = blank();
        ASSERT_EQ(read(receipt(c.extra, "false"), r), AA_OK) << c.extra << ": " << aa_get_last_error();
        EXPECT_EQ(r.success, 0);
        EXPECT_EQ(r.revert.kind, c.kind) << c.extra;
        EXPECT_EQ(std::string(r.revert.message), c.message) << c.extra;
    }
}

TEST(ReceiptRead, APaymasterAbsentOrNullIsZero) {
    // Left unwritten, the address would still hold the a5 bytes from blank(), so the zeros show
    // that the reader clears it in both cases.
    for (const std::string extra : {"", R"(,"paymaster":null)"}) {
        aa_receipt r = blank();
        ASSERT_EQ(read(receipt(extra), r), AA_OK) << extra;
        EXPECT_EQ(toHex(r.paymaster, 20), std::string(40, '0')) << extra;
    }
}

// For a required member, a renamed key and a bad value give the same message. The rules are
// stricter than those of Address::fromHex and parseQuantity: a sender of 39 digits and a nonce
// without 0x are refused. The block number tried is 2^64, one past what 64 bits hold, and the gas
// cost has 65 digits where 64 fill 256 bits.
TEST(ReceiptRead, NamesTheMemberThatIsMissingOrMalformed) {
    const std::string good = receipt();
    // Changes the first match only, so from must be specific enough, quotes included, to hit the
    // member meant. A text that is not found is reported, and replace then throws on the npos
    // position.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        const std::size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    // Members of the inner receipt are named by path, as in receipt.blockNumber. An absent
    // paymaster or reason is allowed, so their rows spell out a message without the word
    // "missing".
    const auto message = [](const char* member) {
        return std::string("receipt member \"") + member + "\" is missing or malformed";
    };
    const struct {
        std::string json, message;
    } cases[] = {
        {replaced("\"userOpHash\"", "\"userOpHashX\""), message("userOpHash")},
        {replaced(kHash, "0x5a0c"), message("userOpHash")},
        {replaced(kSender, "0x3c44cdddb6a900fa2b585dd299e03d12fa4293b"), message("sender")},
        {replaced("\"sender\"", "\"senderX\""), message("sender")},
        {replaced("\"0x18ac00000000000000000002\"", "\"18ac\""), message("nonce")},
        {replaced("\"nonce\"", "\"nonceX\""), message("nonce")},
        {replaced("\"0x2d7f4c1a3b2e0\"", "\"0x" + std::string(65, '1') + "\""), message("actualGasCost")},
        {replaced("\"actualGasCost\"", "\"actualGasCostX\""), message("actualGasCost")},
        {replaced("\"0x2a4f1\"", "\"0x2a4g1\""), message("actualGasUsed")},
        {replaced("\"actualGasUsed\"", "\"actualGasUsedX\""), message("actualGasUsed")},
        {replaced("\"success\":true", "\"success\":\"true\""), message("success")},
        {replaced("\"success\"", "\"successX\""), message("success")},
        {replaced("\"receipt\":{", "\"receipt\":[],\"receiptX\":{"), message("receipt")},
        {replaced("\"receipt\":{", "\"receiptX\":{"), message("receipt")},
        {replaced(kTxHash, "0x9e"), message("receipt.transactionHash")},
        {replaced("\"transactionHash\"", "\"transactionHashX\""), message("receipt.transactionHash")},
        {replaced("\"0x1c4\"", "\"0x10000000000000000\""), message("receipt.blockNumber")},
        {replaced("\"blockNumber\"", "\"blockNumberX\""), message("receipt.blockNumber")},
        {receipt(R"(,"paymaster":"0x70")"), "receipt member \"paymaster\" is malformed"},
        {receipt(R"(,"reason":"call says no")"), "receipt member \"reason\" is malformed"},
        {receipt(R"(,"reason":"0x123")"), "receipt member \"reason\" is malformed"},
        {"[1]", "receipt JSON is not an object"},
        {"{", "receipt JSON is unreadable: UnexpectedEndOfInput"},
    };
    for (const auto& c : cases) {
        aa_receipt r = blank();
        // Taken before the call, since a refusal must leave the caller's record byte for byte as
        // it was, even when the bad member follows good ones.
        const aa_receipt before = r;
        EXPECT_EQ(read(c.json, r), AA_ERR_JSON_PARSE) << c.message;
        EXPECT_EQ(aa_get_last_error(), c.message);
        EXPECT_TRUE(same(r, before)) << c.message;
    }
}

// The first two calls have more than one bad argument, so the status shows which check comes
// first: the record pointer, then its struct_size, then the JSON pointer.
TEST(ReceiptRead, ChecksArgumentsInOrder) {
    const std::string json = receipt();
    const auto* text = reinterpret_cast<const std::uint8_t*>(json.data());
    aa_receipt small = blank();
    small.struct_size = sizeof small - 1;
    // A marker that shows the null record is refused without touching the last error message.
    vantor::capi::setLastError({"earlier"});
    EXPECT_EQ(aa_receipt_read(nullptr, 0, nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "earlier");
    EXPECT_EQ(aa_receipt_read(nullptr, 0, &small), AA_ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "aa_receipt.struct_size is smaller than this release's record");
    aa_receipt r = blank();
    // A null text counts as unreadable JSON here, not as AA_ERR_NULL_ARGUMENT.
    EXPECT_EQ(aa_receipt_read(nullptr, 0, &r), AA_ERR_JSON_PARSE);
    EXPECT_STREQ(aa_get_last_error(), "receipt JSON is null");
    EXPECT_EQ(aa_receipt_read(text, json.size(), &r), AA_OK);
}

TEST(ReceiptRead, AllocationFailuresAreReported) {
    // A failed operation with a reason, so that the sweep also passes through the decoding of the
    // revert data.
    const std::string json = receipt(std::string(R"(,"reason":")") + kReason + "\"", "false");
    aa_receipt r = blank();
    const auto failures = test::sweepAllocationFailures([&] { return read(json, r); });
    const test::Reported oom{AA_ERR_OUT_OF_MEMORY, "out of memory reading the receipt"};
    test::expectDocumented(failures, {oom}, {oom});
}
