// The user-operation hash kept between calls: after every way a field can
// change, the next hash is what a fresh computation gives; a signature made
// after a hash is the one signing alone makes; the hash takes no heap; and
// every hash of a send is a fresh one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/userop.hpp"
#include "handles/account.hpp"
#include "handles/userop.hpp"
#include "json/owned.hpp"
#include "json/value.hpp"
#include "primitives/quantity.hpp"
#include "handles/signer.hpp"
#include "support/handles.hpp"
#include "support/scripted_transport.hpp"
#include "support/userop_value.hpp"
#include "utils/alloc.hpp"
#include "utils/arena.hpp"

using namespace vantor;
using test::Step;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string hexOf(const crypto::Digest& d) { return test::toHex(d); }

// ---- The cache itself ---------------------------------------------------

// An operation with every field set; its byte strings live in vectors that
// outlive every view of them, as the operation's arrays do.
struct Fields {
    Bytes initCode = Bytes(472, 0x11);
    Bytes callData = Bytes(228, 0x22);
    // Made of a 20-byte paymaster address, two 16-byte gas limits and 2 bytes of data.
    Bytes paymasterAndData = Bytes(54, 0x33);
    // As long as the init code, and cut with `first(228)` or `first(54)` for the other two fields,
    // so a row can change the bytes of a field while its length stays the same.
    Bytes other = Bytes(472, 0x44);
    // Must stay declared after `callData`, because members are initialized in declaration order
    // and this one copies it.
    Bytes sameAsCallData = callData;  // equal bytes in another array
    core::UserOp op;
    Address entryPoint = core::kEntryPoint;
    U256 chainId = U256::fromU64(137);

    // The operation's views point into this object's own vectors. A copied `Fields` would still
    // view the original's arrays, so the tests hand it around by reference.
    Fields() {
        op.sender = Address::fromBytes(Bytes(20, 0x55).data());
        op.nonce = U256::fromU64(7);
        op.initCode = initCode;
        op.callData = callData;
        op.callGasLimit = 100000;
        op.verificationGasLimit = 500000;
        op.preVerificationGas = U256::fromU64(50000);
        op.maxFeePerGas = 1000000000;
        op.maxPriorityFeePerGas = 100000000;
        op.paymasterAndData = paymasterAndData;
    }
    // The reference value: computed from the current fields with no cache involved.
    crypto::Digest fresh() const { return core::computeHash(op, entryPoint, chainId); }
};

// ---- The record ---------------------------------------------------------

struct Account {
    // The order of these members matters: the signer is made from the key, and the account from
    // the context and the signer. Destruction runs the other way, so the account goes before the
    // things it was made from.
    std::array<std::uint8_t, 32> key = test::key32(9);
    test::Signer signer = test::makeLocalSigner(key.data());
    test::Context ctx;
    test::Account account;

    explicit Account(std::uint64_t chain, const char* rpc = "")
        : ctx(test::makeContext(chain, rpc)), account(test::makeAccount(ctx.get(), signer.get())) {}

    // The signature the account's signer makes of `hash`.
    std::string signatureOf(const crypto::Digest& hash) {
        // Signs directly, without going through an operation record. Comparing the result with a
        // record's signature works because the signer gives the same signature for the same hash.
        // On failure the text returned is not hex, so it cannot equal a real signature.
        const signers::Signer s = signers::bindSigner(*signer);
        auto sig = s.signMessage(s.context, hash);
        return sig ? test::toHex(*sig) : "signing failed";
    }
};

// The array and the call end with this function while the operation is hashed and signed later, so
// a record that still viewed them would read dead memory. The status is checked with EXPECT
// because gtest's ASSERT macros need a function returning void; after a failure the wrapper holds
// null.
test::UserOp build(const aa_account* account) {
    const std::uint8_t data[68] = {0xab, 0xcd};
    aa_call call{};
    call.target[19] = 0x22;
    call.data = data;
    call.data_len = sizeof data;
    aa_userop* op = nullptr;
    EXPECT_EQ(aa_userop_build(account, &call, 1, &op), AA_OK);
    return test::UserOp(op);
}

std::string hashOf(const aa_userop* op, const aa_account* account) {
    std::uint8_t h[32];
    EXPECT_EQ(aa_userop_hash(op, account, h), AA_OK);
    return test::toHex(h, 32);
}

std::string signatureOf(const aa_userop* op) { return test::toHex(op->signature); }

