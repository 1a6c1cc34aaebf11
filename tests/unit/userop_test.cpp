/*
 * Tests user operations from building to hashing, signing and JSON text. Most tests build a record
 * from an account through the C entry points and then inspect its inner operation directly, while
 * the vector and packing tests fill in a core operation by hand. Sizes, field order and digits are
 * checked exactly, because the hash and the text depend on them. A record takes what it needs from
 * the account when it is built: the chain id and the bytes stay with it, and signing later fills
 * in the signature without changing the hash.
 */
#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <string>
#include <vector>

#include "handles/account.hpp"
#include "c_api/last_error.hpp"
#include "handles/userop.hpp"
#include "core/create2.hpp"
#include "core/userop.hpp"
#include "json/owned.hpp"
#include "signers/signer.hpp"
#include "support/handles.hpp"
#include "support/userop_value.hpp"
#include "support/vectors.hpp"
#include "utils/arena.hpp"

using namespace vantor;
using test::fromHex;
using test::toHex;

namespace {

// Parsed from the text form before the tests run, to give a second source for the byte constant
// checked in the EntryPoint test.
const Address kEntryPoint = *Address::fromHex(core::kEntryPointText);

// The declaration order matters: the signer is made from the key, and the account from the context
// and the signer.
struct Fixture {
    test::Context ctx = test::makeContext(1);
    std::array<std::uint8_t, 32> key = test::key32(5);
    test::Signer signer = test::makeLocalSigner(key.data());
    test::Account account = test::makeAccount(ctx.get(), signer.get());
};

test::UserOp build(const aa_account* account, std::vector<aa_call> calls) {
    aa_userop* op = nullptr;
    // EXPECT is used because an ASSERT cannot return from a function with a result. After a failed
    // build the returned handle is empty, so a caller that cannot go on has to check it.
    EXPECT_EQ(aa_userop_build(account, calls.data(), calls.size(), &op), AA_OK);
    return test::UserOp(op);
}

std::string textOf(const aa_userop* op) {
    std::uint8_t* json = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(aa_userop_to_json(op, &json, &len), AA_OK);
    // The text comes with a length, so it is copied by length before the buffer is freed.
    std::string s(reinterpret_cast<char*>(json), len);
    aa_free(json);
    return s;
}

// Drops everything above 128 bits without a check, so vector fields read through it must fit in
// 128 bits.
U128 low(const U256& v) { return v.low128(); }

}  // namespace

TEST(EntryPoint, TheConstantsBytesAreItsText) {
    // Checked at compile time, which also proves that the constant is usable there. The run-time
    // check below compares the whole address.
    static_assert(core::kEntryPoint.bytes[4] == 0x71);
    EXPECT_EQ(core::kEntryPoint, kEntryPoint);
}

TEST(UserOpHash, MatchesIndependentVectors) {
    for (const auto& v : test::vectors("userOpHash").items()) {
        const auto init = fromHex(test::field(v, "initCode"));
        const auto call = fromHex(test::field(v, "callData"));
        const auto pm = fromHex(test::field(v, "paymasterAndData"));
        core::UserOp op;
        op.sender = *Address::fromHex(test::field(v, "sender"));
        op.nonce = test::decimal256(test::field(v, "nonce"));
        op.initCode = init;
        op.callData = call;
        op.callGasLimit = low(test::decimal256(test::field(v, "callGasLimit")));
        op.verificationGasLimit = low(test::decimal256(test::field(v, "verificationGasLimit")));
        // Like the nonce, this field is 256 bits wide and is not cut by low(), unlike the two gas
        // limits and the two fees.
        op.preVerificationGas = test::decimal256(test::field(v, "preVerificationGas"));
        op.maxFeePerGas = low(test::decimal256(test::field(v, "maxFeePerGas")));
        op.maxPriorityFeePerGas = low(test::decimal256(test::field(v, "maxPriorityFeePerGas")));
        op.paymasterAndData = pm;
        const U256 chain = test::decimal256(test::field(v, "chainId"));
        EXPECT_EQ("0x" + toHex(core::computeHash(op, kEntryPoint, chain)), test::field(v, "hash"));
    }
}

