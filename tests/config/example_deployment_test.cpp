// Built against the made-up deployment of the worked example (implementation
// 0x11..., factory 0x22..., ECDSA validator 0x33...): the C interface must
// reproduce its addresses and factory data for an owner of 0x44....
#include <gtest/gtest.h>

#include "handles/userop.hpp"
#include "crypto/keccak.hpp"
#include "support/handles.hpp"

namespace {

test::Account accountAt(aa_context* ctx, aa_signer* signer, std::uint32_t version, std::uint32_t index) {
    return test::makeAccount(ctx, signer, version, index);
}

}  // namespace

TEST(ExampleDeployment, AddressesAndFactoryData) {
    auto ctx = test::makeContext();
    // The owner enters the address through its own address alone, so a fake signer without a real
    // key is enough.
    test::FakeSigner owner;
    std::memset(owner.address, 0x44, 20);
    auto signer = owner.make();
    ASSERT_TRUE(ctx && signer);

    struct Case {
        std::uint32_t index;
        const char* address;
    } cases[] = {
        {0, "c136e8e0c10b8774d9ea035c9a3c862f28e62565"},
        {1, "b1e695d5c3303d393acfd8384e9c1fe4ac154123"},
    };
    // The expected addresses depend on the index but not on the version: three versions times two
    // indexes make six accounts with two distinct addresses.
    for (std::uint32_t version = 0; version < 3; ++version) {
        for (const auto& c : cases) {
            auto account = accountAt(ctx.get(), signer.get(), version, c.index);
            ASSERT_TRUE(account);
            std::uint8_t address[20];
            ASSERT_EQ(aa_account_get_address(account.get(), address), AA_OK);
            EXPECT_EQ(test::toHex(address, 20), c.address) << version << "/" << c.index;
        }
    }

    auto account = accountAt(ctx.get(), signer.get(), 1, 0);
    aa_call call{};
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_userop_build(account.get(), &call, 1, &raw), AA_OK);
    test::UserOp op(raw);
    // 472 bytes are the 20-byte factory address and 452 bytes of calldata: a 4-byte selector and
    // fourteen 32-byte words.
    ASSERT_EQ(op->op.initCode.size(), 472u);
    EXPECT_EQ(test::toHex(op->op.initCode.data(), 20), std::string(40, '5'));
    // Comparing the Keccak-256 hash of the calldata behind the address pins down all 452 bytes
    // without spelling them out.
    EXPECT_EQ(test::toHex(vantor::crypto::hash(op->op.initCode.subspan(20))),
              "a3a14d3ed54b8a2ecfe0a28fd25dee2d3ad68640f9d1783b72b053a93099d18a");
}