aa_status gasJson(aa_userop* op, const std::string& json) {
    return aa_userop_apply_gas_json(op, reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
}

// The digit is repeated 40 times to make a 20-byte address, and `data` is hex without its prefix.
// `limits` is pasted in after the data's closing quote, so when it is not empty it must begin with
// a comma. For example, 'a' and "abcd" give a paymaster of forty a's and the data 0xabcd.
aa_status paymasterJson(aa_userop* op, char addressDigit, const std::string& data, const std::string& limits = "") {
    const std::string json = R"({"paymaster":"0x)" + std::string(40, addressDigit) + R"(","paymasterData":"0x)" +
                             data + "\"" + limits + "}";
    return aa_userop_apply_paymaster_json(op, reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
}

// ---- The send pipeline --------------------------------------------------

constexpr const char* kUrl = "http://127.0.0.1:1/rpc";
constexpr std::uint64_t kChain = 137;

// Supplies both fees locally, which is why the scripts below hold no fee requests.
aa_status fixedGas(aa_context*, aa_gas_price* out) {
    out->max_fee_per_gas = 0x3b9aca00;
    out->max_priority_fee_per_gas = 0x5f5e100;
    return AA_OK;
}

// The stub answer and the final one below differ in address, data and data length, so the
// operation's hash has to change between the requests of one send.
const std::string kStubReply = test::resultReply(R"({"paymaster":"0x)" + std::string(40, 'a') +
                                                 R"(","paymasterData":"0xabcd","paymasterPostOpGasLimit":"0x3039"})");
// Brings all five gas limits at once, the two paymaster ones included, so the estimate changes
// both the gas words and the bytes of the paymaster field.
const std::string kEstimateReply =
    test::resultReply(R"({"callGasLimit":"0xa","verificationGasLimit":"0x9","preVerificationGas":"0x4",)"
                      R"("paymasterVerificationGasLimit":"0x1111","paymasterPostOpGasLimit":"0x2222"})");
// Carries no gas limits, unlike the stub, so this answer changes the address and the data alone.
const std::string kFinalReply = test::resultReply(R"({"paymaster":"0x)" + std::string(40, 'b') +
                                                  R"(","paymasterData":"0xef0123"})");
// These nines are not the operation's hash. The tests compare the hash handed back with a freshly
// computed one, so returning the node's answer unchanged would fail.
const std::string kSendReply = test::resultReply(R"("0x)" + std::string(64, '9') + "\"");

// The operation an RPC object (the first of a request's params) describes,
// with its signature.
struct SentOp {
    // These arrays own the bytes. The constructor leaves the views in `op` unset, and `freshHash`
    // attaches them when it needs them.
    Bytes initCode, callData, paymasterAndData;
    std::string signature;
    core::UserOp op;

    explicit SentOp(const std::string& params) {
        auto parsed = json::parse(cHeap(), params);
        // A constructor cannot use gtest's ASSERT macros, so a bad text is recorded as a failure
        // and the early return leaves the fields at their defaults.
        EXPECT_TRUE(parsed && parsed->isArray() && !parsed->items().empty()) << params;
        if (!parsed) return;
        // Holds the parsed tree for the rest of the constructor; `v` points into it, so what has
        // to last is copied out into strings and vectors.
        const json::OwnedValue doc(cHeap(), *parsed);
        const json::Value& v = doc->items()[0];
        // A missing key reads as empty text, and `quantity` turns text it cannot parse into zero,
        // so a malformed field tends to surface as a hash mismatch and not as a crash.
        auto text = [&](const char* key) {
            const json::Value* f = v.find(key);
            return f != nullptr ? std::string(f->str()) : std::string();
        };
        auto quantity = [&](const char* key) { return parseQuantity(text(key), 64).value_or(U256{}); };
        op.sender = Address::fromHex(text("sender")).value_or(Address{});
        op.nonce = quantity("nonce");
        // The RPC object splits the init code into the factory and its data, while the hash covers
        // the two joined. With no factory the init code stays empty.
        if (v.find("factory") != nullptr) {
            initCode = test::fromHex(text("factory"));
            const Bytes data = test::fromHex(text("factoryData"));
            initCode.insert(initCode.end(), data.begin(), data.end());
        }
        callData = test::fromHex(text("callData"));
        op.callGasLimit = quantity("callGasLimit").low128();
        op.verificationGasLimit = quantity("verificationGasLimit").low128();
        op.preVerificationGas = quantity("preVerificationGas");
        op.maxFeePerGas = quantity("maxFeePerGas").low128();
        op.maxPriorityFeePerGas = quantity("maxPriorityFeePerGas").low128();
        // Rebuilds the packed field: the address, the verification limit and the post-op limit as
        // 16 big-endian bytes each, then the data. An absent limit counts as zero. With the stub
        // reply above that is 20 + 16 + 16 + 2 = 54 bytes.
        if (v.find("paymaster") != nullptr) {
            paymasterAndData = test::fromHex(text("paymaster"));
            std::uint8_t limits[32];
            u128ToBigEndian(quantity("paymasterVerificationGasLimit").low128(), limits);
            u128ToBigEndian(quantity("paymasterPostOpGasLimit").low128(), limits + 16);
            paymasterAndData.insert(paymasterAndData.end(), limits, limits + 32);
            const Bytes data = test::fromHex(text("paymasterData"));
            paymasterAndData.insert(paymasterAndData.end(), data.begin(), data.end());
        }
        // Going through bytes and back gives the bare hex form that `signatureOf` returns, so the
        // two can be compared as text.
        signature = test::toHex(test::fromHex(text("signature")));
    }
    // Works on a copy of `op` whose views are set here to this object's arrays, so no view is
    // stored that could go stale.
    crypto::Digest freshHash() const {
        core::UserOp o = op;
        o.initCode = initCode;
        o.callData = callData;
        o.paymasterAndData = paymasterAndData;
        return core::computeHash(o, core::kEntryPoint, U256::fromU64(kChain));
    }
};

