// EIP-7702 accounts against the devnet's EntryPoint v0.8, Simple7702Account,
// bundler and hosted endpoint: the first send delegates the key's own address,
// later ones carry no authorization, and what the library hashes and signs is
// what the EntryPoint and the chain accept.
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <random>

#include "e2e/devnet.hpp"
#include "handles/userop.hpp"
#include "support/fault_sweep.hpp"
#include "support/http_post.hpp"
#include "utils/arena.hpp"

using namespace devnet;

namespace {

const std::string kDelegate = "0xe6cae83bde06e4c305530e199d7217f42808555b";
const std::string kEntryPointV08 = "0x4337084D9E255Ff0702461CF8895CE9E3b5Ff108";

std::array<std::uint8_t, 32> randomKey() {
    std::random_device rd;
    std::array<std::uint8_t, 32> k{};
    do {
        for (auto& b : k) b = static_cast<std::uint8_t>(rd());
    } while (k[0] == 0 || k[0] == 0xff);  // comfortably inside (0, n)
    return k;
}

// r || s || v (v 27 or 28) of the digest by the key, made apart from the library.
std::array<std::uint8_t, 65> signElsewhere(const std::array<std::uint8_t, 32>& key, const std::uint8_t* digest) {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    secp256k1_ecdsa_recoverable_signature sig;
    EXPECT_EQ(secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest, key.data(), nullptr, nullptr), 1);
    std::array<std::uint8_t, 65> out{};
    int recid = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out.data(), &recid, &sig);
    out[64] = static_cast<std::uint8_t>(27 + recid);
    secp256k1_context_destroy(ctx);
    return out;
}

std::string codeOf(const std::string& address) { return node("eth_getCode", "[" + devnet::quoted(address) + ",\"latest\"]"); }

// ABI words of a dynamic bytes value: length and padded data.
std::string bytesTail(std::span<const std::uint8_t> b) {
    std::uint8_t length[32];
    U256::fromU64(b.size()).toBigEndian(length);
    std::string out = toHex(length, 32);
    std::string data = toHex(b.data(), b.size());
    data.append((64 - data.size() % 64) % 64, '0');
    return out + data;
}

// EntryPoint v0.8's own getUserOpHash of the record, through eth_call. The
// operation carries no init code, so the EntryPoint needs no code at the
// sender to hash it.
std::string entryPointHash(const aa_userop* op) {
    const core::UserOp& u = op->op;
    auto word = [](const U256& v) {
        std::uint8_t w[32];
        v.toBigEndian(w);
        return toHex(w, 32);
    };
    auto gasWord = [](U128 hi, U128 lo) {
        std::uint8_t w[32];
        u128ToBigEndian(hi, w);
        u128ToBigEndian(lo, w + 16);
        return toHex(w, 32);
    };
    const std::span<const std::uint8_t> fields[] = {u.initCode, u.callData, u.paymasterAndData, op->signature};
    // The tuple's head: 9 words, the four byte strings as offsets within it.
    std::string head, tail;
    std::size_t offset = 9 * 32;
    std::vector<std::string> offsets;
    for (const auto& f : fields) {
        offsets.push_back(word(U256::fromU64(offset)));
        const std::string t = bytesTail(f);
        tail += t;
        offset += t.size() / 2;
    }
    head = std::string(24, '0') + toHex(u.sender.bytes) + word(u.nonce) + offsets[0] + offsets[1] +
           gasWord(u.verificationGasLimit, u.callGasLimit) + word(u.preVerificationGas) +
           gasWord(u.maxPriorityFeePerGas, u.maxFeePerGas) + offsets[2] + offsets[3];
    const std::string data = "0x22cdde4c" + word(U256::fromU64(32)) + head + tail;
    const std::string result = node("eth_call", "[{\"to\":\"" + kEntryPointV08 + "\",\"data\":\"" + data + "\"},\"latest\"]");
    return result.size() > 2 ? result.substr(1, result.size() - 2) : result;
}

std::string hashOf(const aa_userop* op, const aa_account* account) {
    std::uint8_t h[32];
    EXPECT_EQ(aa_userop_hash(op, account, h), AA_OK);
    return "0x" + toHex(h, 32);
}

struct Eip7702 : Devnet {
    std::array<std::uint8_t, 32> key = randomKey();
    test::Signer signer = test::makeLocalSigner(key.data());
    test::Account account;
    std::string address;

    void SetUp() override {
        Devnet::SetUp();
        aa_account* a = nullptr;
        ASSERT_EQ(aa_account_create_7702(ctx.get(), signer.get(), nullptr, &a), AA_OK);
        account.reset(a);
        address = addressOf(a);
    }
    bool delegated() { return codeOf(address) == devnet::quoted("0xef0100" + kDelegate.substr(2)); }

    test::UserOp prepare(std::vector<aa_call> calls) {
        aa_userop* op = nullptr;
        EXPECT_EQ(aa_prepare_userop(account.get(), calls.data(), calls.size(), nullptr, &op), AA_OK)
            << aa_get_last_error();
        return test::UserOp(op);
    }
};

}  // namespace

