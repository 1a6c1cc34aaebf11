/*
 * Tests signers made from a private key, generated, or backed by callbacks. A handle comes from a
 * C entry point, is bound to a set of functions with a context, and signs through those, so the
 * tests keep the handle alive while they use the binding. Signatures are checked against vectors
 * or by recovering the address with libsecp256k1, not by the signer itself. The error tests first
 * store a known last error and then look whether the call replaced it.
 */
#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <string>

#include "c_api/last_error.hpp"
#include "handles/signer.hpp"
#include "signers/local.hpp"
#include "support/handles.hpp"
#include "support/vectors.hpp"

using namespace vantor;
using test::fromHex;
using test::toHex;

namespace {

// Recovers the signer address of a 65-byte r || s || v signature over a digest,
// independently of the library's signing path.
std::string recoverAddress(const signers::Signature& sig, const crypto::Digest& digest) {
    // Recovery works on public data alone, so a verification context is enough.
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_VERIFY);
    secp256k1_ecdsa_recoverable_signature rs;
    secp256k1_pubkey pub;
    std::uint8_t out[65];
    std::size_t len = sizeof out;
    std::string result;
    // The last byte holds 27 plus the recovery id, so 28 gives id 1. The library takes ids 0 to 3
    // and treats others as an illegal argument. The steps run in order and stop at the first
    // failure, which leaves the result empty; that cannot equal a 40-digit address.
    if (secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &rs, sig.data(), sig[64] - 27) == 1 &&
        secp256k1_ecdsa_recover(ctx, &pub, &rs, digest.data()) == 1 &&
        secp256k1_ec_pubkey_serialize(ctx, out, &len, &pub, SECP256K1_EC_UNCOMPRESSED) == 1) {
        // The serialized key is a one-byte prefix and 64 bytes of coordinates. The address is the
        // last 20 bytes of the 32-byte hash of those 64, hence the offsets 1 and 12.
        result = toHex(crypto::hash(out + 1, 64).data() + 12, 20);
    }
    secp256k1_context_destroy(ctx);
    return result;
}

// Dereferences the handle, so callers check that creation succeeded first.
signers::Signer bound(aa_signer* s) { return signers::bindSigner(*s); }

// The order n of the secp256k1 group. Valid private keys run from 1 to n - 1.
const std::string kGroupOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

}  // namespace

TEST(LocalSigner, MatchesIndependentEip191Vectors) {
    for (const auto& v : test::vectors("eip191").items()) {
        const auto key = fromHex(test::field(v, "privateKey"));
        test::Signer s = test::makeLocalSigner(key.data());
        ASSERT_TRUE(s);
        const signers::Signer sig = bound(s.get());
        EXPECT_EQ("0x" + toHex(sig.getAddress(sig.context).bytes), test::field(v, "address"));
        const auto message = fromHex(test::field(v, "message"));
        auto signature = sig.signMessage(sig.context, message);
        ASSERT_TRUE(signature);
        // Comparing all 65 bytes works because signing is deterministic; a random nonce would give
        // a different signature on each run.
        EXPECT_EQ("0x" + toHex(*signature), test::field(v, "signature"));
    }
}

TEST(LocalSigner, SignHashIsRawDeterministicAndRecoverable) {
    const auto key = test::key32(7);
    test::Signer a = test::makeLocalSigner(key.data());
    // A second handle from the same key: equal signatures below show that nothing depends on the
    // handle or on chance.
    test::Signer b = test::makeLocalSigner(key.data());
    ASSERT_TRUE(a && b);
    const signers::Signer sa = bound(a.get()), sb = bound(b.get());
    const Address addr = sa.getAddress(sa.context);
    EXPECT_EQ(addr, sb.getAddress(sb.context));

    crypto::Digest digest;
    digest.fill(0x42);
    auto s1 = sa.signHash(sa.context, digest);
    auto s2 = sb.signHash(sb.context, digest);
    auto typed = sa.signTypedDataHash(sa.context, digest);
    ASSERT_TRUE(s1 && s2 && typed);
    EXPECT_EQ(*s1, *s2);
    EXPECT_EQ(*s1, *typed);
    EXPECT_TRUE((*s1)[64] == 27 || (*s1)[64] == 28);
    EXPECT_EQ(recoverAddress(*s1, digest), toHex(addr.bytes));

    // The same 32 bytes as a message are signed under the EIP-191 digest.
    auto asMessage = sa.signMessage(sa.context, digest);
    ASSERT_TRUE(asMessage);
    // Signing as a message must differ from signing the raw digest; the next check pins down which
    // digest was used instead.
    EXPECT_NE(*asMessage, *s1);
    EXPECT_EQ(recoverAddress(*asMessage, signers::personalMessageDigest(digest)), toHex(addr.bytes));
}

TEST(LocalSigner, EmptyMessageDigestUsesLengthZero) {
    // The literal is split because a hex escape takes in every hex digit after it, and the E of
    // Ethereum is one. The final 0 is the message length in decimal, so the preimage is 27 bytes
    // long.
    const std::string preimage = std::string("\x19") + "Ethereum Signed Message:\n0";
    EXPECT_EQ(signers::personalMessageDigest({}), crypto::hash(preimage.data(), preimage.size()));
}

