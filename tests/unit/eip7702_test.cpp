// EIP-7702 accounts on EntryPoint v0.8 offline and over a scripted transport:
// hashes, authorizations and call data against independent vectors, the
// record's JSON, the checks of the new entry points, and what a send reads
// and attaches before its first signature.
#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <string>
#include <vector>

#include "core/delegate.hpp"
#include "core/userop.hpp"
#include "handles/account.hpp"
#include "handles/userop.hpp"
#include "support/fault_sweep.hpp"
#include "support/handles.hpp"
#include "support/scripted_transport.hpp"
#include "support/vectors.hpp"
#include "utils/arena.hpp"

using namespace vantor;
using test::fromHex;
using test::toHex;

namespace {

// secp256k1's group order, big-endian.
constexpr std::uint8_t kOrder[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                     0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
// Its half, rounded down: the largest low s.
constexpr std::uint8_t kHalfOrder[32] = {0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                         0xff, 0xff, 0xff, 0xff, 0xff, 0x5d, 0x57, 0x6e, 0x73, 0x57, 0xa4,
                                         0x50, 0x1d, 0xdf, 0xe9, 0x2f, 0x46, 0x68, 0x1b, 0x20, 0xa0};

// The operation refers to its byte strings and does not own them. The caller therefore passes in
// the three vectors and must keep them alive and unchanged as long as the result is used.
core::UserOp opOf(const json::Value& v, std::vector<std::uint8_t>& init, std::vector<std::uint8_t>& call,
                  std::vector<std::uint8_t>& pm) {
    init = fromHex(test::field(v, "initCode"));
    call = fromHex(test::field(v, "callData"));
    pm = fromHex(test::field(v, "paymasterAndData"));
    core::UserOp op;
    // Dereferenced without a check: a vector must hold a valid address.
    op.sender = *Address::fromHex(test::field(v, "sender"));
    op.nonce = test::decimal256(test::field(v, "nonce"));
    op.initCode = init;
    op.callData = call;
    // The fields have two widths. The call and verification gas and both fees are cut to their low
    // 128 bits, while nonce and preVerificationGas keep all 256.
    op.callGasLimit = test::decimal256(test::field(v, "callGasLimit")).low128();
    op.verificationGasLimit = test::decimal256(test::field(v, "verificationGasLimit")).low128();
    op.preVerificationGas = test::decimal256(test::field(v, "preVerificationGas"));
    op.maxFeePerGas = test::decimal256(test::field(v, "maxFeePerGas")).low128();
    op.maxPriorityFeePerGas = test::decimal256(test::field(v, "maxPriorityFeePerGas")).low128();
    op.paymasterAndData = pm;
    return op;
}

// Keeps limb 0 alone, so it suits values that fit in 64 bits.
std::uint64_t decimal64(std::string_view text) { return test::decimal256(text).limb[0]; }

// Turns a JSON list of calls into C records. Each record points at bytes held in `data`, so `data`
// has to outlive the returned calls.
std::vector<aa_call> callsOf(const json::Value& list, std::vector<std::vector<std::uint8_t>>& data) {
    std::vector<aa_call> calls;
    data.reserve(list.items().size());
    for (const auto& c : list.items()) {
        aa_call call{};
        // Copies exactly 20 bytes, so the vector's target must decode to at least that many.
        std::memcpy(call.target, fromHex(test::field(c, "target")).data(), 20);
        test::decimal256(test::field(c, "value")).toBigEndian(call.value);
        data.push_back(fromHex(test::field(c, "data")));
        // Taken from the stored vector after the push, not from the temporary that was moved into
        // it.
        call.data = data.back().data();
        call.data_len = data.back().size();
        calls.push_back(call);
    }
    return calls;
}

// A null implementation selects the default, core::kSimple7702Account; the first-send test below
// recomputes its digest with that address.
test::Account make7702(aa_context* ctx, aa_signer* signer, const std::uint8_t* implementation = nullptr) {
    aa_account* a = nullptr;
    EXPECT_EQ(aa_account_create_7702(ctx, signer, implementation, &a), AA_OK);
    return test::Account(a);
}

std::string jsonOf(const aa_userop* op) {
    std::uint8_t* json = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(aa_userop_to_json(op, &json, &len), AA_OK);
    // The text comes with a length and is copied by it before the buffer is released.
    std::string s(reinterpret_cast<char*>(json), len);
    aa_free(json);
    return s;
}

// The address that signed `hash` with the 65-byte r || s || v (v 27 or 28).
std::string recover(const std::uint8_t* hash, std::span<const std::uint8_t> sig) {
    // The static context is enough for parsing and serialising. The recovery itself runs on a
    // context created for it and destroyed before the result is looked at.
    const secp256k1_context* ctx = secp256k1_context_static;
    secp256k1_ecdsa_recoverable_signature rs;
    // `sig` must hold at least 65 bytes. The last one, less 27, is the recovery id.
    EXPECT_TRUE(sig[64] == 27 || sig[64] == 28);
    // The empty string stands for failure and can never equal an address, so a caller's comparison
    // fails as it should.
    if (secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &rs, sig.data(), sig[64] - 27) != 1) return "";
    secp256k1_context* verify = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    secp256k1_pubkey pub;
    const bool ok = secp256k1_ecdsa_recover(verify, &pub, &rs, hash) == 1;
    secp256k1_context_destroy(verify);
    if (!ok) return "";
    std::uint8_t raw[65];
    std::size_t len = sizeof raw;
    secp256k1_ec_pubkey_serialize(ctx, raw, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
    // The uncompressed key is 65 bytes with a leading format byte. The address is the last 20
    // bytes of the 32-byte hash over the other 64.
    const auto digest = crypto::hash(raw + 1, 64);
    return "0x" + toHex(digest.data() + 12, 20);
}

// An EIP-7702 account with a local signer on chain 31337, which shows up as 0x7a69 in the JSON
// expected below. Members are built in this order, the account last, from the context and signer
// above it.
struct Fixture {
    test::Context ctx = test::makeContext(31337);
    std::array<std::uint8_t, 32> key = test::key32(7);
    test::Signer signer = test::makeLocalSigner(key.data());
    test::Account account = make7702(ctx.get(), signer.get());
    // Lower-case hex without a checksum, the form in which `recover` and the operation's JSON give
    // addresses.
    std::string address() const { return "0x" + toHex(account->address.bytes); }
};

// A record that passes the range checks although no key produced it: r is 1, s is 2 and the parity
// 1. Tests change single fields from here, so a refusal points at the changed field. Attaching
// such a record succeeds on the right chain, so attaching does not compare the signature with the
// account.
aa_authorization recordOf(std::uint64_t chain, std::uint8_t delegateByte, std::uint64_t nonce) {
    aa_authorization a{};
    a.struct_size = sizeof a;
    a.chain_id = chain;
    std::memset(a.address, delegateByte, 20);
    a.nonce = nonce;
    a.y_parity = 1;
    a.r[31] = 1;
    a.s[31] = 2;
    return a;
}

}  // namespace

TEST(EntryPointV08, ConstantsAreTheirTexts) {
    // The byte constants and their texts are written separately; this keeps the two in step.
    EXPECT_EQ(core::kEntryPointV08, *Address::fromHex(core::kEntryPointV08Text));
    EXPECT_EQ(core::kSimple7702Account, *Address::fromHex("0xe6Cae83BdE06E4c305530e199D7217f42808555B"));
}

// The same operations as the v0.7 vectors: hashed whole, and through one cache
// that alternates between the two EntryPoints, so a kept v0.7 sponge or hash
// never answers for v0.8 and the other way round.
TEST(UserOpHashV08, MatchesIndependentVectorsWholeAndThroughACache) {
    const auto v07 = test::vectors("userOpHash").items();
    const auto v08 = test::vectors("userOpHashV08").items();
    // The two lists are paired by index, so the loop needs them equally long.
    ASSERT_EQ(v07.size(), v08.size());
    core::HashCache cache;
    // The cache keys byte strings by their views: every operation's arrays
    // stay alive (and unchanged) for the whole loop.
    std::vector<std::array<std::vector<std::uint8_t>, 3>> arrays(v08.size());
    for (std::size_t i = 0; i < v08.size(); ++i) {
        auto& [init, call, pm] = arrays[i];
        // One operation is hashed for both EntryPoints. The v0.7 list supplies nothing but the
        // expected hash, so entry i must describe the same operation in both lists.
        const core::UserOp op = opOf(v08[i], init, call, pm);
        const U256 chain = test::decimal256(test::field(v08[i], "chainId"));
        const std::string want08(test::field(v08[i], "hash"));
        const std::string want07(test::field(v07[i], "hash"));
        // Hashed without the cache first, so a wrong result here lies in the hashing and not in
        // what the cache kept.
        EXPECT_EQ("0x" + toHex(core::computeHash(op, core::kEntryPointV08Ref, chain)), want08) << i;
        // The previous round ended on v0.8 as well, so from the second round on this call changes
        // the operation while the EntryPoint stays. A hash kept for the operation before would
        // show up here.
        EXPECT_EQ("0x" + toHex(cache.hash(op, core::kEntryPointV08Ref, chain)), want08) << i;
        EXPECT_EQ("0x" + toHex(cache.hash(op, core::kEntryPointV07Ref, chain)), want07) << i;
        // Back to v0.8 after v0.7, with the operation unchanged: the EntryPoint alone must be
        // enough to select the right hash.
        EXPECT_EQ("0x" + toHex(cache.hash(op, core::kEntryPointV08Ref, chain)), want08) << i;
    }
}

TEST(Authorization, DigestAndSignatureMatchIndependentVectors) {
    for (const auto& v : test::vectors("authorization").items()) {
        aa_authorization rec{};
        // The size has to be set before any call takes the record; a smaller one is refused, as
        // the checks further down show.
        rec.struct_size = sizeof rec;
        rec.chain_id = decimal64(test::field(v, "chainId"));
        std::memcpy(rec.address, fromHex(test::field(v, "address")).data(), 20);
        rec.nonce = decimal64(test::field(v, "nonce"));
        std::uint8_t digest[32];
        // Parity, r and s are still zero here. The digest covers chain id, address and nonce
        // alone, so a record can be hashed before it is signed.
        ASSERT_EQ(aa_authorization_hash(&rec, digest), AA_OK);
        EXPECT_EQ("0x" + toHex(digest, 32), test::field(v, "hash"));

        // Signed by an account of the vector's key on the vector's chain,
        // delegating to the vector's address: the same RFC 6979 signature.
        // None is signed for chain id 0 (valid on every chain) or for nonce
        // 2^64 - 1 (which EIP-7702 refuses): the digest alone is checked.
        const auto key = fromHex(test::field(v, "privateKey"));
        auto ctx = test::makeContext(rec.chain_id);
        auto signer = test::makeLocalSigner(key.data());
        if (rec.chain_id == 0) {
            aa_account* refused = nullptr;
            // For chain id 0 the refusal comes as early as the account's creation, so there is no
            // account to sign with.
            EXPECT_EQ(aa_account_create_7702(ctx.get(), signer.get(), rec.address, &refused), AA_ERR_INVALID_ARGUMENT);
            continue;
        }
        auto account = make7702(ctx.get(), signer.get(), rec.address);
        if (rec.nonce == UINT64_MAX) {
            aa_authorization refused{};
            refused.struct_size = sizeof refused;
            // Here the account exists and it is the signing that refuses the nonce, although the
            // digest of the same record was computed above.
            EXPECT_EQ(aa_account_sign_authorization(account.get(), rec.nonce, &refused), AA_ERR_INVALID_ARGUMENT);
            continue;
        }
        // The account lives at the key's own address; no separate contract address is derived.
        EXPECT_EQ("0x" + toHex(account->address.bytes), test::field(v, "signer"));
        aa_authorization out{};
        out.struct_size = sizeof out;
        ASSERT_EQ(aa_account_sign_authorization(account.get(), rec.nonce, &out), AA_OK);
        EXPECT_EQ(out.struct_size, sizeof out);
        EXPECT_EQ(out.chain_id, rec.chain_id);
        EXPECT_EQ(toHex(out.address, 20), toHex(rec.address, 20));
        EXPECT_EQ(out.nonce, rec.nonce);
        // In the vectors the parity is a JSON integer, while r and s are hex strings.
        EXPECT_EQ(out.y_parity, v.find("yParity")->integer);
        EXPECT_EQ("0x" + toHex(out.r, 32), test::field(v, "r"));
        EXPECT_EQ("0x" + toHex(out.s, 32), test::field(v, "s"));
    }
}

TEST(DelegateCalls, MatchIndependentVectors) {
    Fixture f;
    // The first section holds single calls, the second lists of calls. Both go through the direct
    // encoder and, unless the list is empty, through a built record.
    for (const char* section : {"delegateExecute", "delegateBatch"}) {
        for (const auto& v : test::vectors(section).items()) {
            std::vector<std::vector<std::uint8_t>> data;
            std::vector<aa_call> calls;
            if (std::string_view(section) == "delegateExecute") {
                // A single-call vector is itself the call. Wrapping it in an array of one lets
                // callsOf read both sections.
                json::Value one[] = {v};
                calls = callsOf(json::Value::borrowArray(one, 1), data);
            } else {
                calls = callsOf(*v.find("calls"), data);
            }
            std::vector<core::Call> internal;
            // The encoders take the internal call type. Its data still points into `data`, which
            // lives until the end of this round.
            for (const aa_call& c : calls)
                internal.push_back({Address::fromBytes(c.target), U256::fromBigEndian(c.value), {c.data, c.data_len}});
            Arena arena(cHeap());
            // The section decides along with the count, so a batch vector would be encoded as a
            // batch even with one call in it.
            auto encoded = internal.size() == 1 && std::string_view(section) == "delegateExecute"
                               ? core::encodeDelegateExecute(arena.allocator(), internal[0])
                               : core::encodeDelegateBatch(arena.allocator(), internal);
            ASSERT_TRUE(encoded);
            EXPECT_EQ("0x" + toHex(encoded->data(), encoded->size()), test::field(v, "encoded"));
            // An empty batch is checked on the encoder alone and is not built into a record.
            if (calls.empty()) continue;
            // Through the record: one call takes execute, more executeBatch.
            aa_userop* raw = nullptr;
            // The build picks the form by the number of calls. Vectors in the batch section
            // therefore need none or at least two, because a single call would come out as execute
            // and not match.
            ASSERT_EQ(aa_userop_build(f.account.get(), calls.data(), calls.size(), &raw), AA_OK);
            test::UserOp op(raw);
            EXPECT_EQ("0x" + toHex(op->op.callData.data(), op->op.callData.size()), test::field(v, "encoded"));
        }
    }
}

// The record of a 7702 account: its own address, no init code, the v0.8
// hash, and the plain signature of that hash by the account's key.
TEST(Eip7702Record, IsAV08OperationSignedWithThePlainKey) {
    Fixture f;
    std::uint8_t key_address[20];
    ASSERT_EQ(aa_account_get_address(f.account.get(), key_address), AA_OK);
    // An ordinary account from the same signer stores the key's address as its owner. Comparing
    // with that shows that the 7702 account's own address is the signer's.
    auto tessel = test::makeAccount(f.ctx.get(), f.signer.get());
    EXPECT_EQ(toHex(key_address, 20), toHex(tessel->owner.bytes));

    aa_call call{};
    call.target[19] = 0x99;
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_userop_build(f.account.get(), &call, 1, &raw), AA_OK);
    test::UserOp op(raw);
    EXPECT_TRUE(op->op.initCode.empty());
    EXPECT_EQ(op->op.sender, f.account->address);
    std::uint8_t hash[32];
    ASSERT_EQ(aa_userop_hash(op.get(), f.account.get(), hash), AA_OK);
    // Recomputed from the record's fields with the fixture's chain id, so the C call must have
    // picked the v0.8 EntryPoint and the account's chain.
    EXPECT_EQ(toHex(hash, 32), toHex(core::computeHash(op->op, core::kEntryPointV08Ref, U256::fromU64(31337))));
    ASSERT_EQ(aa_userop_sign(op.get(), f.account.get()), AA_OK);
    // Recovery runs on the bare hash. A signature over a prefixed or rehashed message would give
    // some other address.
    EXPECT_EQ(recover(hash, op->signature), f.address());
}