// The nonce and code lookups of a send carry no operation and are left out of the signature
// checks.
bool carriesOperation(const std::string& method) {
    return method == "pm_getPaymasterStubData" || method == "eth_estimateUserOperationGas" ||
           method == "pm_getPaymasterData" || method == "eth_sendUserOperation";
}

// Holds one account, its context and a scripted node for the send tests. `ctx` is a reference into
// `a`, so `a` has to be declared first.
struct Send : testing::Test {
    Account a{kChain, kUrl};
    test::Context& ctx = a.ctx;
    test::ScriptedTransport t;
    aa_call call{};
    const std::uint8_t data[3] = {0xde, 0xad, 0x01};

    void SetUp() override {
        t.install(ctx.get());
        aa_context_set_gas_middleware(ctx.get(), fixedGas);
        // The call points at the fixture's own array, which lasts for the whole test.
        call.target[19] = 0x22;
        call.data = data;
        call.data_len = sizeof data;
    }

    // The requests of a send up to the submission (included when `submit`).
    std::vector<Step> script(bool sponsored, const std::string& nonce, bool nonceKey, bool submit) {
        std::vector<Step> s;
        // One counter numbers the eth_ requests and the paymaster steps leave their id unset, so
        // those steps never shift the count. A sponsored send with a nonce key numbers eth_call 1,
        // eth_getCode 2, the estimate 3 and the submission 4.
        std::uint64_t id = 1;
        s.push_back({.method = "eth_call", .id = id++, .reply = test::resultReply('"' + nonce + '"')});
        // A send that names a nonce key is expected to ask for the account's code as well; "0x"
        // answers that there is none.
        if (nonceKey) s.push_back({.method = "eth_getCode", .id = id++, .reply = test::resultReply(R"("0x")")});
        if (sponsored) s.push_back({.method = "pm_getPaymasterStubData", .reply = kStubReply});
        s.push_back({.method = "eth_estimateUserOperationGas", .id = id++, .reply = kEstimateReply});
        if (sponsored) s.push_back({.method = "pm_getPaymasterData", .reply = kFinalReply});
        if (submit) s.push_back({.method = "eth_sendUserOperation", .id = id++, .reply = kSendReply});
        return s;
    }

    // Every operation the requests carried was signed over its fresh hash;
    // the last one's fresh hash.
    std::string checkSignatures(std::size_t expectedOperations) {
        // Counting guards the loop: if no request carried an operation, the signature checks would
        // pass without having run.
        std::size_t operations = 0;
        std::string last;
        for (const test::Request& r : t.seen) {
            if (!carriesOperation(r.method)) continue;
            SCOPED_TRACE(r.method);
            ++operations;
            const SentOp sent(r.params);
            last = hexOf(sent.freshHash());
            // The expected signature is made from the operation as it went over the wire, so a
            // hash kept from before a late field change would show up here.
            EXPECT_EQ(sent.signature, a.signatureOf(sent.freshHash()));
        }
        EXPECT_EQ(operations, expectedOperations);
        return last;
    }
};

}  // namespace

