// Built against deployment addresses that do not parse: the failure paths a
// validated build configuration never takes.
#include <gtest/gtest.h>

#include "handles/account.hpp"
#include "c_api/last_error.hpp"
#include "support/handles.hpp"

// For versions 0 and 1 the address is computed during creation, so the broken deployment shows up
// there and `out` stays null. A version 2 account, by contrast, can still be created, as the last
// test does.
TEST(BrokenDeployment, AccountCreationReportsAddressDerivation) {
    auto ctx = test::makeContext();
    const auto key = test::key32(1);
    auto signer = test::makeLocalSigner(key.data());
    aa_account* out = nullptr;
    EXPECT_EQ(aa_account_create(ctx.get(), signer.get(), 0, 0, &out), AA_ERR_ADDRESS_DERIVATION);
    EXPECT_STREQ(aa_get_last_error(), "failed to compute tessel address");
    EXPECT_EQ(aa_account_create(ctx.get(), signer.get(), 1, 0, &out), AA_ERR_ADDRESS_DERIVATION);
    EXPECT_STREQ(aa_get_last_error(), "failed to compute tessel address");
    EXPECT_EQ(out, nullptr);
}

TEST(BrokenDeployment, BuildReportsFactoryData) {
    auto ctx = test::makeContext();
    test::FakeSigner fake;
    auto signer = fake.make();
    // An account record as creation would have made it, to reach the build.
    aa_account account{ctx.get(), signer.get(), vantor::signers::bindSigner(*signer), 0, 1, {}, {}};
    aa_call call{};
    aa_userop* op = nullptr;
    EXPECT_EQ(aa_userop_build(&account, &call, 1, &op), AA_ERR_ENCODING);
    EXPECT_STREQ(aa_get_last_error(), "failed to build factory calldata");
    EXPECT_EQ(op, nullptr);
}

// This failure comes back as a bare status, without a text, so the thread's message must be left
// as it was.
TEST(BrokenDeployment, BuildReportsAnUnreadableMetaFactoryWithoutMessage) {
    auto ctx = test::makeContext();
    const auto key = test::key32(1);
    auto signer = test::makeLocalSigner(key.data());
    auto account = test::makeAccount(ctx.get(), signer.get(), 2, 0);
    ASSERT_TRUE(account);
    // A marker: reading it back unchanged after the failed build shows that the build recorded
    // neither a text of its own nor an empty one.
    vantor::capi::setLastError({"earlier"});
    aa_call call{};
    aa_userop* op = nullptr;
    EXPECT_EQ(aa_userop_build(account.get(), &call, 1, &op), AA_ERR_ENCODING);
    EXPECT_STREQ(aa_get_last_error(), "earlier");
    EXPECT_EQ(op, nullptr);
}