TEST(UserOpHash, PackedHalvesAreOrderSensitive) {
    core::UserOp a;
    a.callGasLimit = 1;
    a.verificationGasLimit = 2;
    core::UserOp b = a;
    // The two limits share one 32-byte word in the hash. They must differ, here 1 and 2, or the
    // swap would change nothing.
    std::swap(b.callGasLimit, b.verificationGasLimit);
    EXPECT_NE(core::computeHash(a, kEntryPoint, U256::fromU64(1)), core::computeHash(b, kEntryPoint, U256::fromU64(1)));
    a.maxFeePerGas = 3;
    a.maxPriorityFeePerGas = 4;
    b = a;
    std::swap(b.maxFeePerGas, b.maxPriorityFeePerGas);
    EXPECT_NE(core::computeHash(a, kEntryPoint, U256::fromU64(1)), core::computeHash(b, kEntryPoint, U256::fromU64(1)));
    // preVerificationGas keeps all 256 bits.
    b = a;
    // Limbs are 64 bits wide with the lowest first, so limb 2 starts at 2^128. That is the first
    // bit lost if the value were cut to 128 bits, and both hashes would then agree.
    b.preVerificationGas.limb[2] = 1;
    EXPECT_NE(core::computeHash(a, kEntryPoint, U256::fromU64(1)), core::computeHash(b, kEntryPoint, U256::fromU64(1)));
}

TEST(UserOpBuild, FreshRecord) {
    Fixture f;
    auto single = build(f.account.get(), {aa_call{}});
    ASSERT_TRUE(single);
    // A reference into the record owned by single, which has to stay alive until the last
    // comparison below.
    const aa_userop& r = *single;
    EXPECT_TRUE(r.op.nonce.isZero());
    EXPECT_EQ(r.op.callGasLimit, 0u);
    EXPECT_TRUE(r.op.preVerificationGas.isZero());
    EXPECT_TRUE(r.op.paymasterAndData.empty());
    EXPECT_EQ(r.chainId, 1u);
    EXPECT_EQ(r.op.sender, f.account->address);
    // The init code is the 20-byte factory address followed by 452 bytes of data for it.
    ASSERT_EQ(r.op.initCode.size(), 472u);
    EXPECT_EQ(0, std::memcmp(r.op.initCode.data(), core::metaFactory()->bytes.data(), 20));
    // 164 is a 4-byte selector and five 32-byte words.
    EXPECT_EQ(r.op.callData.size(), 164u);  // single form with empty data
    // Until it is signed, a record carries 65 zero bytes as its signature.
    for (std::uint8_t b : r.signature) EXPECT_EQ(b, 0);

    // Two calls take the batch form even with empty data; a null data pointer
    // is empty data whatever its length says.
    aa_call lying{};
    lying.data_len = 1000;
    auto batch = build(f.account.get(), {lying, aa_call{}});
    // 484 is the selector and fifteen 32-byte words, which leaves no room for the 1000 bytes the
    // first call claims. Reading them would follow a null pointer.
    EXPECT_EQ(batch->op.callData.size(), 484u);
    // The first byte after the selector tells the batch form.
    EXPECT_EQ(batch->op.callData[4], 0x01);

    // Building the same call again gives the same bytes: nothing random or counted goes into a
    // record.
    auto again = build(f.account.get(), {aa_call{}});
    EXPECT_EQ(toHex(again->op.initCode), toHex(r.op.initCode));
    EXPECT_EQ(toHex(again->op.callData), toHex(r.op.callData));
}

