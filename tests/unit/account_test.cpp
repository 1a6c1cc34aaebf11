/*
 * Checks account address derivation at two levels. The Create2 test feeds fixture vectors to the
 * core functions and compares each intermediate value, so a mismatch shows which stage went wrong.
 * The Account tests go through the C API with the holders from handles.hpp and cover the order of
 * argument checks, rejected versions and the inputs the address depends on.
 */
#include <gtest/gtest.h>

#include "handles/account.hpp"
#include "c_api/last_error.hpp"
#include "core/create2.hpp"
#include "support/handles.hpp"
#include "support/vectors.hpp"
#include "utils/arena.hpp"

using namespace vantor;
using test::fromHex;
using test::toHex;

namespace {

// Dereferences the parse result unchecked, so the fixture must hold well-formed addresses.
Address addr(std::string_view hex) { return *Address::fromHex(hex); }

}  // namespace

TEST(Create2, MatchesIndependentVectors) {
    for (const auto& v : test::vectors("account").items()) {
        const core::AccountContracts contracts{addr(test::field(v, "implementation")), addr(test::field(v, "factory")),
                                               addr(test::field(v, "validator"))};
        const Address owner = addr(test::field(v, "owner"));
        const U256 index = U256::fromU64(static_cast<std::uint64_t>(v.find("index")->integer));

        // The initialisation data depends on the validator and the owner only; the index enters
        // with the salt, and the implementation through the creation code's hash.
        const auto init = core::buildInitializeData(contracts.ecdsaValidator, owner);
        EXPECT_EQ("0x" + toHex(init), test::field(v, "initializeData"));
        EXPECT_EQ("0x" + toHex(core::accountSalt(init, index)), test::field(v, "salt"));
        EXPECT_EQ("0x" + toHex(crypto::hash(core::proxyCreationCode(contracts.implementation))),
                  test::field(v, "initCodeHash"));
        EXPECT_EQ("0x" + toHex(core::computeAccountAddress(contracts, owner, index).bytes), test::field(v, "address"));

        // Owns the calldata below; it is made anew for each vector and releases its memory at the
        // end of the iteration.
        Arena arena(cHeap());
        auto data = core::encodeFactoryCalldata(arena.allocator(), contracts, owner, index);
        ASSERT_TRUE(data);
        ASSERT_EQ(data->size(), core::kFactoryCalldataSize);
        EXPECT_EQ("0x" + toHex(*data), test::field(v, "factoryData"));
        // Bytes 132..423 are the initialisation data hashed into the salt.
        EXPECT_EQ(0, std::memcmp(data->data() + 132, init.data(), init.size()));
    }
}

TEST(Account, ArgumentChecksInOrder) {
    auto ctx = test::makeContext();
    const auto key = test::key32(1);
    auto signer = test::makeLocalSigner(key.data());
    // A marker: if it is still there after the failing calls, they recorded no message.
    capi::setLastError({"earlier"});
    aa_account* out = nullptr;
    // Each call repairs one more argument and leaves the later ones bad, so the status shows which
    // check comes first: the output pointer, the context, then the signer. Version 9 is never the
    // error reported.
    EXPECT_EQ(aa_account_create(nullptr, nullptr, 9, 0, nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_account_create(nullptr, nullptr, 9, 0, &out), AA_ERR_NULL_CONTEXT);
    EXPECT_EQ(aa_account_create(ctx.get(), nullptr, 9, 0, &out), AA_ERR_NULL_SIGNER);
    EXPECT_EQ(out, nullptr);
    EXPECT_STREQ(aa_get_last_error(), "earlier");

    std::uint8_t buf[20];
    // Both arguments are null here, and the account is the one reported.
    EXPECT_EQ(aa_account_get_address(nullptr, nullptr), AA_ERR_NULL_ACCOUNT);
    auto account = test::makeAccount(ctx.get(), signer.get());
    ASSERT_TRUE(account);
    EXPECT_EQ(aa_account_get_address(account.get(), nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_account_get_address(account.get(), buf), AA_OK);
    EXPECT_EQ(aa_account_destroy(nullptr), AA_ERR_NULL_ACCOUNT);
}

TEST(Account, RejectsVersionsAboveTwo) {
    auto ctx = test::makeContext();
    const auto key = test::key32(1);
    auto signer = test::makeLocalSigner(key.data());
    // The first version past the accepted range, and the largest 32-bit value, which must be
    // printed as unsigned and not as -1.
    for (auto [version, message] : {std::pair<std::uint32_t, const char*>{3, "invalid tessel version: 3"},
                                    {4294967295u, "invalid tessel version: 4294967295"}}) {
        aa_account* out = nullptr;
        EXPECT_EQ(aa_account_create(ctx.get(), signer.get(), version, 0, &out), AA_ERR_INVALID_VERSION);
        EXPECT_STREQ(aa_get_last_error(), message);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(Account, AddressDependsOnOwnerVersionAndIndex) {
    auto ctx = test::makeContext();
    const auto k1 = test::key32(1), k2 = test::key32(2);
    auto s1 = test::makeLocalSigner(k1.data());
    auto s2 = test::makeLocalSigner(k2.data());
    // The account is destroyed when the lambda returns, so each call derives its address from a
    // fresh handle.
    auto address = [&](aa_signer* s, std::uint32_t version, std::uint32_t index) {
        auto a = test::makeAccount(ctx.get(), s, version, index);
        std::array<std::uint8_t, 20> out{};
        EXPECT_EQ(aa_account_get_address(a.get(), out.data()), AA_OK);
        return out;
    };
    const auto base = address(s1.get(), 1, 0);
    // Equal inputs must give an equal address; each line after this changes one input and expects
    // a different one.
    EXPECT_EQ(base, address(s1.get(), 1, 0));
    EXPECT_NE(base, address(s2.get(), 1, 0));
    EXPECT_NE(base, address(s1.get(), 2, 0));
    EXPECT_NE(base, address(s1.get(), 0, 0));
    EXPECT_NE(base, address(s1.get(), 1, 1));

    // A custom signer reporting the same owner gives the same account.
    auto local_account = test::makeAccount(ctx.get(), s1.get(), 1, 0);
    // Declared before custom, so it is destroyed after the signer that points to it.
    test::FakeSigner fake;
    // The owner is read from the handle's internals, because the C API call used here returns the
    // account's address and not its owner's.
    std::memcpy(fake.address, local_account->owner.bytes.data(), 20);
    auto custom = fake.make();
    EXPECT_EQ(base, address(custom.get(), 1, 0));
}
