// Why an operation was refused or failed, as the host reads it: the
// EntryPoint's code and the account's own reason from a refusal in
// simulation, a call's revert from a refused estimate, and a failed call's
// reason in its typed receipt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/devnet.hpp"
#include "support/fault_sweep.hpp"
#include "support/handles.hpp"
#include "vantor_aa.h"

using namespace devnet;

namespace {

// ABI call data of `signature` with one string argument.
std::vector<std::uint8_t> withString(std::string_view signature, const std::string& text) {
    // Builds the selector, then an offset word, a length word and the padded text, the ABI layout
    // for a single dynamic argument.
    auto data = functionSelector(signature);
    std::vector<std::uint8_t> word(32, 0);
    // The offset counts from the start of the arguments, so with one offset word the string's data
    // begins at byte 32.
    word[31] = 0x20;
    data.insert(data.end(), word.begin(), word.end());
    word.assign(32, 0);
    // Only the low byte of the length is written, so the text must stay under 256 bytes; "not
    // today" gives 9.
    word[31] = static_cast<std::uint8_t>(text.size());
    data.insert(data.end(), word.begin(), word.end());
    std::vector<std::uint8_t> body(text.begin(), text.end());
    // Rounds up to whole 32-byte words: 9 characters take (9 + 31) / 32 * 32 = 32 bytes, and an
    // empty text adds none.
    body.resize((text.size() + 31) / 32 * 32, 0);
    data.insert(data.end(), body.begin(), body.end());
    return data;
}

// ABI call data of `signature` with uint256 arguments.
std::vector<std::uint8_t> withWords(std::string_view signature, std::vector<std::uint8_t> last_bytes) {
    auto data = functionSelector(signature);
    // Each argument is one byte at the end of a big-endian word, so values stop at 255; 0x12
    // becomes 31 zero bytes and then 0x12.
    for (std::uint8_t b : last_bytes) {
        std::vector<std::uint8_t> word(32, 0);
        word[31] = b;
        data.insert(data.end(), word.begin(), word.end());
    }
    return data;
}

// Reads the recorded reason of the last failure, so the tests call it straight after the send that
// failed. A missing record fails the test without ending it, and the caller still gets the struct.
aa_revert lastRevert() {
    aa_revert r{};
    r.struct_size = sizeof r;
    EXPECT_EQ(aa_get_last_revert(&r), 1) << "no reason recorded; last error: " << aa_get_last_error();
    return r;
}

struct Reasons : Devnet {
    // A Tessel account of a fresh key, funded when asked.
    test::Account tessel(const test::Signer& signer, bool funded) {
        auto account = test::makeAccount(ctx.get(), signer.get(), 1, 0);
        EXPECT_TRUE(account);
        // The amount is 10^18 wei, one ether. The expectation above does not stop the test, so an
        // empty handle is skipped here and returned as it is.
        if (account && funded) fund(addressOf(account.get()), "0xde0b6b3a7640000");
        return account;
    }
    std::vector<std::vector<std::uint8_t>> calldata;
    aa_call targetCall(std::vector<std::uint8_t> data) {
        // The fixture owns the bytes, so they outlive any pointer the call may hold; when the
        // outer vector grows, the inner ones are moved and their buffers stay in place.
        calldata.push_back(std::move(data));
        return callOf(revertingTarget(), calldata.back());
    }
};

TEST_F(Reasons, AnAccountsOwnRefusalReadsAsItsEntryPointCodeAndReason) {
    auto signer = freshSigner();
    aa_account* raw = nullptr;
    const auto delegate = fromHex(env("DEVNET_REVERTING_DELEGATE"));
    ASSERT_EQ(aa_account_create_7702(ctx.get(), signer.get(), delegate.data(), &raw), AA_OK);
    test::Account account(raw);
    // Funding rules out a missing prefund as the cause of the refusal.
    fund(addressOf(account.get()), "0xde0b6b3a7640000");
    const aa_call nothing = transfer(0x7f, 0);
    std::uint8_t hash[32];
    EXPECT_EQ(test::quietly([&] { return aa_send_userop(account.get(), &nothing, 1, hash); }), AA_ERR_GAS_ESTIMATION);
    const aa_revert r = lastRevert();
    EXPECT_EQ(r.kind, AA_REVERT_ENTRY_POINT);
    EXPECT_STREQ(r.entry_point_code, "AA23");
    EXPECT_EQ(r.inner_kind, AA_REVERT_ERROR);
    EXPECT_STREQ(r.inner_message, "account says no");
}

TEST_F(Reasons, AnUnfundedAccountReadsAsAA21) {
    auto signer = freshSigner();
    auto account = tessel(signer, false);
    const aa_call nothing = transfer(0x7f, 0);
    std::uint8_t hash[32];
    // The status is left open here; the recorded reason below is what pins down the cause.
    EXPECT_NE(test::quietly([&] { return aa_send_userop(account.get(), &nothing, 1, hash); }), AA_OK);
    const aa_revert r = lastRevert();
    EXPECT_EQ(r.kind, AA_REVERT_ENTRY_POINT);
    EXPECT_STREQ(r.entry_point_code, "AA21");
    // The message keeps the full text, code included, while entry_point_code holds just its first
    // four characters.
    EXPECT_STREQ(r.message, "AA21 didn't pay prefund");
}

// A call that reverts while the bundler estimates: its own reason, no
// EntryPoint code.
TEST_F(Reasons, ACallRevertingInTheEstimateReadsAsItsOwnReason) {
    auto signer = freshSigner();
    auto account = tessel(signer, true);
    struct Case {
        std::vector<std::uint8_t> data;
        int32_t kind;
        std::string message;
        std::uint64_t panic;
    };
    // A Solidity panic carries only a number, so the expected texts for 0x11 and 0x12 are the
    // library's own wording; a plain reason leaves the panic code at 0.
    const Case cases[] = {
        {withString("revertWithReason(string)", "not today"), AA_REVERT_ERROR, "not today", 0},
        {functionSelector("panicOverflow()"), AA_REVERT_PANIC, "arithmetic overflow", 0x11},
        {withWords("panicWith(uint256)", {0x12}), AA_REVERT_PANIC, "division or modulo by zero", 0x12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const aa_call call = targetCall(c.data);
        std::uint8_t hash[32];
        EXPECT_EQ(test::quietly([&] { return aa_send_userop(account.get(), &call, 1, hash); }), AA_ERR_GAS_ESTIMATION);
        // Read anew in each round, so a record left from the round before would show: the last
        // case would report 0x11 instead of 0x12.
        const aa_revert r = lastRevert();
        EXPECT_STREQ(r.entry_point_code, "");
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.panic_code, c.panic);
    }
}

// Estimated while the target let it pass, then reverted on chain: included,
// failed, and its reason in the typed receipt.
TEST_F(Reasons, ACallRevertingOnChainHasItsReasonInTheReceipt) {
    auto signer = freshSigner();
    auto account = tessel(signer, true);
    const std::string address = addressOf(account.get());
    // Taken before the send, so the count at the end covers every block that could hold the
    // operation.
    const std::string from_block = blockNumber();
    const aa_call call = targetCall(functionSelector("failIfArmed()"));
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_prepare_userop(account.get(), &call, 1, nullptr, &raw), AA_OK) << aa_get_last_error();
    test::UserOp op(raw);
    ASSERT_EQ(aa_userop_sign(op.get(), account.get()), AA_OK);
    // Arming must fall between preparing and sending: earlier, the estimate would meet the revert;
    // later, the call could succeed on chain.
    setTargetArmed(address, true);
    std::uint8_t hash[32];
    ASSERT_EQ(aa_userop_send(op.get(), account.get(), hash), AA_OK) << aa_get_last_error();
    const std::string text = waitReceipt(account.get(), hash);
    ASSERT_FALSE(text.empty());

    aa_receipt rc{};
    rc.struct_size = sizeof rc;
    ASSERT_EQ(aa_receipt_read(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &rc), AA_OK)
        << aa_get_last_error();
    EXPECT_EQ(rc.success, 0);
    EXPECT_EQ(toHex(rc.user_op_hash, 32), toHex(hash, 32));
    EXPECT_EQ(hexAddress(rc.sender), lowerCase(address));
    // Compares the typed field with the same value in the receipt's JSON text, where it sits in
    // the nested receipt object.
    EXPECT_EQ(memberText(text, {"receipt", "transactionHash"}), "0x" + toHex(rc.transaction_hash, 32));
    EXPECT_GT(rc.block_number, 0u);
    EXPECT_EQ(rc.revert.kind, AA_REVERT_ERROR);
    EXPECT_STREQ(rc.revert.message, "target is armed");
    // A reverted call leaves no logs or state behind, so nothing is counted for this account.
    EXPECT_EQ(countPings(address, from_block), 0u);
    setTargetArmed(address, false);
}

}  // namespace