// The first send delegates the address (its code becomes the designator of
// Simple7702Account) and runs a batch; the next one carries no authorization;
// the address keeps its own balance and pays for both.
TEST_F(Eip7702, TheFirstSendDelegatesAndLaterOnesRunWithoutAnAuthorization) {
    fund(address, "0xde0b6b3a7640000");
    std::int32_t deployed = -1;
    ASSERT_EQ(aa_account_is_deployed(account.get(), &deployed), AA_OK);
    EXPECT_EQ(deployed, 0);

    std::uint8_t hash[32];
    const aa_call batch[] = {transfer(0x61, 3), transfer(0x62, 4)};
    std::string receipt = sendAndWait(account.get(), {batch[0], batch[1]}, hash);
    ASSERT_TRUE(succeeded(receipt)) << receipt;
    expectOwnEvent(receipt, hash, address);
    EXPECT_TRUE(delegated()) << codeOf(address);
    ASSERT_EQ(aa_account_is_deployed(account.get(), &deployed), AA_OK);
    EXPECT_EQ(deployed, 1);
    EXPECT_EQ(node("eth_getTransactionCount", "[" + devnet::quoted(address) + ",\"latest\"]"), "\"0x1\"")
        << "the authorization used the address's nonce";

    auto op = prepare({transfer(0x63, 5)});
    EXPECT_FALSE(op->op.authorization) << "a delegated address needs no authorization";
    receipt = sendAndWait(account.get(), {transfer(0x63, 5)}, hash);
    ASSERT_TRUE(succeeded(receipt)) << receipt;
    expectOwnEvent(receipt, hash, address);
    std::uint8_t nonce[32];
    ASSERT_EQ(aa_account_get_nonce(account.get(), nullptr, nonce), AA_OK);
    EXPECT_EQ(nonce[31], 2) << "EntryPoint v0.8's nonce of the address";
}

// The hash the library gives is the EntryPoint's own, for an operation
// without and with an authorization attached, and with a paymaster.
TEST_F(Eip7702, TheHashIsTheEntryPointsWithOrWithoutAuthorizationAndPaymaster) {
    aa_call call = transfer(0x64, 0);
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_userop_build(account.get(), &call, 1, &raw), AA_OK);
    test::UserOp built(raw);
    const std::string gas = R"({"callGasLimit":"0x1d4c0","verificationGasLimit":"0x30d40","preVerificationGas":"0xc350",)"
                            R"("maxFeePerGas":"0xb2d05e00","maxPriorityFeePerGas":"0x3b9aca00"})";
    ASSERT_EQ(aa_userop_apply_gas_json(built.get(), reinterpret_cast<const std::uint8_t*>(gas.data()), gas.size()), AA_OK);
    EXPECT_EQ(hashOf(built.get(), account.get()), entryPointHash(built.get()));
    aa_authorization auth{};
    auth.struct_size = sizeof auth;
    ASSERT_EQ(aa_account_sign_authorization(account.get(), 0, &auth), AA_OK);
    ASSERT_EQ(aa_userop_set_authorization(built.get(), &auth), AA_OK);
    EXPECT_EQ(hashOf(built.get(), account.get()), entryPointHash(built.get()));
    const std::string pm = R"({"paymaster":")" + env("DEVNET_PAYMASTER_V08") +
                           R"(","paymasterData":"0xabcd","paymasterVerificationGasLimit":"0x1","paymasterPostOpGasLimit":"0x2"})";
    ASSERT_EQ(aa_userop_apply_paymaster_json(built.get(), reinterpret_cast<const std::uint8_t*>(pm.data()), pm.size()),
              AA_OK);
    EXPECT_EQ(hashOf(built.get(), account.get()), entryPointHash(built.get()));
}

// Sponsored by the hosted endpoint's v0.8 paymaster: the address holds
// nothing and keeps nothing spent.
TEST_F(Eip7702, ASponsoredFirstSendDelegatesAnEmptyAddress) {
    ASSERT_EQ(aa_context_set_paymaster_middleware(ctx.get(), aa_paymaster_vantor), AA_OK);
    std::uint8_t hash[32];
    const std::string receipt = sendAndWait(account.get(), {transfer(0x65, 0)}, hash);
    ASSERT_TRUE(succeeded(receipt)) << receipt;
    expectOwnEvent(receipt, hash, address);
    EXPECT_NE(receipt.find(env("DEVNET_PAYMASTER_V08").substr(2)), std::string::npos) << receipt;
    EXPECT_TRUE(delegated());
    EXPECT_EQ(balanceOf(address), "0x0");
}