TEST(Eip7702Record, JsonCarriesTheAttachedAuthorizationLast) {
    Fixture f;
    aa_call call{};
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_userop_build(f.account.get(), &call, 1, &raw), AA_OK);
    test::UserOp op(raw);
    std::uint8_t before[32], after[32];
    ASSERT_EQ(aa_userop_hash(op.get(), f.account.get(), before), AA_OK);
    const std::string plain = jsonOf(op.get());
    EXPECT_EQ(plain.find("eip7702Auth"), std::string::npos);

    // Chosen to show the number format: 31337 is 0x7a69 and 300 is 0x12c, written without leading
    // zeros.
    aa_authorization auth = recordOf(31337, 0xab, 300);
    // Sets the top byte too, so the expected text covers both ends of r. The value 0x80…01 is
    // still below the group order. Unlike the quantities, r and s are written with all 64 digits,
    // zeros included.
    auth.r[0] = 0x80;
    ASSERT_EQ(aa_userop_set_authorization(op.get(), &auth), AA_OK);
    const std::string with = jsonOf(op.get());
    const std::string expected_tail =
        R"(,"eip7702Auth":{"chainId":"0x7a69","address":"0xabababababababababababababababababababab","nonce":"0x12c",)"
        R"("yParity":"0x1","r":"0x80)" + std::string(60, '0') + R"(01","s":"0x)" + std::string(62, '0') + R"(02"}})";
    // The expected text is the plain one without its closing brace plus the new member, so no
    // other character of the JSON may change.
    EXPECT_EQ(with, plain.substr(0, plain.size() - 1) + expected_tail);
    ASSERT_EQ(aa_userop_hash(op.get(), f.account.get(), after), AA_OK);
    // The authorization lies outside the operation's hash. It can be attached or removed after
    // signing without spoiling the signature.
    EXPECT_EQ(toHex(before, 32), toHex(after, 32));

    // Null detaches the authorization and brings the earlier text back exactly.
    ASSERT_EQ(aa_userop_set_authorization(op.get(), nullptr), AA_OK);
    EXPECT_EQ(jsonOf(op.get()), plain);
}