// The cache keeps the sponge after the packed words' first block: changes
// on either side of that block's end, one after the other, each give the
// fresh hash.
TEST(HashCache, ChangesAcrossTheFirstBlockInTurnGiveTheFreshHash) {
    // One set of fields and one cache go through all the steps, so each hash starts from what the
    // previous steps left in the cache.
    Fields f;
    core::HashCache cache;
    // A keccak-256 block is 136 bytes. Sender, nonce and the digests of init code and call data
    // fill 128, so the first block also takes the upper 8 bytes of the verification gas limit.
    // Setting that limit to 3 << 64 changes byte 136, the last of the block, while `|= 1` changes
    // a byte in the second one. Going back to 500000 clears the first and rewrites the second.
    const std::function<void(Fields&)> steps[] = {
        [](Fields& x) { x.op.callGasLimit = 7; },                                    // second block
        [](Fields& x) { x.op.verificationGasLimit = static_cast<U128>(3) << 64; },   // the first block's last byte
        [](Fields& x) { x.op.verificationGasLimit |= 1; },                           // second block
        [](Fields& x) { x.op.nonce = U256::fromU64(9); },                            // first block
        [](Fields& x) { x.op.maxFeePerGas = 11; },                                   // second block
        [](Fields& x) { x.op.verificationGasLimit = 500000; },                       // both
    };
    // The first call fills the cache; without it the first step would not be tested as a change.
    EXPECT_EQ(hexOf(cache.hash(f.op, f.entryPoint, f.chainId)), hexOf(f.fresh()));
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        steps[i](f);
        EXPECT_EQ(hexOf(cache.hash(f.op, f.entryPoint, f.chainId)), hexOf(f.fresh()));
    }
}