TEST(LocalSigner, RejectsKeysOutsideTheScalarRange) {
    // The order ends in the digit 1, so putting 0 there gives n - 1 without a borrow. It is the
    // largest key accepted, next to n itself, which is refused.
    const std::string order_minus_one = kGroupOrder.substr(0, 63) + "0";
    struct Case {
        std::string key;
        bool ok;
    } cases[] = {
        {std::string(64, '0'), false},
        {kGroupOrder, false},
        {std::string(64, 'f'), false},
        {order_minus_one, true},
        {std::string(63, '0') + "1", true},
    };
    for (const auto& c : cases) {
        const auto key = fromHex(c.key);
        // A success must leave this text alone and a refusal must replace it.
        capi::setLastError({"earlier"});
        aa_signer* out = reinterpret_cast<aa_signer*>(0x1);
        const aa_status st = aa_signer_local(key.data(), &out);
        if (c.ok) {
            // Must be an ASSERT: after a failure out would still be the marker, and destroying
            // that would touch an invalid address.
            ASSERT_EQ(st, AA_OK) << c.key;
            EXPECT_STREQ(aa_get_last_error(), "earlier");
            aa_signer_destroy(out);
        } else {
            EXPECT_EQ(st, AA_ERR_INVALID_PRIVATE_KEY) << c.key;
            EXPECT_STREQ(aa_get_last_error(), "failed to initialize local signer from private key");
            EXPECT_EQ(out, reinterpret_cast<aa_signer*>(0x1)) << "output untouched";
        }
    }
}

TEST(LocalSigner, ArgumentChecks) {
    capi::setLastError({"earlier"});
    const auto key = test::key32(1);
    EXPECT_EQ(aa_signer_local(nullptr, nullptr), AA_ERR_NULL_ARGUMENT);
    // The output pointer is checked before the key. With a good output, a null key counts as an
    // invalid private key.
    EXPECT_EQ(aa_signer_local(key.data(), nullptr), AA_ERR_NULL_ARGUMENT);
    aa_signer* out = nullptr;
    EXPECT_EQ(aa_signer_local(nullptr, &out), AA_ERR_INVALID_PRIVATE_KEY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(aa_signer_generate(nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_signer_custom(nullptr, nullptr, nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_signer_custom(nullptr, nullptr, &out), AA_ERR_NULL_SIGNER);
    // These refusals report through the status alone; even the null key leaves the text, unlike
    // the out-of-range keys above.
    EXPECT_STREQ(aa_get_last_error(), "earlier");
    aa_signer_destroy(nullptr);
}

TEST(LocalSigner, GeneratedKeysAreUsableAndDistinct) {
    aa_signer* a = nullptr;
    aa_signer* b = nullptr;
    ASSERT_EQ(aa_signer_generate(&a), AA_OK);
    ASSERT_EQ(aa_signer_generate(&b), AA_OK);
    // The handles take ownership once both creations have succeeded, and the bindings below use
    // the same raw pointers.
    test::Signer ha(a), hb(b);
    const signers::Signer sa = bound(a), sb = bound(b);
    EXPECT_NE(sa.getAddress(sa.context), sb.getAddress(sb.context));
    crypto::Digest d{};
    auto sig = sa.signHash(sa.context, d);
    ASSERT_TRUE(sig);
    EXPECT_EQ(recoverAddress(*sig, d), toHex(sa.getAddress(sa.context).bytes));
}

TEST(LocalSigner, DestroyWipesTheKey) {
    const auto key = test::key32(9);
    aa_signer* s = nullptr;
    ASSERT_EQ(aa_signer_local(key.data(), &s), AA_OK);
    // Shows that the key does sit in the record at this place, so that finding zeros there later
    // means it was wiped.
    EXPECT_EQ(0, std::memcmp(s->state.local.privateKey, key.data(), 32));
    // Destroy through a copy of the allocator that records what it frees.
    struct Spy {
        // Destroying a signer should need no new memory, so these two just fail.
        static void* alloc(void*, std::size_t, std::size_t) { return nullptr; }
        static void* realloc(void*, void*, std::size_t, std::size_t, std::size_t) { return nullptr; }
        static void free(void* ctx, void* p, std::size_t n) {
            auto* seen = static_cast<std::array<std::uint8_t, sizeof(aa_signer)>*>(ctx);
            // The copy is taken before the block is released, as reading it afterwards would be
            // undefined. The target has room for one aa_signer, so n must not be larger. std::free
            // fits only while aa_signer_local takes its block from the C heap.
            std::memcpy(seen->data(), p, n);
            std::free(p);
        }
    };
    static constexpr Allocator::VTable vt{Spy::alloc, Spy::realloc, Spy::free};
    std::array<std::uint8_t, sizeof(aa_signer)> seen{};
    // Swapped in after creation, so the block is allocated normally and only its release goes
    // through the spy.
    s->allocator = Allocator{&seen, &vt};
    aa_signer_destroy(s);
    const auto* freed = reinterpret_cast<const aa_signer*>(seen.data());
    const std::array<std::uint8_t, 32> zero{};
    EXPECT_EQ(0, std::memcmp(freed->state.local.privateKey, zero.data(), 32));
}

TEST(CustomSigner, ForwardsToCallbacks) {
    test::FakeSigner fake;
    std::memset(fake.address, 0x44, 20);
    test::Signer s = fake.make();
    ASSERT_TRUE(s);
    const signers::Signer sig = bound(s.get());
    EXPECT_EQ(toHex(sig.getAddress(sig.context).bytes), std::string(40, '4'));
    // An empty message reaches the callback as a null pointer, so a callback must go by the
    // length.
    auto m = sig.signMessage(sig.context, {});
    ASSERT_TRUE(m);
    EXPECT_TRUE(fake.lastMessageWasNull);
    EXPECT_EQ((*m)[64], 0xab);  // v passed on unchanged

    // A nonzero callback result fails all three ways of signing, not just the hash one tried
    // first.
    fake.signResult = 1;
    auto failed = sig.signHash(sig.context, crypto::Digest{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), Failure::SigningFailed);
    EXPECT_FALSE(sig.signMessage(sig.context, {}));
    EXPECT_FALSE(sig.signTypedDataHash(sig.context, crypto::Digest{}));
}