TEST(Eip7702Checks, InTheHeadersOrder) {
    Fixture f;
    aa_account* out = nullptr;
    // Creation needs an out-pointer. In the next call context and signer are both null and the
    // context is the one reported. The implementation may be null, as it is in the fixture.
    EXPECT_EQ(aa_account_create_7702(f.ctx.get(), f.signer.get(), nullptr, nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_account_create_7702(nullptr, nullptr, nullptr, &out), AA_ERR_NULL_CONTEXT);
    EXPECT_EQ(aa_account_create_7702(f.ctx.get(), nullptr, nullptr, &out), AA_ERR_NULL_SIGNER);

    aa_authorization auth = recordOf(1, 1, 1);
    std::uint8_t digest[32];
    EXPECT_EQ(aa_authorization_hash(nullptr, digest), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_authorization_hash(&auth, nullptr), AA_ERR_NULL_ARGUMENT);
    // Account and record are both missing here; the account is reported first.
    EXPECT_EQ(aa_account_sign_authorization(nullptr, 0, nullptr), AA_ERR_NULL_ACCOUNT);
    EXPECT_EQ(aa_account_sign_authorization(f.account.get(), 0, nullptr), AA_ERR_NULL_ARGUMENT);
    EXPECT_EQ(aa_userop_set_authorization(nullptr, &auth), AA_ERR_NULL_USEROP);

    aa_call call{};
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_userop_build(f.account.get(), &call, 1, &raw), AA_OK);
    test::UserOp op(raw);
    auto tessel = test::makeAccount(f.ctx.get(), f.signer.get());
    ASSERT_EQ(aa_userop_build(tessel.get(), &call, 1, &raw), AA_OK);
    // `raw` is free for reuse because each built operation is handed to its own wrapper first.
    // This one belongs to an ordinary account and serves the row that refuses a v0.7 operation.
    test::UserOp v07(raw);

    // Each row edits one record whose chain id is 1, while the operation is for 31337. The
    // unedited record is thus refused for its chain, which the last row checks. The other rows get
    // their own message from the same record, so size, ranges, EntryPoint and chain id 0 are all
    // checked before the chains are compared.
    struct Case {
        const char* what;
        std::function<void(aa_authorization&)> change;
        aa_userop* record;
        const char* message;
    };
    // Kept in a named string because the rows hold plain pointers to its text.
    const std::string size_message = "aa_authorization.struct_size is smaller than this release's record";
    const std::vector<Case> cases = {
        {"small record", [](aa_authorization& a) { a.struct_size = sizeof a - 1; }, op.get(), size_message.c_str()},
        {"parity 2", [](aa_authorization& a) { a.y_parity = 2; }, op.get(), "authorization y_parity must be 0 or 1"},
        {"zero r", [](aa_authorization& a) { std::memset(a.r, 0, 32); }, op.get(),
         "authorization r and s must not be zero"},
        {"zero s", [](aa_authorization& a) { std::memset(a.s, 0, 32); }, op.get(),
         "authorization r and s must not be zero"},
        // Checked as a signed one is: r below the order, s low, the nonce
        // below 2^64 - 1, and the record's own chain.
        {"r = n", [](aa_authorization& a) { std::memcpy(a.r, kOrder, 32); }, op.get(),
         "authorization r must be in [1, n-1]"},
        {"s = n", [](aa_authorization& a) { std::memcpy(a.s, kOrder, 32); }, op.get(),
         "authorization s must be in [1, n/2] (low s)"},
        {"s = n - 1", [](aa_authorization& a) { std::memcpy(a.s, kOrder, 32), a.s[31] -= 1; }, op.get(),
         "authorization s must be in [1, n/2] (low s)"},
        {"s = n/2 + 1", [](aa_authorization& a) { std::memcpy(a.s, kHalfOrder, 32), a.s[31] += 1; }, op.get(),
         "authorization s must be in [1, n/2] (low s)"},
        {"nonce 2^64-1", [](aa_authorization& a) { a.nonce = UINT64_MAX; }, op.get(),
         "authorization nonce must be below 2^64-1"},
        {"v0.7 record", [](aa_authorization&) {}, v07.get(),
         "an authorization goes with an EntryPoint v0.8 operation only"},
        {"chain id 0", [](aa_authorization& a) { a.chain_id = 0; }, op.get(),
         "an authorization for chain id 0 would be valid on every chain"},
        {"another chain", [](aa_authorization&) {}, op.get(),
         "the authorization is for chain id 1, the operation for chain id 31337"},
    };
    for (const Case& c : cases) {
        // A fresh record per row, so one row's edit does not reach the next.
        aa_authorization a = recordOf(1, 1, 1);
        c.change(a);
        EXPECT_EQ(aa_userop_set_authorization(c.record, &a), AA_ERR_INVALID_ARGUMENT) << c.what;
        EXPECT_STREQ(aa_get_last_error(), c.message) << c.what;
        // A refused record is not attached, not even in part.
        EXPECT_FALSE(c.record->op.authorization) << c.what;
    }

    // The edges of the ranges are taken.
    aa_authorization edge = recordOf(31337, 1, UINT64_MAX - 1);
    std::memcpy(edge.r, kOrder, 32);
    // The order ends in 0x41, so taking 1 from the last byte gives n - 1 without a borrow. With s
    // at the rounded-down half and the nonce at 2^64 - 2, each of the three sits on its highest
    // accepted value.
    edge.r[31] -= 1;
    std::memcpy(edge.s, kHalfOrder, 32);
    ASSERT_EQ(aa_userop_set_authorization(op.get(), &edge), AA_OK) << aa_get_last_error();
    EXPECT_TRUE(op->op.authorization);

    // No authorization is ever signed for chain id 0, nor for nonce 2^64-1.
    auto chain0 = test::makeContext(0);
    // Refused when the account is created, with a valid signer, so the chain id alone is the
    // cause.
    EXPECT_EQ(aa_account_create_7702(chain0.get(), f.signer.get(), nullptr, &out), AA_ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "an EIP-7702 account needs the context's chain id; 0 would sign for every chain");
    EXPECT_EQ(aa_account_sign_authorization(f.account.get(), UINT64_MAX, &auth), AA_ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "an authorization's nonce must be below 2^64-1");

    auth.struct_size = 8;
    EXPECT_EQ(aa_authorization_hash(&auth, digest), AA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(aa_get_last_error(), size_message);
    // The size is an input even for a record that is about to be filled: a caller with a smaller
    // struct is turned away.
    EXPECT_EQ(aa_account_sign_authorization(f.account.get(), 0, &auth), AA_ERR_INVALID_ARGUMENT);
    auth.struct_size = sizeof auth;
    // The size is right again by now, so what remains to be refused is the kind of account.
    EXPECT_EQ(aa_account_sign_authorization(tessel.get(), 0, &auth), AA_ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(aa_get_last_error(), "an authorization is signed for an EIP-7702 account only");
}

// ---------------------------------------------------------------------------
// A host signer's answers as the delegate and an authorization need them
// ---------------------------------------------------------------------------

namespace {

// A signer living in the host, reached through callbacks. It makes a real signature with its key
// and then bends it as `twist` says, so tests can offer the library forms that a local signer
// would not produce. `hashes` tells how often it was asked.
struct HostKey {
    std::array<std::uint8_t, 32> key = test::key32(9);
    // Filled by make() before the signer is created; getAddress then just copies it out.
    std::uint8_t address[20] = {};
    int hashes = 0;  // sign_hash calls
    // What the host does to the signature it made: bring s high, write v as
    // 0/1, write v as 29, zero r.
    enum class Twist { None, HighS, ZeroOneV, BadV, ZeroR, SAboveOrder } twist = Twist::None;

    // Writes 65 bytes, r, s and v, and returns 0 for success even when the signature has been
    // spoiled. The library has to notice that from the bytes.
    static int signHash(void* self, const std::uint8_t* hash, std::uint8_t* out) {
        auto* k = static_cast<HostKey*>(self);
        ++k->hashes;
        const secp256k1_context* ctx = secp256k1_context_static;
        // The static context cannot sign, so one is created for the call.
        secp256k1_context* sign = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        secp256k1_ecdsa_recoverable_signature sig;
        // A null nonce function selects the library's default, the deterministic RFC 6979 one. The
        // same key and hash give the same signature each time, which is what allows comparison
        // with a local signer.
        secp256k1_ecdsa_sign_recoverable(sign, &sig, hash, k->key.data(), nullptr, nullptr);
        secp256k1_context_destroy(sign);
        int recid = 0;
        secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out, &recid, &sig);
        out[64] = static_cast<std::uint8_t>(27 + recid);
        switch (k->twist) {
            case Twist::None:
                break;
            case Twist::HighS: {  // s' = n - s, the other parity
                int borrow = 0;
                // Subtracts byte by byte from the low end. For example 0x41 - 0xc0 is -127, which
                // is stored as 0x81 with a borrow of 1 for the next byte.
                for (int i = 31; i >= 0; --i) {
                    const int d = kOrder[i] - out[32 + i] - borrow;
                    out[32 + i] = static_cast<std::uint8_t>(d & 0xff);
                    borrow = d < 0 ? 1 : 0;
                }
                // Replacing s by n - s negates the recovered point, so the low bit of the recovery
                // id has to flip for the same key to come back.
                out[64] = static_cast<std::uint8_t>(27 + (recid ^ 1));
                break;
            }
            case Twist::ZeroOneV:
                out[64] = static_cast<std::uint8_t>(recid);
                break;
            case Twist::BadV:
                // Neither of the two accepted notations, 0/1 and 27/28.
                out[64] = 29;
                break;
            case Twist::ZeroR:
                std::memset(out, 0, 32);
                break;
            case Twist::SAboveOrder:
                // 32 bytes of 0xff are more than the group order, so this is no valid s, and
                // subtracting it from n would not make it one.
                std::memset(out + 32, 0xff, 32);
                break;
        }
        return 0;
    }
    // This callback and the next return 1, where signHash returns 0, and write nothing.
    // Authorizations and operations here are signed through signHash alone.
    static int signMessage(void*, const std::uint8_t*, std::size_t, std::uint8_t*) { return 1; }
    static int signTyped(void*, const std::uint8_t*, std::uint8_t*) { return 1; }
    static void getAddress(void* self, std::uint8_t* out) { std::memcpy(out, static_cast<HostKey*>(self)->address, 20); }

    // Positional, so the functions must stand in the order of the C struct's members.
    aa_signer_callbacks callbacks{signHash, signMessage, signTyped, getAddress};
    // The signer receives `this` as its context, so the HostKey must stay where it is and outlive
    // the signer.
    test::Signer make() {
        auto local = test::makeLocalSigner(key.data());
        // Borrows a local signer for the same key to derive the address, so that the host reports
        // the one its signatures recover to.
        auto bound = signers::bindSigner(*local);
        const Address a = bound.getAddress(bound.context);
        std::memcpy(address, a.bytes.data(), 20);
        aa_signer* s = nullptr;
        EXPECT_EQ(aa_signer_custom(&callbacks, this, &s), AA_OK);
        return test::Signer(s);
    }
};

}  // namespace

// Whatever form of a valid signature the host gives, the authorization and
// the operation's signature are the canonical one (low s, the parity it
// implies), and a form that is not a signature is a signing failure.
TEST(HostSignatures, AreMadeCanonicalOrRefused) {
    HostKey host;
    auto signer = host.make();
    auto ctx = test::makeContext(31337);
    auto account = make7702(ctx.get(), signer.get());
    // The yardstick: a local signer with the same key, hence the same address and, with
    // deterministic nonces, the same signatures.
    const auto local = test::makeLocalSigner(host.key.data());
    auto reference = make7702(ctx.get(), local.get());
    aa_authorization want{};
    want.struct_size = sizeof want;
    ASSERT_EQ(aa_account_sign_authorization(reference.get(), 3, &want), AA_OK);

    aa_call call{};
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_userop_build(reference.get(), &call, 1, &raw), AA_OK);
    test::UserOp op(raw);
    ASSERT_EQ(aa_userop_sign(op.get(), reference.get()), AA_OK);
    // Copied, because the loop signs the same operation again and overwrites its signature.
    const std::vector<std::uint8_t> want_sig(op->signature.begin(), op->signature.end());

    using T = HostKey::Twist;
    for (T twist : {T::None, T::HighS, T::ZeroOneV}) {
        host.twist = twist;
        aa_authorization got{};
        got.struct_size = sizeof got;
        ASSERT_EQ(aa_account_sign_authorization(account.get(), 3, &got), AA_OK) << static_cast<int>(twist);
        // Compares the whole record, so chain, address, nonce and parity must agree as well as r
        // and s.
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << static_cast<int>(twist);
        // The operation was built for the reference account. The host account can sign it because
        // both have the same key, address and chain.
        ASSERT_EQ(aa_userop_sign(op.get(), account.get()), AA_OK);
        EXPECT_EQ(std::vector<std::uint8_t>(op->signature.begin(), op->signature.end()), want_sig);
    }
    for (T twist : {T::BadV, T::ZeroR, T::SAboveOrder}) {
        host.twist = twist;
        aa_authorization got{};
        got.struct_size = sizeof got;
        EXPECT_EQ(aa_account_sign_authorization(account.get(), 3, &got), AA_ERR_SIGNING);
        EXPECT_STREQ(aa_get_last_error(), "authorization signing failed");
        // The record was zeroed before the call, so a 0 here shows that a failed signing did not
        // fill it in.
        EXPECT_EQ(got.chain_id, 0u);
        // The same three forms are refused on the operation's path too, with the same status.
        EXPECT_EQ(aa_userop_sign(op.get(), account.get()), AA_ERR_SIGNING);
    }
}