TEST(HashCache, EachFieldChangeGivesTheFreshHash) {
    struct Row {
        const char* name;
        std::function<void(Fields&)> change;
        // Comparing with the fresh hash alone would also pass if a change had no effect, so each
        // row states whether the hash must move.
        bool changesHash = true;
    };
    // Some rows aim at shortcuts a cache might take. The high limbs catch a comparison of low
    // limbs alone, the swapped limits keep the same two values in other places, and the shorter
    // view keeps its pointer but not its length. Equal bytes in another array must give the same
    // hash, because bytes count and addresses do not.
    const Row rows[] = {
        {"nothing", [](Fields&) {}, false},
        {"sender", [](Fields& f) { f.op.sender.bytes[19] ^= 1; }},
        {"nonce", [](Fields& f) { f.op.nonce = U256::fromU64(8); }},
        {"nonce, high limb", [](Fields& f) { f.op.nonce.limb[3] = 1; }},
        {"init code, another array", [](Fields& f) { f.op.initCode = f.other; }},
        {"init code, a shorter view of the same array",
         [](Fields& f) { f.op.initCode = std::span<const std::uint8_t>(f.initCode).first(200); }},
        {"init code, empty", [](Fields& f) { f.op.initCode = {}; }},
        {"call data, another array", [](Fields& f) { f.op.callData = std::span<const std::uint8_t>(f.other).first(228); }},
        {"call data, equal bytes in another array", [](Fields& f) { f.op.callData = f.sameAsCallData; }, false},
        {"call gas limit", [](Fields& f) { f.op.callGasLimit = 100001; }},
        {"verification gas limit", [](Fields& f) { f.op.verificationGasLimit = static_cast<U128>(1) << 100; }},
        {"pre-verification gas", [](Fields& f) { f.op.preVerificationGas.limb[2] = 9; }},
        {"max fee", [](Fields& f) { f.op.maxFeePerGas = 3; }},
        {"max priority fee", [](Fields& f) { f.op.maxPriorityFeePerGas = 4; }},
        {"gas limits swapped",
         [](Fields& f) { std::swap(f.op.callGasLimit, f.op.verificationGasLimit); }},
        {"paymaster and data, another array",
         [](Fields& f) { f.op.paymasterAndData = std::span<const std::uint8_t>(f.other).first(54); }},
        {"paymaster and data, empty", [](Fields& f) { f.op.paymasterAndData = {}; }},
        {"EntryPoint", [](Fields& f) { f.entryPoint.bytes[0] = 1; }},
        {"chain id", [](Fields& f) { f.chainId = U256::fromU64(1); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // New fields and a new cache for each row keep the changes apart, so a failure names the
        // one field behind it.
        Fields f;
        core::HashCache cache;
        const crypto::Digest before = cache.hash(f.op, f.entryPoint, f.chainId);
        ASSERT_EQ(hexOf(before), hexOf(f.fresh()));
        row.change(f);
        const crypto::Digest after = cache.hash(f.op, f.entryPoint, f.chainId);
        EXPECT_EQ(hexOf(after), hexOf(f.fresh()));
        EXPECT_EQ(after != before, row.changesHash);
        // The first call after a change updates the cache; this one reads what that update left
        // there.
        EXPECT_EQ(hexOf(cache.hash(f.op, f.entryPoint, f.chainId)), hexOf(after));  // asked again
    }
}

TEST(RecordHash, EachMutationPathGivesTheFreshHash) {
    using Path = std::function<aa_status(aa_userop*)>;
    // Stands in where a row needs no preparation, so the loop can call `before` without a test for
    // it.
    const Path none = [](aa_userop*) { return AA_OK; };
    struct Row {
        const char* name;
        Path before;  // applied before the first hash
        Path change;  // applied between the two hashes
        bool changesHash = true;
        // A refused change must report its error and leave the hash as it was, so the status is
        // part of the row.
        aa_status changeStatus = AA_OK;
    };
    const std::uint8_t sig[70] = {1, 2, 3};
    // The paymaster rows first apply one answer in `before`, so the change replaces a field that
    // is already set and hashed. Going from "abcd" to "abce" keeps the length, which would mislead
    // a check that looked at size alone. The pre-verification gas of 0x1 and 60 zeros is 2^240,
    // far above the low limbs. Setting a signature must not move the hash, since the signature is
    // not part of what is hashed.
    const Row rows[] = {
        {"gas JSON: call gas limit", none, [](aa_userop* op) { return gasJson(op, R"({"callGasLimit":"0x1234"})"); }},
        {"gas JSON: verification gas limit", none,
         [](aa_userop* op) { return gasJson(op, R"({"verificationGasLimit":"0x5678"})"); }},
        {"gas JSON: pre-verification gas", none,
         [](aa_userop* op) { return gasJson(op, R"({"preVerificationGas":"0x1)" + std::string(60, '0') + "\"}"); }},
        {"gas JSON: max fee", none, [](aa_userop* op) { return gasJson(op, R"({"maxFeePerGas":"0x3b9aca00"})"); }},
        {"gas JSON: max priority fee", none,
         [](aa_userop* op) { return gasJson(op, R"({"maxPriorityFeePerGas":"0x5f5e100"})"); }},
        {"gas JSON: the value already there", none, [](aa_userop* op) { return gasJson(op, R"({"callGasLimit":"0x0"})"); },
         false},
        {"gas JSON: no field it knows", none, [](aa_userop* op) { return gasJson(op, R"({"other":"0x1"})"); }, false},
        {"gas JSON: refused", none, [](aa_userop* op) { return gasJson(op, "[1]"); }, false, AA_ERR_JSON_PARSE},
        {"paymaster JSON: first sponsorship", none,
         [](aa_userop* op) {
             return paymasterJson(op, 'a', "abcd",
                                  R"(,"paymasterVerificationGasLimit":"0x10","paymasterPostOpGasLimit":"0x20")");
         }},
        {"paymaster JSON: data of the same length", [](aa_userop* op) { return paymasterJson(op, 'a', "abcd"); },
         [](aa_userop* op) { return paymasterJson(op, 'a', "abce"); }},
        {"paymaster JSON: another paymaster", [](aa_userop* op) { return paymasterJson(op, 'a', "abcd"); },
         [](aa_userop* op) { return paymasterJson(op, 'b', "abcd"); }},
        {"paymaster JSON: limits only", [](aa_userop* op) { return paymasterJson(op, 'a', "abcd"); },
         [](aa_userop* op) { return paymasterJson(op, 'a', "abcd", R"(,"paymasterPostOpGasLimit":"0x1")"); }},
        {"paymaster JSON: the same values again", [](aa_userop* op) { return paymasterJson(op, 'a', "abcd"); },
         [](aa_userop* op) { return paymasterJson(op, 'a', "abcd"); }, false},
        {"set signature", none, [&](aa_userop* op) { return aa_userop_set_signature(op, sig, sizeof sig); }, false},
    };

    Account a(137);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Hashed before and after the change, then signed.
        test::UserOp cached = build(a.account.get());
        ASSERT_EQ(row.before(cached.get()), AA_OK);
        // This hash is needed even where its value hardly matters: it puts digests in the record
        // that the change then has to make stale.
        const std::string before = hashOf(cached.get(), a.account.get());
        ASSERT_EQ(row.change(cached.get()), row.changeStatus);
        const std::string after = hashOf(cached.get(), a.account.get());
        ASSERT_EQ(aa_userop_sign(cached.get(), a.account.get()), AA_OK);

        // The same record never hashed before signing.
        test::UserOp fresh = build(a.account.get());
        // The twin takes the same steps without any hash before signing, so signing has nothing
        // kept to start from.
        ASSERT_EQ(row.before(fresh.get()), AA_OK);
        ASSERT_EQ(row.change(fresh.get()), row.changeStatus);
        ASSERT_EQ(aa_userop_sign(fresh.get(), a.account.get()), AA_OK);

        // Three results have to agree: the kept hash, a direct computation over the record's
        // fields and the twin's hash. The signatures are then compared with one the signer makes
        // of that same hash.
        EXPECT_EQ(after, hexOf(core::computeHash(cached->op, core::kEntryPoint, U256::fromU64(137))));
        EXPECT_EQ(after, hashOf(fresh.get(), a.account.get()));
        EXPECT_EQ(after != before, row.changesHash);
        EXPECT_EQ(signatureOf(cached.get()), signatureOf(fresh.get()));
        EXPECT_EQ(signatureOf(cached.get()), a.signatureOf(core::computeHash(cached->op, core::kEntryPoint,
                                                                               U256::fromU64(137))));
    }
}

