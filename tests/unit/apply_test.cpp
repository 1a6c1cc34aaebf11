/*
 * Feeds gas and paymaster JSON to the two C calls that merge it into a user operation, then checks
 * the operation's fields, its serialised text and the last error. A fixture builds a new one-call
 * operation for each table row, so no row inherits what an earlier one applied. The failure tables
 * set the last error to "earlier" first, which separates failures that record a message from those
 * that return a status alone. The final test goes below the C calls and checks the byte layout of
 * the packed paymaster field itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "handles/account.hpp"
#include "c_api/last_error.hpp"
#include "handles/userop.hpp"
#include "core/apply.hpp"
#include "support/handles.hpp"
#include "utils/arena.hpp"

using namespace vantor;
using test::toHex;

namespace {

// The members are initialised in this order and each builds on those above it: signer from key,
// account from context and signer, operation from account. Reordering them would read members that
// do not exist yet.
struct Fixture {
    test::Context ctx = test::makeContext(1);
    std::array<std::uint8_t, 32> key = test::key32(3);
    test::Signer signer = test::makeLocalSigner(key.data());
    test::Account account = test::makeAccount(ctx.get(), signer.get());
    // Run on the spot because the operation arrives through an out-parameter. A failed build is
    // reported with EXPECT, since ASSERT returns without a value and cannot be used in a lambda
    // that returns one.
    test::UserOp op = [this] {
        aa_call call{};
        aa_userop* out = nullptr;
        EXPECT_EQ(aa_userop_build(account.get(), &call, 1, &out), AA_OK);
        return test::UserOp(out);
    }();

    // Text goes in as pointer and length, so an empty literal arrives as a non-null pointer with
    // length 0. The null pointer is a separate case, tested by direct calls in Failures.
    aa_status gas(std::string_view json) {
        return aa_userop_apply_gas_json(op.get(), reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
    }
    aa_status paymaster(std::string_view json) {
        return aa_userop_apply_paymaster_json(op.get(), reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
    }
    std::string text() {
        std::uint8_t* json = nullptr;
        std::size_t len = 0;
        EXPECT_EQ(aa_userop_to_json(op.get(), &json, &len), AA_OK);
        // Copied by length before the library's buffer is released with aa_free.
        std::string s(reinterpret_cast<char*>(json), len);
        aa_free(json);
        return s;
    }
};

const std::string kPaymaster = "0x" + std::string(40, 'c');

}  // namespace

TEST(ApplyGas, ReadsOptionalHexFields) {
    // An expected 7 means the field was skipped: a number, null, array, sign, blank or doubled
    // prefix is not read. The prefix is optional and may be upper case, and "0x" alone reads as 0.
    // Width is counted in digits: 32 f's fill the 128 bits, while the same value with a leading
    // zero has 33 digits and is skipped.
    struct Case {
        std::string json;
        U128 callGasLimit;  // expected afterwards (starting from 7)
    } cases[] = {
        {"{}", 7},
        {R"({"callGasLimit":100000})", 7},
        {R"({"callGasLimit":"0x"})", 0},
        {R"({"callGasLimit":"0XFF"})", 255},
        {R"({"callGasLimit":"ff"})", 255},
        {R"({"callGasLimit":"0x0x1"})", 7},
        {R"({"callGasLimit":"-0x1"})", 7},
        {R"({"callGasLimit":" 0x1"})", 7},
        {R"({"callGasLimit":"0x1 "})", 7},
        {R"({"callGasLimit":null})", 7},
        {R"({"callGasLimit":["0x1"]})", 7},
        {R"({"callGasLimit":"0x)" + std::string(32, 'f') + R"("})", ~U128{0}},
        {R"({"callGasLimit":"0x0)" + std::string(32, 'f') + R"("})", 7},
        {R"({"nested":{"callGasLimit":"0x1"}})", 7},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Not zero, so that the "0x" row, which stores 0, differs from a row that stores nothing.
        f.op->op.callGasLimit = 7;
        EXPECT_EQ(f.gas(c.json), AA_OK) << c.json;
        EXPECT_TRUE(f.op->op.callGasLimit == c.callGasLimit) << c.json;
    }
}

TEST(ApplyGas, AppliesEveryFieldAndIgnoresPaymasterLimits) {
    Fixture f;
    // The 64 digits for preVerificationGas show that it is a 256-bit field, unlike the 128-bit
    // callGasLimit.
    const std::string json = R"({"callGasLimit":"0x1","verificationGasLimit":"0x2","preVerificationGas":"0x)" +
                             std::string(64, 'a') +
                             R"(","maxFeePerGas":"0x4","maxPriorityFeePerGas":"0x5","paymasterVerificationGasLimit":"0x9",)"
                             R"("paymasterPostOpGasLimit":"0x9","callData":"0x00"})";
    ASSERT_EQ(f.gas(json), AA_OK);
    const std::string text = f.text();
    // One contiguous match, so it also fixes the order of the members and shows paymasterAndData
    // still empty despite the two paymaster limits in the input.
    EXPECT_NE(text.find(R"("callGasLimit":"0x1","verificationGasLimit":"0x2","preVerificationGas":"0x)" +
                        std::string(64, 'a') + R"(","maxFeePerGas":"0x4","maxPriorityFeePerGas":"0x5","paymasterAndData":"0x")"),
              std::string::npos)
        << text;
    const std::string again = text;
    // Applying the same answer twice must leave the same text.
    ASSERT_EQ(f.gas(json), AA_OK);
    EXPECT_EQ(f.text(), again);
}

TEST(ApplyGas, Failures) {
    // Valid JSON that is not an object gives the parse status without a message. Broken, empty or
    // trailing text records one, and so does a repeated key.
    struct Case {
        const char* json;
        const char* message;  // null: the earlier message stays
    } cases[] = {
        {"[]", nullptr},
        {"null", nullptr},
        {"\"0x1\"", nullptr},
        {R"({"callGasLimit":"0x1")", "failed to parse gas JSON"},
        {R"({"callGasLimit":"0x1","callGasLimit":"0x2"})", "failed to parse gas JSON"},
        {"", "failed to parse gas JSON"},
        {"{} {}", "failed to parse gas JSON"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.op->op.callGasLimit = 7;
        capi::setLastError({"earlier"});
        EXPECT_EQ(f.gas(c.json), AA_ERR_JSON_PARSE) << c.json;
        EXPECT_STREQ(aa_get_last_error(), c.message ? c.message : "earlier") << c.json;
        // Still 7 even where a readable callGasLimit comes before the break: nothing is applied
        // until the whole text has parsed.
        EXPECT_TRUE(f.op->op.callGasLimit == 7) << c.json;
    }
    Fixture f;
    capi::setLastError({"earlier"});
    // With both arguments null, the operation is the one reported. A null text is a parse error
    // that leaves the message alone, unlike the empty text above.
    EXPECT_EQ(aa_userop_apply_gas_json(nullptr, nullptr, 0), AA_ERR_NULL_USEROP);
    EXPECT_EQ(aa_userop_apply_gas_json(f.op.get(), nullptr, 0), AA_ERR_JSON_PARSE);
    EXPECT_EQ(aa_userop_apply_paymaster_json(nullptr, nullptr, 0), AA_ERR_NULL_USEROP);
    EXPECT_EQ(aa_userop_apply_paymaster_json(f.op.get(), nullptr, 0), AA_ERR_JSON_PARSE);
    EXPECT_STREQ(aa_get_last_error(), "earlier");
}

TEST(ApplyPaymaster, StoresAddressLimitsAndData) {
    // Each limit takes 16 bytes, verification first: 0x7a120 becomes 26 zeros and 07a120, 32
    // digits. A limit that cannot be read counts as 0 and does not fail the call.
    struct Case {
        std::string extra;
        std::string limits;  // expected 32 bytes of the two limits, hex
    } cases[] = {
        {"", std::string(64, '0')},
        {R"(,"paymasterVerificationGasLimit":"0x7a120","paymasterPostOpGasLimit":"0x1")",
         std::string(26, '0') + "07a120" + std::string(31, '0') + "1"},
        {R"(,"paymasterVerificationGasLimit":500000,"paymasterPostOpGasLimit":"0xzz")", std::string(64, '0')},
    };
    for (const auto& c : cases) {
        Fixture f;
        ASSERT_EQ(f.paymaster(R"({"paymaster":")" + kPaymaster + R"(","paymasterData":"0xBEEF")" + c.extra + "}"), AA_OK);
        EXPECT_EQ(toHex(f.op->op.paymasterAndData), std::string(40, 'c') + c.limits + "beef");
    }
    Fixture f;
    ASSERT_EQ(f.paymaster(R"({"paymaster":")" + kPaymaster + R"(","paymasterData":"0x"})"), AA_OK);
    EXPECT_EQ(f.op->op.paymasterAndData.size(), 52u);
    // A second result replaces the first entirely.
    ASSERT_EQ(f.paymaster(R"({"paymasterData":"0x01","paymaster":"0x)" + std::string(39, 'd') + R"("})"), AA_OK);
    // The 39-digit address is padded with one zero on the left, and the members may come in either
    // order.
    EXPECT_EQ(toHex(f.op->op.paymasterAndData), "0" + std::string(39, 'd') + std::string(64, '0') + "01");
}

TEST(ApplyPaymaster, Failures) {
    const std::string good_pm = R"("paymaster":")" + kPaymaster + R"(")";
    struct Case {
        std::string json;
        const char* message;
    } cases[] = {
        {"[]", nullptr},
        {R"({"paymaster":"0x1")", "failed to parse paymaster JSON"},
        {R"({"paymaster":"0x1","paymaster":"0x1"})", "failed to parse paymaster JSON"},
        {"{" + good_pm + "}", nullptr},
        {R"({"paymasterData":"0x"})", nullptr},
        {"{" + good_pm + R"(,"paymasterData":null})", nullptr},
        {R"({"paymaster":5,"paymasterData":"0x"})", nullptr},
        {R"({"paymaster":"0x)" + std::string(41, '1') + R"(","paymasterData":"0x"})", nullptr},
        {R"({"paymaster":"0x12","paymasterData":"0x"})", nullptr},
        {"{" + good_pm + R"(,"paymasterData":"0xzz"})", nullptr},
    };
    for (const auto& c : cases) {
        Fixture f;
        // A good result goes in first, so a failure that cleared or half-wrote the field would
        // show against `before`.
        ASSERT_EQ(f.paymaster(R"({"paymaster":")" + kPaymaster + R"(","paymasterData":"0x01"})"), AA_OK);
        const std::string before = toHex(f.op->op.paymasterAndData);
        capi::setLastError({"earlier"});
        EXPECT_EQ(f.paymaster(c.json), AA_ERR_JSON_PARSE) << c.json;
        EXPECT_STREQ(aa_get_last_error(), c.message ? c.message : "earlier") << c.json;
        EXPECT_EQ(toHex(f.op->op.paymasterAndData), before) << c.json;
    }
}

TEST(PackPaymasterAndData, Layout) {
    Arena arena(cHeap());
    Address pm;
    pm.bytes.fill(0x11);
    auto empty = core::packPaymasterAndData(arena.allocator(), pm, 500000, 0, {});
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->size(), 52u);
    // The verification limit sits right after the 20 address bytes; 500000 is 0x7a120, big-endian.
    EXPECT_EQ(toHex(empty->subspan(20, 16)), std::string(26, '0') + "07a120");
    const std::uint8_t data[] = {1, 2, 3};
    // An all-ones second limit would expose a swap of the two or a spill into the data that
    // follows.
    auto full = core::packPaymasterAndData(arena.allocator(), pm, 1, ~U128{0}, data);
    ASSERT_TRUE(full);
    EXPECT_EQ(toHex(*full), std::string(40, '1') + std::string(31, '0') + "1" + std::string(32, 'f') + "010203");
}