// ---------------------------------------------------------------------------
// Sends over a scripted transport
// ---------------------------------------------------------------------------

namespace {

// The estimate's three limits are all different, so they can be told apart in a request.
const std::string kEstimate =
    test::resultReply(R"({"callGasLimit":"0x10","verificationGasLimit":"0x20","preVerificationGas":"0x30"})");
// A well-formed hash that no operation here has. A test can thus tell a hash computed from the
// operation from one copied out of the reply.
const std::string kSent = test::resultReply(R"("0x)" + std::string(64, '9') + "\"");

// Supplies both fees on the spot, so the scripts below contain no request for gas prices.
aa_status fixedGas(aa_context*, aa_gas_price* out) {
    out->max_fee_per_gas = 100;
    out->max_priority_fee_per_gas = 10;
    return AA_OK;
}

// An account with a host signer whose context talks to a scripted transport. The host comes before
// the signer, which keeps a pointer to it, and the account follows the signer and context it is
// made from.
struct ScriptedSend {
    HostKey host;
    test::Signer signer = host.make();
    test::Context ctx = test::makeContext(31337, "http://127.0.0.1:1");
    test::Account account = make7702(ctx.get(), signer.get());
    test::ScriptedTransport t;
    aa_call call{};

    ScriptedSend() {
        // Transport and gas hook are installed before any test sends, so each request a send makes
        // meets a scripted step.
        t.install(ctx.get());
        aa_context_set_gas_middleware(ctx.get(), fixedGas);
        call.target[19] = 0x44;
    }
    std::string address() const { return "0x" + toHex(account->address.bytes); }
    // The expected call data is a 4-byte selector, the address as a 32-byte word (24 zeros and 40
    // digits) and a zero word.
    std::string nonceParams() const {
        return R"([{"to":"0x4337084D9E255Ff0702461CF8895CE9E3b5Ff108","data":"0x35567e1a)" + std::string(24, '0') +
               toHex(account->address.bytes) + std::string(64, '0') + R"("},"latest"])";
    }
    std::string addressParams() const { return "[\"" + address() + R"(","latest"])"; }
    // The two reads that open each scripted send or prepare: the nonce from the EntryPoint, then
    // the code at the account's address. The ids fix that order, and further steps continue at id
    // 3. The `code` passed in decides how the operation goes on.
    std::vector<test::Step> reads(const std::string& code) const {
        std::vector<test::Step> s = {
            {.method = "eth_call", .id = 1, .params = nonceParams(), .reply = test::resultReply(R"("0x0")")},
            {.method = "eth_getCode", .id = 2, .params = addressParams(), .reply = test::resultReply(code)},
        };
        return s;
    }
};