TEST(RecordHash, BoundToTheRecordsChainWhicheverAccountAsks) {
    // Both accounts are made from the same key and differ in chain, so either can sign the other's
    // operation and a differing result can come from the chain id alone.
    Account chain1(1), chain137(137);
    for (Account* builder : {&chain1, &chain137}) {
        const std::uint64_t chain = builder == &chain1 ? 1 : 137;
        SCOPED_TRACE(chain);
        test::UserOp op = build(builder->account.get());
        const std::string expected = hexOf(core::computeHash(op->op, core::kEntryPoint, U256::fromU64(chain)));
        // The accounts take turns asking, so a cache that took its chain id from the asking
        // account would give a different hash on one of these lines.
        EXPECT_EQ(hashOf(op.get(), chain1.account.get()), expected);
        EXPECT_EQ(hashOf(op.get(), chain137.account.get()), expected);
        EXPECT_EQ(hashOf(op.get(), chain1.account.get()), expected);
        // Signed with the other chain's account: still the record's hash.
        ASSERT_EQ(aa_userop_sign(op.get(), (builder == &chain1 ? chain137 : chain1).account.get()), AA_OK);
        EXPECT_EQ(signatureOf(op.get()), builder->signatureOf(core::computeHash(op->op, core::kEntryPoint,
                                                                                U256::fromU64(chain))));
    }
}

// The account's init-code digest, computed once when it is created, is the
// digest of the init code each of its operations carries.
TEST(RecordHash, TheAccountsInitCodeDigestIsTheBuiltInitCodes) {
    // Lends its context and signer to the accounts made in the loop; its own account is not used.
    Account owner(137);
    for (std::uint32_t version : {0u, 1u, 2u}) {
        // Runs from the default index to the largest 32-bit value, so an index cut short on the
        // way into the init code would show.
        for (std::uint32_t index : {0u, 7u, 0xffffffffu}) {
            SCOPED_TRACE(testing::Message() << "version " << version << " index " << index);
            test::Account account = test::makeAccount(owner.ctx.get(), owner.signer.get(), version, index);
            ASSERT_TRUE(account->initCodeKnown);
            Arena arena(cHeap());
            // Builds the init code again from the owner, index and version, independently of the
            // copy the account keeps.
            auto built = core::buildInitCode(arena.allocator(), account->owner, U256::fromU64(index), version);
            ASSERT_TRUE(built);
            EXPECT_EQ(test::toHex(account->initCode), test::toHex(*built));
            EXPECT_EQ(test::toHex(account->initCodeDigest), test::toHex(crypto::hash(*built)));
            // The temporary operation lives until the end of this statement, long enough for its
            // init code to be turned into text.
            EXPECT_EQ(test::toHex(build(account.get())->op.initCode), test::toHex(*built));
            test::UserOp op = build(account.get());
            EXPECT_EQ(hashOf(op.get(), account.get()),
                      hexOf(core::computeHash(op->op, core::kEntryPoint, U256::fromU64(137))));
        }
    }
}