TEST(UserOpBuild, ArgumentChecks) {
    Fixture f;
    capi::setLastError({"earlier"});
    aa_call call{};
    aa_userop* out = nullptr;
    // With everything wrong, the missing output pointer is reported first. The next call shows
    // that the account comes before the calls.
    EXPECT_EQ(aa_userop_build(nullptr, nullptr, 0, nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_userop_build(nullptr, &call, 1, &out), AA_ERR_NULL_ACCOUNT);
    EXPECT_EQ(aa_userop_build(f.account.get(), nullptr, 1, &out), AA_ERR_INVALID_CALLS);
    // A count of zero is refused like a null array: an operation needs at least one call.
    EXPECT_EQ(aa_userop_build(f.account.get(), &call, 0, &out), AA_ERR_INVALID_CALLS);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(aa_userop_destroy(nullptr), AA_ERR_NULL_USEROP);
    std::uint8_t hash[32];
    EXPECT_EQ(aa_userop_hash(nullptr, nullptr, nullptr), AA_ERR_NULL_USEROP);
    auto op = build(f.account.get(), {call});
    EXPECT_EQ(aa_userop_hash(op.get(), nullptr, hash), AA_ERR_NULL_ACCOUNT);
    EXPECT_EQ(aa_userop_hash(op.get(), f.account.get(), nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_userop_sign(nullptr, nullptr), AA_ERR_NULL_USEROP);
    EXPECT_EQ(aa_userop_sign(op.get(), nullptr), AA_ERR_NULL_ACCOUNT);
    std::uint8_t* json = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(aa_userop_to_json(nullptr, nullptr, nullptr), AA_ERR_NULL_USEROP);
    EXPECT_EQ(aa_userop_to_json(op.get(), nullptr, &len), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_userop_to_json(op.get(), &json, nullptr), AA_ERR_NULL_ARGUMENT);
    // None of the refusals above wrote a message; they report through the status alone.
    EXPECT_STREQ(aa_get_last_error(), "earlier");
}

TEST(UserOpSign, SignsTheEip191DigestOfTheHash) {
    Fixture f;
    auto op = build(f.account.get(), {aa_call{}, aa_call{}});
    std::uint8_t before[32], after[32];
    ASSERT_EQ(aa_userop_hash(op.get(), f.account.get(), before), AA_OK);
    ASSERT_EQ(aa_userop_sign(op.get(), f.account.get()), AA_OK);
    ASSERT_EQ(aa_userop_hash(op.get(), f.account.get(), after), AA_OK);
    // The hash does not cover the signature, so it can be taken before or after signing. This is
    // also why signing again gives the same result below.
    EXPECT_EQ(0, std::memcmp(before, after, 32));
    // Copied out because the second signing writes over the record's signature.
    const std::array<std::uint8_t, 65> first = [&] {
        std::array<std::uint8_t, 65> s;
        std::memcpy(s.data(), op->signature.data(), 65);
        return s;
    }();
    EXPECT_TRUE(first[64] == 27 || first[64] == 28);
    ASSERT_EQ(aa_userop_sign(op.get(), f.account.get()), AA_OK);
    EXPECT_EQ(0, std::memcmp(first.data(), op->signature.data(), 65)) << "deterministic";

    // Recover the signer from the signature over the EIP-191 digest.
    crypto::Digest hash;
    std::memcpy(hash.data(), before, 32);
    // The 32 hash bytes are treated as a message, so the signed digest is the hash with the
    // EIP-191 prefix, hashed again. Recovery over the plain hash would give another address.
    const crypto::Digest digest = signers::personalMessageDigest(hash);
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_VERIFY);
    secp256k1_ecdsa_recoverable_signature rs;
    secp256k1_pubkey pub;
    std::uint8_t out[65];
    std::size_t len = sizeof out;
    // The last byte is 27 or 28, as checked above, which gives a recovery id of 0 or 1.
    ASSERT_EQ(secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &rs, first.data(), first[64] - 27), 1);
    ASSERT_EQ(secp256k1_ecdsa_recover(ctx, &pub, &rs, digest.data()), 1);
    ASSERT_EQ(secp256k1_ec_pubkey_serialize(ctx, out, &len, &pub, SECP256K1_EC_UNCOMPRESSED), 1);
    secp256k1_context_destroy(ctx);
    // The recovered address is that of the account's owner key, not of the account contract, which
    // is op.sender.
    EXPECT_EQ(toHex(crypto::hash(out + 1, 64).data() + 12, 20), toHex(f.account->owner.bytes));
}