// The code of a delegated address: the bytes ef0100 and the 20-byte implementation, 23 in all. The
// quotes belong to the result, since it is spliced into the reply as JSON.
std::string delegation(const Address& to) { return "\"0xef0100" + toHex(to.bytes) + "\""; }

}  // namespace

TEST(Eip7702Send, FirstSendSignsTheAuthorizationForTheTransactionNonceAndCarriesItThrough) {
    ScriptedSend s;
    // An address without code is not delegated yet, so the send needs an authorization and reads
    // the transaction count for its nonce, here 5.
    auto steps = s.reads(R"("0x")");
    steps.push_back({.method = "eth_getTransactionCount", .id = 3, .params = s.addressParams(),
                     .reply = test::resultReply(R"("0x5")")});
    steps.push_back({.method = "eth_estimateUserOperationGas", .id = 4, .reply = kEstimate});
    steps.push_back({.method = "eth_sendUserOperation", .id = 5, .reply = kSent});
    s.t.script(steps);
    std::uint8_t hash[32];
    ASSERT_EQ(aa_send_userop(s.account.get(), &s.call, 1, hash), AA_OK) << aa_get_last_error();
    // No step may be left over: the estimate and the send both took place.
    ASSERT_EQ(s.t.remaining(), 0u);

    const auto want = core::authorizationHash(31337, core::kSimple7702Account, 5);
    aa_authorization auth{};
    auth.struct_size = sizeof auth;
    // The expected signature comes from a local signer with the same key. Asking the host for it
    // would raise the count checked at the end.
    const auto local = test::makeLocalSigner(s.host.key.data());
    auto reference = make7702(s.ctx.get(), local.get());
    ASSERT_EQ(aa_account_sign_authorization(reference.get(), 5, &auth), AA_OK);
    std::uint8_t digest[32];
    ASSERT_EQ(aa_authorization_hash(&auth, digest), AA_OK);
    EXPECT_EQ(toHex(digest, 32), toHex(want));
    // Built from the reference record. The closing braces end both the member and the operation,
    // so the authorization must be the operation's last member.
    const std::string member = R"(,"eip7702Auth":{"chainId":"0x7a69","address":"0xe6cae83bde06e4c305530e199d7217f42808555b","nonce":"0x5","yParity":"0x)" +
                               std::to_string(auth.y_parity) + R"(","r":"0x)" + toHex(auth.r, 32) + R"(","s":"0x)" +
                               toHex(auth.s, 32) + "\"}}";
    // Requests 3 and 4 are the estimate and the send. Both must carry the same signed
    // authorization, followed by the v0.8 EntryPoint.
    for (std::size_t i : {3u, 4u}) {
        EXPECT_TRUE(s.t.seen[i].params.ends_with(member + R"(,"0x4337084D9E255Ff0702461CF8895CE9E3b5Ff108"])"))
            << s.t.seen[i].params;
        EXPECT_EQ(s.t.seen[i].params.find("factory"), std::string::npos);
    }
    // The authorization, the estimate's signature and the final one.
    EXPECT_EQ(s.host.hashes, 3);
}

