// Signature checks against the devnet: a plain key, an EIP-7702 delegation to
// the standard Simple7702Account, and the devnet's ERC-1271 test account
// behind its factory, before deployment (wrapped) and after; a wrong
// signature or hash is a verdict of 0, never a failure.
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/signature_check.hpp"
#include "e2e/devnet.hpp"
#include "support/fault_sweep.hpp"
#include "utils/arena.hpp"

using namespace devnet;

namespace {

std::array<std::uint8_t, 32> randomBytes32() {
    std::random_device rd;
    std::array<std::uint8_t, 32> k{};
    do {
        for (auto& b : k) b = static_cast<std::uint8_t>(rd());
    } while (k[0] == 0 || k[0] == 0xff);  // a key comfortably inside (0, n)
    return k;
}

// r || s || v (v 27 or 28): the key's plain signature of the digest.
std::vector<std::uint8_t> sign(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 32>& digest) {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    secp256k1_ecdsa_recoverable_signature sig;
    EXPECT_EQ(secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest.data(), key.data(), nullptr, nullptr), 1);
    std::vector<std::uint8_t> out(65);
    int recid = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out.data(), &recid, &sig);
    out[64] = static_cast<std::uint8_t>(27 + recid);
    secp256k1_context_destroy(ctx);
    return out;
}

std::array<std::uint8_t, 20> addressOfKey(const std::array<std::uint8_t, 32>& key) {
    auto signer = test::makeLocalSigner(key.data());
    aa_context* c = nullptr;
    EXPECT_EQ(aa_context_create("", "", "", 1, &c), AA_OK);
    test::Context ctx(c);
    aa_account* a = nullptr;
    EXPECT_EQ(aa_account_create_7702(ctx.get(), signer.get(), nullptr, &a), AA_OK);
    test::Account account(a);
    std::array<std::uint8_t, 20> out{};
    EXPECT_EQ(aa_account_get_address(a, out.data()), AA_OK);
    return out;
}

std::string word(const std::uint8_t* twenty) { return std::string(24, '0') + toHex(twenty, 20); }

// The selector of a function signature.
std::string selector(std::string_view signature) {
    const auto d = crypto::hash(signature.data(), signature.size());
    return toHex(d.data(), 4);
}

struct SignatureCheck : Devnet {
    std::array<std::uint8_t, 32> key = randomBytes32();
    std::array<std::uint8_t, 20> owner = addressOfKey(key);
    std::array<std::uint8_t, 32> hash = randomBytes32();
    std::array<std::uint8_t, 32> otherHash = randomBytes32();

    // The verdict, which must be given (AA_OK).
    int verdict(const std::uint8_t* address, const std::array<std::uint8_t, 32>& digest,
                const std::vector<std::uint8_t>& sig) {
        std::int32_t valid = -1;
        const aa_status st = test::quietly(
            [&] { return aa_verify_signature(ctx.get(), address, digest.data(), sig.data(), sig.size(), &valid); });
        EXPECT_EQ(st, AA_OK) << aa_get_last_error();
        return valid;
    }
    // The right signature verifies; another key's, and the right one for
    // another hash, do not.
    void expectOnlyTheOwners(const std::uint8_t* address, const std::vector<std::uint8_t>& good,
                             const std::vector<std::uint8_t>& otherKey, const std::vector<std::uint8_t>& otherHashSig) {
        EXPECT_EQ(verdict(address, hash, good), 1);
        EXPECT_EQ(verdict(address, hash, otherKey), 0);
        EXPECT_EQ(verdict(address, hash, otherHashSig), 0);
        EXPECT_EQ(verdict(address, otherHash, good), 0);
    }
};

}  // namespace

TEST_F(SignatureCheck, APlainKey) {
    const auto stranger = randomBytes32();
    expectOnlyTheOwners(owner.data(), sign(key, hash), sign(stranger, hash), sign(key, otherHash));
}

// The standard delegate answers ERC-1271 with its owner's plain signature.
TEST_F(SignatureCheck, AnEip7702Delegation) {
    const std::string address = hexAddress(owner.data());
    node("anvil_setCode", "[" + devnet::quoted(address) + ",\"0xef0100e6cae83bde06e4c305530e199d7217f42808555b\"]");
    const auto stranger = randomBytes32();
    expectOnlyTheOwners(owner.data(), sign(key, hash), sign(stranger, hash), sign(key, otherHash));
}

// The devnet's ERC-1271 test account behind its factory: wrapped before it
// exists (the check runs the factory call in its simulation only), plain or
// wrapped once deployed.
TEST_F(SignatureCheck, AnErc1271AccountBehindItsFactoryBeforeAndAfterDeployment) {
    const std::string factory = env("DEVNET_ERC1271_FACTORY");
    ASSERT_FALSE(factory.empty());
    const auto salt = randomBytes32();
    const std::string args = word(owner.data()) + toHex(salt.data(), 32);
    std::string address = node("eth_call", "[{\"to\":\"" + factory + "\",\"data\":\"0x" +
                                               selector("getAddress(address,uint256)") + args + "\"},\"latest\"]");
    ASSERT_EQ(address.size(), 2u + 66u) << address;
    address = "0x" + address.substr(1 + 2 + 24, 40);
    const auto account = fromHex(address);
    ASSERT_FALSE(hasCode(address));

    // The init code: the factory, then createAccount(owner, salt).
    std::vector<std::uint8_t> init = fromHex(factory);
    const auto call = fromHex(selector("createAccount(address,uint256)") + args);
    init.insert(init.end(), call.begin(), call.end());
    Arena arena(cHeap());
    auto wrap = [&](const std::vector<std::uint8_t>& sig) {
        auto w = core::wrapSignature(arena.allocator(), init, sig);
        EXPECT_TRUE(w);
        return std::vector<std::uint8_t>(w->begin(), w->end());
    };
    const auto stranger = randomBytes32();
    const auto good = sign(key, hash);
    expectOnlyTheOwners(account.data(), wrap(good), wrap(sign(stranger, hash)), wrap(sign(key, otherHash)));
    EXPECT_FALSE(hasCode(address)) << "the check deploys nothing";
    EXPECT_EQ(verdict(account.data(), hash, good), 0) << "unwrapped, an address without code has no key";

    // Garbage before the magic: a wrapper that does not decode.
    std::vector<std::uint8_t> garbage(100 + 32, 0xee);
    std::memcpy(garbage.data() + 100, core::kWrappedSignatureMagic, 32);
    EXPECT_EQ(verdict(account.data(), hash, garbage), 0);
    EXPECT_EQ(verdict(account.data(), hash,
                      std::vector<std::uint8_t>(std::begin(core::kWrappedSignatureMagic),
                                                std::end(core::kWrappedSignatureMagic))),
              0);

    // Deployed by anyone: then the plain signature verifies, and the wrapped
    // one still does.
    node("eth_sendTransaction", "[{\"from\":\"" + env("DEVNET_FUNDED_ADDRESS") + "\",\"to\":\"" + factory +
                                    "\",\"data\":\"0x" + toHex(call.data(), call.size()) + "\"}]");
    for (int i = 0; i < 100 && !hasCode(address); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(hasCode(address));
    expectOnlyTheOwners(account.data(), good, sign(stranger, hash), sign(key, otherHash));
    EXPECT_EQ(verdict(account.data(), hash, wrap(good)), 1);
}