TEST(RecordHash, TakesNoHeap) {
    Account a(137);
    test::UserOp op = build(a.account.get());
    std::uint8_t h[32];
    for (int round = 0; round < 3; ++round) {  // the first hash, the kept one, the one after a change
        SCOPED_TRACE(round);
        // The change comes before the counting below is set up, so whatever applying the JSON
        // allocates is not charged to the hash.
        if (round == 2) {
            ASSERT_EQ(gasJson(op.get(), R"({"callGasLimit":"0x99"})"), AA_OK);
        }
        // Done again in each round directly before the hash, so the count read after it concerns
        // that call alone.
        failHeapAllocationsFrom(0);
        ASSERT_EQ(aa_userop_hash(op.get(), a.account.get(), h), AA_OK);
        EXPECT_EQ(heapAllocationCount(), 0u);
    }
}

TEST_F(Send, EverySignatureAndTheReturnedHashAreFresh) {
    struct Row {
        const char* name;
        bool sponsored;
        std::string nonce;
        bool withOptions;  // a nonce key, the call gas limit and both fees given
    };
    const Row rows[] = {
        {"deploying", false, "0x0", false},
        {"deployed", false, "0x5", false},
        {"sponsored, deploying", true, "0x0", false},
        {"sponsored, with options", true, "0x" + std::string(47, '0') + "10000000000000003", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one context, so a row without a sponsor has to clear the middleware that
        // an earlier row may have set.
        aa_context_set_paymaster_middleware(ctx.get(), row.sponsored ? aa_paymaster_vantor : nullptr);
        t.script(script(row.sponsored, row.nonce, row.withOptions, true));
        aa_send_options o{};
        o.struct_size = sizeof o;
        // The key is big-endian, so setting the last of its 24 bytes makes it 1. The scripted
        // nonce agrees: it is 2^64 + 3, key 1 above a 64-bit sequence of 3.
        o.nonce_key[23] = 1;
        o.call_gas_limit = 77777;
        o.max_fee_per_gas = 5;
        o.max_priority_fee_per_gas = 6;
        std::uint8_t hash[32];
        // The options are filled in for each row but passed just where the row asks for them; the
        // others get null.
        ASSERT_EQ(aa_send_userop_with(a.account.get(), &call, 1, row.withOptions ? &o : nullptr, hash), AA_OK)
            << aa_get_last_error();
        EXPECT_EQ(t.remaining(), 0u);
        // A sponsored send carries its operation four times, in the stub request, the estimate,
        // the final paymaster request and the submission; without a sponsor the estimate and the
        // submission remain. The hash returned must be that of the last one.
        EXPECT_EQ(test::toHex(hash, 32), checkSignatures(row.sponsored ? 4 : 2));
    }
}

TEST_F(Send, PreparedRecordHashesFreshAndSubmitsThatHash) {
    aa_context_set_paymaster_middleware(ctx.get(), aa_paymaster_vantor);
    // The script stops before the submission, because preparing a record must not send it.
    t.script(script(true, "0x0", false, false));
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_prepare_userop(a.account.get(), &call, 1, nullptr, &raw), AA_OK) << aa_get_last_error();
    const test::UserOp op(raw);
    // Stub, estimate and final paymaster request: three operations, each with its own signature.
    checkSignatures(3);

    // The record starts from the digests its preparation kept, and changes
    // after it still give fresh hashes.
    auto fresh = [&] { return hexOf(core::computeHash(op->op, core::kEntryPoint, U256::fromU64(kChain))); };
    EXPECT_EQ(hashOf(op.get(), a.account.get()), fresh());
    ASSERT_EQ(gasJson(op.get(), R"({"maxFeePerGas":"0x77"})"), AA_OK);
    EXPECT_EQ(hashOf(op.get(), a.account.get()), fresh());
    ASSERT_EQ(paymasterJson(op.get(), 'c', "0102"), AA_OK);
    const std::string prepared = hashOf(op.get(), a.account.get());
    EXPECT_EQ(prepared, fresh());
    // Signed after the last change, since the signature made during preparation covers fields that
    // have been replaced since.
    ASSERT_EQ(aa_userop_sign(op.get(), a.account.get()), AA_OK);

    // Loading a new script also clears the requests seen so far, so the count of one below covers
    // the submission alone.
    t.script({{.method = "eth_sendUserOperation", .reply = kSendReply}});
    std::uint8_t hash[32];
    ASSERT_EQ(aa_userop_send(op.get(), a.account.get(), hash), AA_OK) << aa_get_last_error();
    EXPECT_EQ(test::toHex(hash, 32), prepared);
    // The operation rebuilt from the submitted text gives the hash taken before sending, so
    // sending altered no hashed field.
    EXPECT_EQ(checkSignatures(1), prepared);
}