TEST(Eip7702Send, ADelegatedAddressSendsWithoutAnAuthorization) {
    ScriptedSend s;
    // The code already delegates to this account's implementation. The script therefore goes
    // straight to the estimate at id 3, without a transaction count.
    auto steps = s.reads(delegation(core::kSimple7702Account));
    steps.push_back({.method = "eth_estimateUserOperationGas", .id = 3, .reply = kEstimate});
    steps.push_back({.method = "eth_sendUserOperation", .id = 4, .reply = kSent});
    s.t.script(steps);
    std::uint8_t hash[32];
    ASSERT_EQ(aa_send_userop(s.account.get(), &s.call, 1, hash), AA_OK) << aa_get_last_error();
    EXPECT_EQ(s.t.seen[3].params.find("eip7702Auth"), std::string::npos);
    // One less than on a first send: the estimate's signature and the final one, with none for an
    // authorization.
    EXPECT_EQ(s.host.hashes, 2);

    s.t.script({{.method = "eth_getCode", .params = s.addressParams(),
                 .reply = test::resultReply(delegation(core::kSimple7702Account))}});
    // Starts at -1, so a call that wrote nothing would not pass for either answer.
    std::int32_t deployed = -1;
    ASSERT_EQ(aa_account_is_deployed(s.account.get(), &deployed), AA_OK);
    EXPECT_EQ(deployed, 1);
}