TEST(UserOpSign, SignerFailureKeepsThePreviousSignature) {
    Fixture f;
    test::FakeSigner fake;
    fake.signResult = 1;
    auto custom = fake.make();
    auto account = test::makeAccount(f.ctx.get(), custom.get());
    auto op = build(account.get(), {aa_call{}});
    EXPECT_EQ(aa_userop_sign(op.get(), account.get()), AA_ERR_SIGNING);
    EXPECT_STREQ(aa_get_last_error(), "ECDSA signing failed");
    // The record had not been signed before, so the signature to keep is the initial zeros.
    for (std::uint8_t b : op->signature) EXPECT_EQ(b, 0);
    // The signer receives the 32 hash bytes as the message.
    std::uint8_t hash[32];
    ASSERT_EQ(aa_userop_hash(op.get(), account.get(), hash), AA_OK);
    // The fake keeps the message even when told to fail. It gets the plain hash, so the EIP-191
    // prefix is left to the signer.
    EXPECT_EQ(toHex(fake.lastMessage), toHex(hash, 32));
}

TEST(UserOpHash, BindsTheRecordsChainIdNotTheAccount) {
    Fixture f;
    auto other_ctx = test::makeContext(137);
    // The same signer on chain 137, so this account differs from the fixture's in its context.
    auto other_account = test::makeAccount(other_ctx.get(), f.signer.get());
    auto op1 = build(f.account.get(), {aa_call{}});
    auto op137 = build(other_account.get(), {aa_call{}});
    std::uint8_t h1[32], h1b[32], h137[32];
    ASSERT_EQ(aa_userop_hash(op1.get(), f.account.get(), h1), AA_OK);
    ASSERT_EQ(aa_userop_hash(op1.get(), other_account.get(), h1b), AA_OK);
    ASSERT_EQ(aa_userop_hash(op137.get(), other_account.get(), h137), AA_OK);
    // op1 carries chain id 1 from its build, so hashing it with the account on chain 137 changes
    // nothing.
    EXPECT_EQ(0, std::memcmp(h1, h1b, 32));
    EXPECT_NE(0, std::memcmp(h1, h137, 32));
}

TEST(UserOpJson, TextFormOfAFreshRecord) {
    Fixture f;
    auto op = build(f.account.get(), {aa_call{}});
    const std::string text = textOf(op.get());
    // The fields must come in this order without spaces. Zero quantities are written as 0x0, empty
    // bytes as 0x, and the unsigned signature as 130 zeros for 65 bytes.
    const std::string expected = "{\"sender\":\"0x" + toHex(f.account->address.bytes) + "\",\"nonce\":\"0x0\",\"initCode\":\"0x" +
                                 toHex(op->op.initCode) + "\",\"callData\":\"0x" + toHex(op->op.callData) +
                                 "\",\"callGasLimit\":\"0x0\",\"verificationGasLimit\":\"0x0\",\"preVerificationGas\":"
                                 "\"0x0\",\"maxFeePerGas\":\"0x0\",\"maxPriorityFeePerGas\":\"0x0\","
                                 "\"paymasterAndData\":\"0x\",\"signature\":\"0x" +
                                 std::string(130, '0') + "\"}";
    EXPECT_EQ(text, expected);
    // 213 is 201 characters of keys and punctuation plus the 0x of six quantities, whose single
    // digits are the 6. The sender takes 42, the two byte strings 946 and 330, the empty paymaster
    // field 2 and the signature 132, which makes 1671.
    EXPECT_EQ(text.size(), 213 + 42 + 6 + (2 + 2 * 472) + (2 + 2 * 164) + 2 + 132);
}

TEST(UserOpJson, QuantitiesAndBytes) {
    Fixture f;
    // A line feed as call data: it must appear as the hex digits 0a, and the whitespace check at
    // the end would catch a raw one.
    const std::uint8_t lf = 0x0a;
    aa_call call{};
    call.data = &lf;
    call.data_len = 1;
    auto op = build(f.account.get(), {call});
    // 255 and 256 sit on either side of a digit boundary. 0x100 has an odd number of digits, so
    // quantities are not padded to whole bytes as byte strings are.
    op->op.callGasLimit = 255;
    op->op.verificationGasLimit = 256;
    // Limb 3 starts at bit 192, and 8 more make 200. At four bits per digit, that is a 1 followed
    // by 50 zeros.
    op->op.preVerificationGas.limb[3] = 1ull << 8;  // 2^200
    const std::string text = textOf(op.get());
    EXPECT_NE(text.find("\"callGasLimit\":\"0xff\""), std::string::npos);
    EXPECT_NE(text.find("\"verificationGasLimit\":\"0x100\""), std::string::npos);
    EXPECT_NE(text.find("\"preVerificationGas\":\"0x1" + std::string(50, '0') + "\""), std::string::npos);
    EXPECT_EQ(text.find_first_of(" \t\n"), std::string::npos);
}