// A prepared operation whose signature and authorization are both made
// apart from the library (a hardware key, say), attached and submitted.
TEST_F(Eip7702, APreparedOperationSignedElsewhereWithAnAuthorizationSignedElsewhere) {
    fund(address, "0xde0b6b3a7640000");
    auto op = prepare({transfer(0x66, 1)});
    ASSERT_TRUE(op->op.authorization);

    aa_authorization auth{};
    auth.struct_size = sizeof auth;
    auth.chain_id = std::stoull(env("DEVNET_CHAIN_ID"));
    std::memcpy(auth.address, fromHex(kDelegate).data(), 20);
    auth.nonce = 0;
    std::uint8_t digest[32];
    ASSERT_EQ(aa_authorization_hash(&auth, digest), AA_OK);
    const auto auth_sig = signElsewhere(key, digest);
    std::memcpy(auth.r, auth_sig.data(), 32);
    std::memcpy(auth.s, auth_sig.data() + 32, 32);
    auth.y_parity = static_cast<std::uint8_t>(auth_sig[64] - 27);
    ASSERT_EQ(aa_userop_set_authorization(op.get(), &auth), AA_OK);

    std::uint8_t hash[32];
    ASSERT_EQ(aa_userop_hash(op.get(), account.get(), hash), AA_OK);
    const auto sig = signElsewhere(key, hash);
    ASSERT_EQ(aa_userop_set_signature(op.get(), sig.data(), sig.size()), AA_OK);
    std::uint8_t sent[32];
    ASSERT_EQ(aa_userop_send(op.get(), account.get(), sent), AA_OK) << aa_get_last_error();
    EXPECT_EQ(toHex(sent, 32), toHex(hash, 32));
    const std::string receipt = waitReceipt(account.get(), sent);
    ASSERT_TRUE(succeeded(receipt)) << receipt;
    EXPECT_TRUE(delegated());
}

// An authorization for a nonce the address has moved past: a prepared
// operation is refused at submission, and a send whose read of the nonce goes
// stale is refused at its estimate; the bundler's reason is in the RPC error
// record either way, and the address stays undelegated.
TEST_F(Eip7702, AnAuthorizationForAStaleNonceIsRefusedWithTheBundlersReason) {
    fund(address, "0xde0b6b3a7640000");
    auto op = prepare({transfer(0x67, 1)});
    ASSERT_TRUE(op->op.authorization);
    ASSERT_EQ(op->op.authorization->nonce, 0u);
    node("anvil_setNonce", "[" + devnet::quoted(address) + ",\"0x1\"]");
    ASSERT_EQ(aa_userop_sign(op.get(), account.get()), AA_OK);
    std::uint8_t hash[32];
    EXPECT_EQ(test::quietly([&] { return aa_userop_send(op.get(), account.get(), hash); }), AA_ERR_RPC);
    aa_rpc_error error{};
    ASSERT_EQ(aa_get_last_rpc_error(&error), 1);
    EXPECT_STREQ(error.method, "eth_sendUserOperation");
    EXPECT_NE(std::string(error.message).find("nonce"), std::string::npos) << error.message;

    // The send reads the nonce through a transport that answers one behind
    // the node, as if the address had moved on in between.
    struct Forward {
        std::string url;
        static int call(void* self, const char*, const std::uint8_t* body, std::size_t len, std::uint8_t** out,
                        std::size_t* out_len) {
            const std::string_view request(reinterpret_cast<const char*>(body), len);
            vantor::Arena arena(cHeap());
            auto reply = test::httpPost(arena.allocator(), static_cast<Forward*>(self)->url, request);
            if (!reply) return 1;
            std::string text(*reply);
            if (request.find("eth_getTransactionCount") != std::string_view::npos) {
                const auto at = text.find("\"result\":\"0x1\"");
                if (at != std::string::npos) text.replace(at, 14, "\"result\":\"0x0\"");
            }
            *out = static_cast<std::uint8_t*>(std::malloc(text.size()));
            std::memcpy(*out, text.data(), text.size());
            *out_len = text.size();
            return 0;
        }
    } forward{env("DEVNET_RPC_URL")};
    ASSERT_EQ(aa_context_set_http_transport(ctx.get(), Forward::call, &forward), AA_OK);
    EXPECT_EQ(test::quietly([&] { return aa_send_userop(account.get(), std::vector{transfer(0x67, 1)}.data(), 1, hash); }),
              AA_ERR_GAS_ESTIMATION)
        << aa_get_last_error();
    ASSERT_EQ(aa_get_last_rpc_error(&error), 1);
    EXPECT_STREQ(error.method, "eth_estimateUserOperationGas");
    EXPECT_NE(std::string(error.message).find("nonce"), std::string::npos) << error.message;
    EXPECT_EQ(codeOf(address), "\"0x\"");
}

// An address that holds a contract is refused before anything is signed or
// sent to the bundler.
TEST_F(Eip7702, AContractAddressIsRefusedBeforeAnySignature) {
    node("anvil_setCode", "[" + devnet::quoted(address) + ",\"0x6080604052\"]");
    std::uint8_t hash[32];
    EXPECT_EQ(aa_send_userop(account.get(), std::vector{transfer(0x68, 0)}.data(), 1, hash), AA_ERR_ACCOUNT_CODE);
    EXPECT_STREQ(aa_get_last_error(), "the EIP-7702 account's address holds contract code, not a delegation");
    aa_userop* op = nullptr;
    EXPECT_EQ(aa_prepare_userop(account.get(), std::vector{transfer(0x68, 0)}.data(), 1, nullptr, &op),
              AA_ERR_ACCOUNT_CODE);
    EXPECT_EQ(op, nullptr);
}