TEST(Eip7702Send, OtherCodeStopsASendAndAPrepareBeforeAnySignature) {
    // A well-formed delegation to an address that is not the account's implementation.
    const Address other = *Address::fromHex("0x00000000000000000000000000000000000000aa");
    struct Case {
        std::string code;
        const char* message;
    };
    // Ordinary contract code, a delegation elsewhere, and the ef0100 prefix with 38 digits. The
    // last has 19 address bytes in place of 20, so it counts as contract code in spite of its
    // prefix.
    const std::vector<Case> cases = {
        {R"("0x6080604052")", "the EIP-7702 account's address holds contract code, not a delegation"},
        {delegation(other), "the EIP-7702 account's address delegates to another implementation"},
        {"\"0xef0100" + std::string(38, '1') + "\"", "the EIP-7702 account's address holds contract code, not a delegation"},
    };
    for (const Case& c : cases) {
        for (bool prepare : {false, true}) {
            ScriptedSend s;
            // Just the two reads are scripted, since the refusal follows from the code and nothing
            // more should be asked.
            s.t.script(s.reads(c.code));
            std::uint8_t hash[32] = {};
            aa_userop* op = nullptr;
            const aa_status st = prepare ? aa_prepare_userop(s.account.get(), &s.call, 1, nullptr, &op)
                                         : aa_send_userop(s.account.get(), &s.call, 1, hash);
            EXPECT_EQ(st, AA_ERR_ACCOUNT_CODE) << c.code;
            EXPECT_STREQ(aa_get_last_error(), c.message);
            // Nothing was signed, and for a prepare no operation is handed out either.
            EXPECT_EQ(s.host.hashes, 0);
            EXPECT_EQ(op, nullptr);

            s.t.script({{.method = "eth_getCode", .reply = test::resultReply(c.code)}});
            std::int32_t deployed = -1;
            ASSERT_EQ(aa_account_is_deployed(s.account.get(), &deployed), AA_OK);
            // Zero although there is code at the address: deployed means here that it delegates to
            // the account's own implementation.
            EXPECT_EQ(deployed, 0);
        }
    }
}