TEST(UserOpJson, RpcObjectKeysFollowThePackedFields) {
    const std::uint8_t sig[65] = {};
    struct Case {
        std::size_t initLen;
        std::size_t pmLen;
        std::vector<std::string> keys;
    } cases[] = {
        {0, 0, {"sender", "nonce", "callData", "callGasLimit", "verificationGasLimit", "preVerificationGas", "maxFeePerGas",
                "maxPriorityFeePerGas", "signature"}},
        {19, 51, {"sender", "nonce", "callData", "callGasLimit", "verificationGasLimit", "preVerificationGas",
                  "maxFeePerGas", "maxPriorityFeePerGas", "signature"}},
        {20, 52, {"sender", "nonce", "factory", "factoryData", "callData", "callGasLimit", "verificationGasLimit",
                  "preVerificationGas", "maxFeePerGas", "maxPriorityFeePerGas", "paymaster",
                  "paymasterVerificationGasLimit", "paymasterPostOpGasLimit", "paymasterData", "signature"}},
    };
    // A factory needs 20 bytes. A paymaster needs 52: its address and two 16-byte gas limits. One
    // byte less, 19 or 51, and the fields are left out as if the bytes were empty. At exactly 20
    // and 52 they appear, with no data left over.
    for (const auto& c : cases) {
        std::vector<std::uint8_t> init(c.initLen, 0x77), pm(c.pmLen, 0);
        // Byte 35 is the last of bytes 20 to 35, the verification gas limit in big-endian order,
        // so the limit reads 0x1. The size check keeps the write inside the shorter buffers.
        if (c.pmLen >= 52) pm[35] = 1;
        core::UserOp op;
        op.initCode = init;
        op.paymasterAndData = pm;
        Arena arena(cHeap());
        auto v = test::toJsonValue(op, arena.allocator(), std::span<const std::uint8_t, 65>(sig, 65));
        ASSERT_TRUE(v);
        std::vector<std::string> keys;
        for (const auto& m : v->members()) {
            keys.emplace_back(m.key);
            EXPECT_TRUE(m.value.isString());
        }
        // Vectors are compared in order, so this checks the sequence of the keys as well as their
        // presence.
        EXPECT_EQ(keys, c.keys);
        if (c.initLen == 20) {
            EXPECT_EQ(v->find("factoryData")->str(), "0x");
            EXPECT_EQ(v->find("paymasterData")->str(), "0x");
            EXPECT_EQ(v->find("paymasterVerificationGasLimit")->str(), "0x1");
            EXPECT_EQ(v->find("factory")->str(), "0x" + std::string(40, '7'));
        }
    }
}

TEST(UserOp, RecordOutlivesAccountAndContext) {
    test::UserOp op;
    {
        Fixture f;
        // The fixture is destroyed at the end of this block, while the record moves out to the
        // outer handle.
        op = build(f.account.get(), {aa_call{}});
    }
    const char gas[] = "{\"callGasLimit\":\"0x10\"}";
    // The size leaves out the literal's closing null byte, which is not part of the JSON.
    EXPECT_EQ(aa_userop_apply_gas_json(op.get(), reinterpret_cast<const std::uint8_t*>(gas), sizeof gas - 1), AA_OK);
    const char pm[] = "{\"paymaster\":\"0x1111111111111111111111111111111111111111\",\"paymasterData\":\"0x01\"}";
    EXPECT_EQ(aa_userop_apply_paymaster_json(op.get(), reinterpret_cast<const std::uint8_t*>(pm), sizeof pm - 1), AA_OK);
    // The gas value set first is still there after the paymaster fields were applied, so the
    // second call adds to the record instead of resetting it.
    EXPECT_NE(textOf(op.get()).find("\"callGasLimit\":\"0x10\""), std::string::npos);
}