// A send writes the start of its texts (up to callData) once: after any
// change, the text with the kept start is the text written whole.
TEST(RpcText, AKeptStartFollowsEveryChange) {
    // The changes build up on this one operation, and `head` lives through all of them, so each
    // text is written with a start kept from the previous state.
    Fields f;
    const Bytes sig(65, 0xe1), otherCall(100, 0x66);
    Arena arena(cHeap());
    core::RpcTextHead head(arena.allocator());
    // The list mixes changes before callData, which make the kept start stale, with gas and
    // paymaster changes behind it, which do not. The last entry returns to the first init code,
    // after another one and none at all, so a start remembered from then must not come back with
    // the old sender or nonce.
    const std::vector<std::pair<const char*, std::function<void(core::UserOp&)>>> changes = {
        {"as it is", [](core::UserOp&) {}},
        {"sender", [](core::UserOp& op) { op.sender.bytes[19] ^= 1; }},
        {"nonce", [](core::UserOp& op) { op.nonce = U256::fromU64(8); }},
        {"init code", [&](core::UserOp& op) { op.initCode = f.other; }},
        {"no init code", [](core::UserOp& op) { op.initCode = {}; }},
        {"call data", [&](core::UserOp& op) { op.callData = otherCall; }},
        {"call data, equal bytes elsewhere", [&](core::UserOp& op) { op.callData = f.sameAsCallData; }},
        {"gas", [](core::UserOp& op) { op.callGasLimit = 7; op.preVerificationGas = U256::fromU64(9); }},
        {"paymaster", [](core::UserOp& op) { op.paymasterAndData = {}; }},
        {"init code again", [&](core::UserOp& op) { op.initCode = f.initCode; }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change(f.op);
        // The first pass may have to write the start anew; the second finds it current and uses it
        // as kept.
        for (int twice = 0; twice < 2; ++twice) {
            auto kept = core::toRpcText(f.op, sig, arena.allocator(), head);
            // The overload without a head keeps nothing between calls and so serves as the
            // reference.
            auto whole = core::toRpcText(f.op, sig, arena.allocator());
            ASSERT_TRUE(kept && whole);
            EXPECT_EQ(*kept, *whole);
        }
    }
}

// The requests carry the operation's text written directly: the very text the
// JSON writer makes of its RPC object.
TEST(RpcText, IsTheWrittenRpcObject) {
    struct Row {
        std::size_t initCode, paymasterAndData, signature;
        bool wide;  // every quantity at the top of its field
    };
    // The sizes sit on both sides of the split points. Init code divides after 20 bytes and the
    // paymaster field after 20 + 32 = 52, so 20 and 52 leave empty data, while 19 and 51 are too
    // short to divide. Signatures run from none to 4096 bytes.
    const Row rows[] = {{472, 0, 65, false}, {0, 0, 65, false}, {19, 51, 1, true}, {20, 52, 0, false},
                        {20, 200, 4096, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.initCode) + " " + std::to_string(row.paymasterAndData));
        Fields f;
        const Bytes init(row.initCode, 0xa7), pm(row.paymasterAndData, 0x5c), sig(row.signature, 0xe1);
        f.op.initCode = init;
        f.op.paymasterAndData = pm;
        if (row.wide) {
            // All ones: 2^128 - 1 here and 2^256 - 1 for the nonce and the pre-verification gas,
            // the longest hex each field can produce.
            const U128 top = ~static_cast<U128>(0);
            f.op.nonce = U256{{~0ull, ~0ull, ~0ull, ~0ull}};
            f.op.preVerificationGas = f.op.nonce;
            f.op.callGasLimit = f.op.verificationGasLimit = f.op.maxFeePerGas = f.op.maxPriorityFeePerGas = top;
        }
        Arena arena(cHeap());
        auto object = test::toJsonValue(f.op, arena.allocator(), sig);
        ASSERT_TRUE(object);
        auto written = json::write(arena.allocator(), *object);
        auto text = core::toRpcText(f.op, sig, arena.allocator());
        ASSERT_TRUE(written && text);
        // Compared as whole text, so key order, leading zeros and letter case have to match too,
        // not just the values.
        EXPECT_EQ(*text, *written);
    }
}