// A prepared operation keeps its EntryPoint and authorization: submitted
// as it was estimated.
TEST(Eip7702Send, APreparedRecordIsSubmittedToV08WithItsAuthorization) {
    ScriptedSend s;
    auto steps = s.reads(R"("0x")");
    steps.push_back({.method = "eth_getTransactionCount", .id = 3, .reply = test::resultReply(R"("0x0")")});
    steps.push_back({.method = "eth_estimateUserOperationGas", .id = 4, .reply = kEstimate});
    s.t.script(steps);
    aa_userop* raw = nullptr;
    // Prepare runs the reads, the authorization and the estimate, then hands the record over.
    // Signing and sending are separate calls below.
    ASSERT_EQ(aa_prepare_userop(s.account.get(), &s.call, 1, nullptr, &raw), AA_OK) << aa_get_last_error();
    test::UserOp op(raw);
    ASSERT_TRUE(op->op.authorization);
    EXPECT_EQ(op->entryPoint->version, core::EntryPointVersion::V08);
    ASSERT_EQ(aa_userop_sign(op.get(), s.account.get()), AA_OK);
    // One step is enough: the nonce, code and transaction count are not read again, and the
    // authorization from the prepare is reused.
    s.t.script({{.method = "eth_sendUserOperation", .reply = kSent}});
    std::uint8_t hash[32];
    ASSERT_EQ(aa_userop_send(op.get(), s.account.get(), hash), AA_OK) << aa_get_last_error();
    // Index 0, since installing a new script also starts a new list of seen requests.
    EXPECT_NE(s.t.seen[0].params.find("\"eip7702Auth\":{\"chainId\":\"0x7a69\""), std::string::npos);
    EXPECT_TRUE(s.t.seen[0].params.ends_with(R"(,"0x4337084D9E255Ff0702461CF8895CE9E3b5Ff108"])"));
    std::uint8_t want[32];
    ASSERT_EQ(aa_userop_hash(op.get(), s.account.get(), want), AA_OK);
    // The reply carried a hash of nines, so a match with the record's own hash shows that it is
    // computed and not taken from the reply.
    EXPECT_EQ(toHex(hash, 32), toHex(want, 32));
}

// A transaction count of 2^64 - 1 leaves no nonce an authorization may
// carry: the send stops before any signature.
TEST(Eip7702Send, ATransactionCountAtTheTopIsNoAuthorizationNonce) {
    ScriptedSend s;
    auto steps = s.reads(R"("0x")");
    steps.push_back(
        {.method = "eth_getTransactionCount", .id = 3, .reply = test::resultReply(R"("0xffffffffffffffff")")});
    // The script ends with the transaction count, because the send has to stop there.
    s.t.script(steps);
    std::uint8_t hash[32] = {};
    EXPECT_EQ(aa_send_userop(s.account.get(), &s.call, 1, hash), AA_ERR_RPC);
    EXPECT_STREQ(aa_get_last_error(), "eth_getTransactionCount failed: Overflow");
    // Neither an authorization nor an estimate signature was asked for, and the check below shows
    // that the count had been read by then.
    EXPECT_EQ(s.host.hashes, 0);
    EXPECT_EQ(s.t.remaining(), 0u);
}

// ---------------------------------------------------------------------------
// Allocation failures
// ---------------------------------------------------------------------------

TEST(Eip7702OutOfMemory, EveryNewEntryPointReportsItAndLeaksNothing) {
    Fixture f;
    // The callable is run under allocation failures and what it reports is collected. It destroys
    // what a successful run made, so that nothing it owns is left behind.
    auto created = test::sweepAllocationFailures([&] {
        aa_account* a = nullptr;
        const aa_status st = aa_account_create_7702(f.ctx.get(), f.signer.get(), nullptr, &a);
        if (st == AA_OK) aa_account_destroy(a);
        return st;
    });
    // Creation has one permitted outcome, out of memory, and adds no message of its own.
    EXPECT_EQ(created, (std::set<test::Reported>{{AA_ERR_OUT_OF_MEMORY, "earlier"}}));

    aa_call call{};
    auto built = test::sweepAllocationFailures([&] {
        aa_userop* op = nullptr;
        const aa_status st = aa_userop_build(f.account.get(), &call, 1, &op);
        if (st == AA_OK) aa_userop_destroy(op);
        return st;
    });
    for (const auto& r : built) EXPECT_EQ(r.status, AA_ERR_OUT_OF_MEMORY) << r;

    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_userop_build(f.account.get(), &call, 1, &raw), AA_OK);
    test::UserOp op(raw);
    // The three sweeps below build on each other. Signing fills this record for the fixture's
    // chain, hashing reads it and the last attaches it. The JSON sweep after them therefore also
    // covers the eip7702Auth member.
    aa_authorization auth{};
    auth.struct_size = sizeof auth;
    // Signing, hashing and attaching an authorization allocate nothing.
    EXPECT_TRUE(test::sweepAllocations([&] { return aa_account_sign_authorization(f.account.get(), 1, &auth); }).empty());
    EXPECT_TRUE(test::sweepAllocations([&] {
                    std::uint8_t digest[32];
                    return aa_authorization_hash(&auth, digest);
                }).empty());
    EXPECT_TRUE(test::sweepAllocations([&] { return aa_userop_set_authorization(op.get(), &auth); }).empty());
    auto text = test::sweepAllocationFailures([&] {
        std::uint8_t* json = nullptr;
        std::size_t len = 0;
        const aa_status st = aa_userop_to_json(op.get(), &json, &len);
        if (st == AA_OK) aa_free(json);
        return st;
    });
    // A failed allocation may surface as a serialising error as well, depending on where it
    // strikes.
    for (const auto& r : text) EXPECT_TRUE(r.status == AA_ERR_OUT_OF_MEMORY || r.status == AA_ERR_JSON_SERIALIZE) << r;

    // A first send with its reads and authorization, under every failure.
    ScriptedSend s;
    auto steps = s.reads(R"("0x")");
    steps.push_back({.method = "eth_getTransactionCount", .id = 3, .reply = test::resultReply(R"("0x0")")});
    steps.push_back({.method = "eth_estimateUserOperationGas", .id = 4, .reply = kEstimate});
    steps.push_back({.method = "eth_sendUserOperation", .id = 5, .reply = kSent});
    auto sends = test::sweepAllocationFailures([&] {
        // Each run uses up steps, so the script is installed again at the start of every run.
        s.t.script(steps);
        std::uint8_t hash[32];
        return test::quietly([&] { return aa_send_userop(s.account.get(), &s.call, 1, hash); });
    });
    for (const auto& r : sends) {
        // The status depends on the stage that ran out of memory: a read, the estimate, the
        // serialising or the library's own allocation. Any other status, such as a signing or
        // account code error, would misreport the cause.
        EXPECT_TRUE(r.status == AA_ERR_OUT_OF_MEMORY || r.status == AA_ERR_RPC || r.status == AA_ERR_GAS_ESTIMATION ||
                    r.status == AA_ERR_JSON_SERIALIZE)
            << r;
    }
}
