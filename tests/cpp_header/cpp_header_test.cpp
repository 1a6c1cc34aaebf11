// The C++ header over the shared library: the offline road gives what the C
// interface gives, failures throw vantor_aa::error with the library's status
// and message, and the network members run through a host transport that
// answers each method with a fixed reply (no network).
#include "vantor_aa.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__cpp_lib_span)
#include <span>
#endif

namespace {

using vantor_aa::bytes20;
using vantor_aa::bytes32;

// The wrappers own C handles, and a copy would lead to one handle being destroyed twice, so
// copying has to fail at compile time. One class is checked for construction and another for
// assignment.
static_assert(!std::is_copy_constructible_v<vantor_aa::context> && !std::is_copy_assignable_v<vantor_aa::account>);
static_assert(std::is_nothrow_move_constructible_v<vantor_aa::account> &&
              std::is_nothrow_move_assignable_v<vantor_aa::user_operation>);
// Lets a host that catches std::runtime_error handle the library's failures without naming their
// type.
static_assert(std::is_base_of_v<std::runtime_error, vantor_aa::error>);

// Bytes 0x01 to 0x20 in order: nonzero and, through the small first byte, below the group order,
// so signer::local accepts it. Being fixed, it gives the C and the C++ road the same account and
// signature.
const bytes32 kKey = [] {
    bytes32 key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i + 1);
    return key;
}();

// cRoad spells out the same two calls as C structs: a value of 1 without data to 0x55..., then
// four bytes of data without value to 0x66.... Change both together, or the comparison of hash and
// JSON fails.
std::vector<vantor_aa::call> twoCalls() {
    vantor_aa::call a{};
    a.target.fill(0x55);
    a.value = vantor_aa::u256(1);
    vantor_aa::call b{};
    b.target.fill(0x66);
    b.data = {0xde, 0xad, 0xbe, 0xef};
    return {a, b};
}

// Applied to the operation on both roads. The text is two adjacent raw literals that the compiler
// joins into one JSON object.
constexpr const char* kGasJson =
    R"({"callGasLimit":"0x1000","verificationGasLimit":"0x2000","preVerificationGas":"0x3000",)"
    R"("maxFeePerGas":"0x7","maxPriorityFeePerGas":"0x3"})";
constexpr const char* kPaymasterJson =
    R"({"paymaster":"0x4444444444444444444444444444444444444444","paymasterData":"0x0102"})";

// The C functions take JSON as bytes with a length; callers pass strlen, so the NUL is not part of
// the input.
const std::uint8_t* bytes(const char* text) { return reinterpret_cast<const std::uint8_t*>(text); }

// Holds plain values, so the results stay usable after cRoad has destroyed its handles and freed
// the JSON buffer.
struct CRoad {
    bytes20 address{};
    bytes32 hash{};
    std::string json;
};

// The same two-call operation through the C interface.
CRoad cRoad() {
    CRoad out;
    aa_context* ctx = nullptr;
    aa_signer* signer = nullptr;
    aa_account* account = nullptr;
    aa_userop* op = nullptr;
    static const std::uint8_t data[4] = {0xde, 0xad, 0xbe, 0xef};
    aa_call calls[2] = {};
    std::memset(calls[0].target, 0x55, 20);
    // The value is a 32-byte big-endian integer, so byte 31 is the lowest and this is 1, the same
    // as vantor_aa::u256(1).
    calls[0].value[31] = 1;
    std::memset(calls[1].target, 0x66, 20);
    calls[1].data = data;
    calls[1].data_len = sizeof data;
    std::uint8_t* text = nullptr;
    std::size_t len = 0;
    // These are EXPECT checks because the ASSERT macros return without a value and do not compile
    // in a function that returns a CRoad. A failed step is reported and the road goes on.
    EXPECT_EQ(aa_context_create("", "", "http://127.0.0.1:1", 31337, &ctx), AA_OK);
    EXPECT_EQ(aa_signer_local(kKey.data(), &signer), AA_OK);
    EXPECT_EQ(aa_account_create(ctx, signer, 1, 0, &account), AA_OK);
    EXPECT_EQ(aa_account_get_address(account, out.address.data()), AA_OK);
    EXPECT_EQ(aa_userop_build(account, calls, 2, &op), AA_OK);
    // Gas and paymaster fields go in before signing, since the operation's hash covers them: set
    // afterwards, they would leave a signature over a different hash.
    EXPECT_EQ(aa_userop_apply_gas_json(op, bytes(kGasJson), std::strlen(kGasJson)), AA_OK);
    EXPECT_EQ(aa_userop_apply_paymaster_json(op, bytes(kPaymasterJson), std::strlen(kPaymasterJson)), AA_OK);
    EXPECT_EQ(aa_userop_sign(op, account), AA_OK);
    EXPECT_EQ(aa_userop_hash(op, account, out.hash.data()), AA_OK);
    EXPECT_EQ(aa_userop_to_json(op, &text, &len), AA_OK);
    // Copied by length before aa_free gives the library's buffer back.
    out.json.assign(reinterpret_cast<const char*>(text), len);
    aa_free(text);
    aa_userop_destroy(op);
    aa_account_destroy(account);
    aa_signer_destroy(signer);
    aa_context_destroy(ctx);
    return out;
}

// Expects `body` to throw vantor_aa::error with `status`; gives the error.
template <typename F>
vantor_aa::error expectError(aa_status status, F&& body) {
    // An exception of another type passes through this handler and fails the test in GoogleTest.
    // The error is returned by value, so a test can still read its message and records after later
    // calls.
    try {
        body();
    } catch (const vantor_aa::error& e) {
        EXPECT_EQ(e.status(), status) << e.what();
        return e;
    }
    ADD_FAILURE() << "no vantor_aa::error thrown";
    // Reached when `body` returned normally. The failure is already recorded; the placeholder
    // error just lets the caller run its remaining checks.
    return vantor_aa::error(AA_OK, "");
}

TEST(CppHeader, Version) {
    EXPECT_STREQ(vantor_aa::version(), AA_VERSION_STRING);
    // u256 widens an integer to 32 big-endian bytes: 0x0102 puts 0x02 into byte 31, 0x01 into byte
    // 30 and zero above them.
    const bytes32 v = vantor_aa::u256(0x0102);
    EXPECT_EQ(v[29], 0x00);
    EXPECT_EQ(v[30], 0x01);
    EXPECT_EQ(v[31], 0x02);
}

// Takes the C road's address, hash and JSON as the expected values, then repeats the road with the
// wrappers. Equal JSON also means equal signatures, since the text includes the signature member.
TEST(CppHeader, OfflineRoadGivesWhatTheCInterfaceGives) {
    const CRoad c = cRoad();
    std::string json;
    {
        vantor_aa::context ctx(31337, "http://127.0.0.1:1");
        const vantor_aa::signer owner = vantor_aa::signer::local(kKey);
        vantor_aa::account first(ctx, owner);  // version 1, index 0
        const vantor_aa::account account = std::move(first);
        // Reading the moved-from account is intended: the move must leave a null handle behind, so
        // that two wrappers do not own one account.
        EXPECT_EQ(first.get(), nullptr);
        EXPECT_EQ(account.address(), c.address);

        vantor_aa::user_operation op = account.build(twoCalls());
        op.apply_gas_json(kGasJson);
        op.apply_paymaster_json(kPaymasterJson);
        op.sign(account);
        EXPECT_EQ(op.hash(account), c.hash);
        EXPECT_EQ(op.to_json(), c.json);

        // The record outlives its account, context and signer.
        vantor_aa::user_operation kept = std::move(op);
        // The operation has passed from `op` through `kept` to `last`. Setting a signature and
        // printing must work on the final owner, which is destroyed when the lambda returns its
        // text.
        json = [&] {
            vantor_aa::user_operation last = std::move(kept);
            std::array<std::uint8_t, 65> sig{};
            sig.fill(0x1b);
            last.set_signature(sig);
            return last.to_json();
        }();
    }
    // 65 bytes of 0x1b print as 130 hex digits, the whole value of the signature member.
    std::string sig_hex;
    for (int i = 0; i < 65; ++i) sig_hex += "1b";
    EXPECT_NE(json.find("\"signature\":\"0x" + sig_hex + "\""), std::string::npos) << json;
    // The text in front of the signature is compared with the C road's signed record:
    // set_signature may replace the signature and nothing else.
    EXPECT_EQ(json.substr(0, json.find("\"signature\"")), c.json.substr(0, c.json.find("\"signature\"")));
}

TEST(CppHeader, FailuresThrowTheLibrarysStatusAndMessage) {
    vantor_aa::context ctx(31337, "http://127.0.0.1:1");
    // A random key will do, since none of the expected values below depends on the address.
    const vantor_aa::signer owner = vantor_aa::signer::generate();

    vantor_aa::error e = expectError(AA_ERR_INVALID_VERSION, [&] { vantor_aa::account bad(ctx, owner, 3); });
    EXPECT_STREQ(e.what(), "invalid tessel version: 3");
    EXPECT_STREQ(e.status_name(), "AA_ERR_INVALID_VERSION");
    // The version is refused without a request, so there is no JSON-RPC error to carry.
    EXPECT_FALSE(e.rpc_error().has_value());

    // Zero is outside the valid range of secp256k1 private keys, which starts at 1.
    const bytes32 zero{};
    expectError(AA_ERR_INVALID_PRIVATE_KEY, [&] { (void)vantor_aa::signer::local(zero); });

    const vantor_aa::account account(ctx, owner, 2, 7);
    expectError(AA_ERR_INVALID_CALLS, [&] { (void)account.build(std::vector<vantor_aa::call>{}); });
    vantor_aa::user_operation op = account.build(vantor_aa::call{});
    expectError(AA_ERR_JSON_PARSE, [&] { op.apply_gas_json("[1,"); });
    expectError(AA_ERR_INVALID_ARGUMENT, [&] { op.set_signature(std::vector<std::uint8_t>(4097, 1)); });

    ctx.set_paymaster_context(R"({"sponsorshipPolicyId":"sp_example"})");
    // An array is well-formed JSON, yet the paymaster context has to be an object, so it is
    // refused with the parse status as well.
    expectError(AA_ERR_JSON_PARSE, [&] { ctx.set_paymaster_context("[]"); });
    ctx.clear_paymaster_context();

    // A moved-from owner holds no handle: the C interface's null-handle status.
    vantor_aa::context other(1);
    const vantor_aa::context taken = std::move(other);
    expectError(AA_ERR_NULL_CONTEXT, [&] { other.set_gas_middleware(aa_gas_node); });

    // Without a message, what() is the status name.
    EXPECT_STREQ(vantor_aa::error(AA_ERR_RPC, "").what(), "AA_ERR_RPC");
}

#if defined(__cpp_lib_span)
// The address is derived from the key, so equal addresses show that the span and the array
// constructor read the same 32 bytes.
TEST(CppHeader, SpansOfCpp20) {
    std::uint8_t raw[32];
    std::memcpy(raw, kKey.data(), sizeof raw);
    vantor_aa::context ctx(1);
    const vantor_aa::signer from_span = vantor_aa::signer::local(std::span<const std::uint8_t, 32>(raw));
    const vantor_aa::signer from_array = vantor_aa::signer::local(kKey);
    EXPECT_EQ(vantor_aa::account(ctx, from_span).address(), vantor_aa::account(ctx, from_array).address());
}
#endif

// A host transport answering each JSON-RPC method with a fixed reply; it
// keeps the bodies of the requests it was given.
struct Replies {
    // Maps a method name to the member that `answer` puts into the reply, `"result":...` or
    // `"error":...`. The transport reads it through a pointer, so a changed entry takes effect
    // with the next request.
    std::map<std::string, std::string> byMethod;
    // In order of arrival, so back() is the latest request; a test that counts the requests of one
    // step clears it first.
    std::vector<std::string> requests;
};

// The replies of a send's requests (nonce, code, estimate, submission).
std::map<std::string, std::string> sendReplies() {
    // The eth_call word is a nonce of 5, and the nonempty code makes the account count as
    // deployed. No fee request has a reply here, so the tests using this map set fixedFees as gas
    // middleware.
    return {
        {"eth_call", R"("result":"0x0000000000000000000000000000000000000000000000000000000000000005")"},
        {"eth_getCode", R"("result":"0x6080")"},
        {"eth_estimateUserOperationGas",
         R"("result":{"callGasLimit":"0x1000","verificationGasLimit":"0x2000","preVerificationGas":"0x3000"})"},
        {"eth_sendUserOperation", R"("result":"0x01")"},
    };
}

// The transport callback. It returns 0 with a reply in `out`, or 1 for a failed request.
// `user_data` must point to a Replies that lives as long as the context may send requests.
int answer(void* user_data, const char*, const std::uint8_t* body, std::size_t body_len, std::uint8_t** out,
           std::size_t* out_len) {
    auto* self = static_cast<Replies*>(user_data);
    const auto& replies = self->byMethod;
    const std::string request(reinterpret_cast<const char*>(body), body_len);
    // Stored before the lookup, so a request without a prepared reply is recorded too.
    self->requests.push_back(request);
    for (const auto& [method, result] : replies) {
        // The quotes around the name make the match exact: a method whose name merely begins with
        // this one does not match. The order of the map therefore has no influence.
        if (request.find("\"method\":\"" + method + "\"") == std::string::npos) continue;
        const std::string reply = R"({"jsonrpc":"2.0","id":1,)" + result + "}";
        *out = static_cast<std::uint8_t*>(std::malloc(reply.size()));
        // The buffer comes from malloc and is not released here: it passes to the library together
        // with its length.
        if (*out == nullptr) return 1;
        std::memcpy(*out, reply.data(), reply.size());
        *out_len = reply.size();
        return 0;
    }
    // A method the test did not prepare counts as a transport failure, so an unexpected request
    // does not get a made-up answer.
    return 1;
}

// A gas middleware that asks no node. Its values, 7 and 3, are what the send options override and
// what the replacement test raises by 50 percent.
aa_status fixedFees(aa_context*, aa_gas_price* out) {
    out->max_fee_per_gas = 7;
    out->max_priority_fee_per_gas = 3;
    return AA_OK;
}

TEST(CppHeader, NetworkMembersThroughAHostTransport) {
    Replies replies;
    replies.byMethod = sendReplies();
    replies.byMethod["eth_getUserOperationReceipt"] = R"("result":{"success":true})";
    vantor_aa::context ctx(31337, "http://127.0.0.1:1");
    ctx.set_http_transport(answer, &replies);
    ctx.set_gas_middleware(fixedFees);
    const vantor_aa::signer owner = vantor_aa::signer::local(kKey);
    const vantor_aa::account account(ctx, owner);

    EXPECT_EQ(account.nonce(), vantor_aa::u256(5));
    // The reply is the same whatever key is asked for, so this covers the overload that takes a
    // nonce key, not how the key is encoded.
    EXPECT_EQ(account.nonce(vantor_aa::bytes24{}), vantor_aa::u256(5));
    EXPECT_TRUE(account.is_deployed());
    // u256(9) serves as an operation hash, as both are 32 bytes; the transport does not look at
    // it. What comes back is the text of the reply's result member.
    EXPECT_EQ(account.wait_for_receipt(vantor_aa::u256(9), 1000, 10), R"({"success":true})");

    // A send, and the same operation prepared, signed and submitted apart.
    const auto calls = twoCalls();
    // Nonce, fees and gas come from fixed replies, so both ways build the same record and hash.
    // The submission is answered with 0x01, so the hash given back cannot be the bundler's reply;
    // it is the record's own.
    const bytes32 sent = account.send(calls);
    vantor_aa::user_operation op = account.prepare(calls);
    EXPECT_EQ(op.hash(account), sent);
    op.sign(account);
    EXPECT_EQ(op.send(account), sent);

    vantor_aa::send_options options;
    // The fees 11 and 2 take the place of the middleware's 7 and 3, and 0x4242 that of the
    // estimated 0x1000. The JSON shows 11 as 0xb.
    options.max_fee_per_gas = 11;
    options.max_priority_fee_per_gas = 2;
    options.call_gas_limit = 0x4242;
    const vantor_aa::user_operation with = account.prepare(calls, options);
    const std::string json = with.to_json();
    EXPECT_NE(json.find(R"("maxFeePerGas":"0xb")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("callGasLimit":"0x4242")"), std::string::npos) << json;
    EXPECT_EQ(account.send(calls, options), with.hash(account));

    // A JSON-RPC error reply comes with the exception; an offline failure
    // afterwards carries none.
    replies.byMethod["eth_call"] = R"("error":{"code":-32500,"message":"AA21 didn't pay prefund","data":"x"})";
    vantor_aa::error e = expectError(AA_ERR_RPC, [&] { (void)account.nonce(); });
    // rfind with position 0 finds the text at the very start or not at all, so this tests for a
    // prefix.
    EXPECT_EQ(std::string(e.what()).rfind("getNonce failed: ", 0), 0u) << e.what();
    ASSERT_TRUE(e.rpc_error().has_value());
    EXPECT_EQ(e.rpc_error()->code, -32500);
    // A host transport hands over a body without an HTTP status, so the field stays 0.
    EXPECT_EQ(e.rpc_error()->http_status, 0);
    EXPECT_EQ(e.rpc_error()->method, "eth_call");
    EXPECT_EQ(e.rpc_error()->message, "AA21 didn't pay prefund");
    // The error's data is kept as raw JSON, so a string keeps its quotes.
    EXPECT_EQ(e.rpc_error()->data, "\"x\"");
    vantor_aa::error offline = expectError(AA_ERR_INVALID_VERSION, [&] { vantor_aa::account bad(ctx, owner, 3); });
    EXPECT_FALSE(offline.rpc_error().has_value());

    // The HTTP options reach the context: a cancel hook that always stops.
    vantor_aa::http_options stop;
    // A lambda without captures converts to the C function pointer; its nonzero answer stops the
    // request.
    stop.cancel = [](void*) -> int { return 1; };
    ctx.set_http_options(stop);
    // eth_getCode still has its reply, so the failure can come from the hook alone.
    EXPECT_STREQ(expectError(AA_ERR_CANCELLED, [&] { (void)account.is_deployed(); }).what(), "cancelled by the host");
}

// ---------------------------------------------------------------------------
// EIP-7702 accounts and their authorizations
// ---------------------------------------------------------------------------

template <std::size_t N>
std::array<std::uint8_t, N> fromHex(std::string_view text) {
    std::array<std::uint8_t, N> out{};
    EXPECT_EQ(text.size(), 2 + 2 * N) << text;
    // The length check above does not end the function, so the second condition keeps the index of
    // a pair's last digit inside a short text; bytes not reached stay zero. In "0x0a0b" with N = 2
    // the pairs start at 2 and 4.
    for (std::size_t i = 0; i < N && 2 + 2 * i + 1 < text.size(); ++i)
        out[i] = static_cast<std::uint8_t>(std::stoul(std::string(text.substr(2 + 2 * i, 2)), nullptr, 16));
    return out;
}

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& bytes) {
    // Two digits per byte, high nibble first, so 0xa4 gives "a4" and leading zeros are kept.
    // Comparing such texts makes a failed check readable.
    static const char* digits = "0123456789abcdef";
    std::string out = "0x";
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// One case of the authorization vectors (tests/fixtures/vectors.json,
// computed by ethers): the key signs for chain 31337, delegating to `address`
// at transaction nonce 127.
struct AuthorizationVector {
    bytes32 key = fromHex<32>("0x000000000000000000000000000000000000000000000005c09c2914c06b6d60");
    // The address belonging to `key`. An EIP-7702 account lives at its owner's own address, so the
    // account must report this one.
    bytes20 signer = fromHex<20>("0x89e34c1ea2efefd90c6a4ab78f9287204d8c814d");
    std::uint64_t chain_id = 31337;
    bytes20 address = fromHex<20>("0xa49af78cf27c5dd8f81285789d7d97f157b8e606");
    std::uint64_t nonce = 127;
    // The digest that gets signed. It covers chain_id, address and nonce; y_parity, r and s are
    // the signature over it.
    bytes32 hash = fromHex<32>("0xb156b29f536f1f57c58c926e8f1cf110ad9b3a9cca3ab94841093d03588c2ed0");
    std::uint8_t y_parity = 0;
    // Expecting exact values of r and s works because signing is deterministic: the same key and
    // digest give the same signature each time.
    bytes32 r = fromHex<32>("0x7b8224e4cad1ff03c67742aa2fb2c422ac40827f138892d6acabb597432abdfb");
    bytes32 s = fromHex<32>("0x607bf7fd92b465a11e42428f474c67a989f0fc1c2d50be274e75f65e943a2d98");
};

// Compares field by field, so that a failure names the field that differs.
void expectSame(const vantor_aa::authorization& got, const vantor_aa::authorization& want) {
    EXPECT_EQ(got.chain_id, want.chain_id);
    EXPECT_EQ(hex(got.address), hex(want.address));
    EXPECT_EQ(got.nonce, want.nonce);
    EXPECT_EQ(got.y_parity, want.y_parity);
    EXPECT_EQ(hex(got.r), hex(want.r));
    EXPECT_EQ(hex(got.s), hex(want.s));
}

// The eip7702Auth member the record's JSON carries for `a`.
std::string authJson(const vantor_aa::authorization& a) {
    // A JSON-RPC quantity has no leading zeros: 4 gives "0x4" and 0 gives "0x0". The longest text,
    // "0x" with 16 digits and the NUL, takes 19 of the 24 bytes.
    const auto quantity = [](std::uint64_t n) {
        char text[24];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(n));
        return std::string(text);
    };
    // Compared as text, so the order of the members and the absence of spaces matter. The address,
    // r and s are printed at full width, unlike the quantities.
    return R"("eip7702Auth":{"chainId":")" + quantity(a.chain_id) + R"(","address":")" + hex(a.address) +
           R"(","nonce":")" + quantity(a.nonce) + R"(","yParity":")" + quantity(a.y_parity) + R"(","r":")" + hex(a.r) +
           R"(","s":")" + hex(a.s) + "\"}";
}

TEST(CppHeader, AuthorizationsMatchIndependentVectors) {
    const AuthorizationVector v;
    vantor_aa::context ctx(v.chain_id, "http://127.0.0.1:1");
    const vantor_aa::signer owner = vantor_aa::signer::local(v.key);
    const vantor_aa::account account = vantor_aa::account::eip7702(ctx, owner, v.address);
    EXPECT_EQ(hex(account.address()), hex(v.signer));

    vantor_aa::authorization want;
    want.chain_id = v.chain_id;
    want.address = v.address;
    want.nonce = v.nonce;
    want.y_parity = v.y_parity;
    want.r = v.r;
    want.s = v.s;
    // Checks the digest of a record filled in by hand first; a mismatch here points to the hashing
    // and not to the signer.
    EXPECT_EQ(hex(want.hash()), hex(v.hash));
    const vantor_aa::authorization got = account.sign_authorization(v.nonce);
    expectSame(got, want);
    EXPECT_EQ(hex(got.hash()), hex(v.hash));

    // The C record carries every field and this release's size, and reads back.
    const aa_authorization c = got.as_c();
    EXPECT_EQ(c.struct_size, sizeof(aa_authorization));
    std::uint8_t digest[32];
    ASSERT_EQ(aa_authorization_hash(&c, digest), AA_OK);
    EXPECT_EQ(std::memcmp(digest, v.hash.data(), 32), 0);
    expectSame(vantor_aa::authorization::from_c(c), want);

    // The signature is not part of the digest; every signed field is.
    vantor_aa::authorization changed = want;
    // These values make no valid signature for the key, which does not matter: hash() must give
    // the same digest whatever they are.
    changed.y_parity = 1;
    changed.r.fill(0x11);
    EXPECT_EQ(hex(changed.hash()), hex(v.hash));
    // Each round starts again from `want` and changes a single field, so a field left out of the
    // digest would be named by its number.
    for (int field = 0; field < 3; ++field) {
        changed = want;
        if (field == 0) changed.chain_id += 1;
        if (field == 1) changed.address[19] ^= 1;
        if (field == 2) changed.nonce += 1;
        EXPECT_NE(hex(changed.hash()), hex(v.hash)) << field;
    }
}

TEST(CppHeader, Eip7702RecordCarriesItsAuthorizationAsTheCInterfaceDoes) {
    const AuthorizationVector v;
    vantor_aa::context ctx(31337, "http://127.0.0.1:1");
    const vantor_aa::signer owner = vantor_aa::signer::local(v.key);
    // Without a third argument the account delegates to the library's default implementation,
    // whose address is checked below.
    const vantor_aa::account account = vantor_aa::account::eip7702(ctx, owner);
    const vantor_aa::account tessel(ctx, owner);
    const vantor_aa::authorization auth = account.sign_authorization(4);
    EXPECT_EQ(hex(auth.address), "0xe6cae83bde06e4c305530e199d7217f42808555b");  // Simple7702Account

    vantor_aa::user_operation op = account.build(twoCalls());
    const std::string plain = op.to_json();
    EXPECT_NE(plain.find(R"("sender":")" + hex(v.signer) + "\""), std::string::npos) << plain;
    // An EIP-7702 account needs no factory, so its init code is empty.
    EXPECT_NE(plain.find(R"("initCode":"0x",)"), std::string::npos) << plain;
    const bytes32 digest = op.hash(account);
    // The same owner and calls give another hash, because the Tessel account has a different
    // sender.
    EXPECT_NE(digest, tessel.build(twoCalls()).hash(tessel));

    op.set_authorization(auth);
    const std::string with = op.to_json();
    // Dropping the last character removes the closing brace: the authorization is appended as the
    // final member and the rest of the text stays as it was.
    EXPECT_EQ(with, plain.substr(0, plain.size() - 1) + "," + authJson(auth) + "}");
    // Attaching the authorization does not change the hash, so a signature over the operation is
    // not affected by it.
    EXPECT_EQ(op.hash(account), digest);

    // The same record made through the C interface.
    aa_userop* raw = nullptr;
    const auto calls = twoCalls();
    const vantor_aa::call_list list(calls);
    ASSERT_EQ(aa_userop_build(account.get(), list.data(), list.size(), &raw), AA_OK);
    // adopt takes ownership of the raw handle, so no aa_userop_destroy follows.
    const vantor_aa::user_operation from_c = vantor_aa::user_operation::adopt(raw);
    const aa_authorization record = auth.as_c();
    ASSERT_EQ(aa_userop_set_authorization(from_c.get(), &record), AA_OK);
    EXPECT_EQ(from_c.to_json(), with);

    // Another authorization replaces it; no value removes it.
    op.set_authorization(account.sign_authorization(5));
    // Nonce 5 directly in front of yParity is the new authorization's nonce; the operation's own
    // nonce member has other neighbours.
    EXPECT_NE(op.to_json().find(R"("nonce":"0x5","yParity")"), std::string::npos) << op.to_json();
    op.set_authorization(std::nullopt);
    // Equality with the first text shows that removal leaves no empty member or stray comma.
    EXPECT_EQ(op.to_json(), plain);
}

TEST(CppHeader, Eip7702FailuresThrowTheLibrarysStatusAndMessage) {
    vantor_aa::context ctx(31337, "http://127.0.0.1:1");
    const vantor_aa::signer owner = vantor_aa::signer::local(kKey);
    const vantor_aa::account tessel(ctx, owner);
    vantor_aa::account account = vantor_aa::account::eip7702(ctx, owner);
    vantor_aa::authorization auth = account.sign_authorization(0);

    EXPECT_STREQ(expectError(AA_ERR_INVALID_ARGUMENT, [&] { (void)tessel.sign_authorization(0); }).what(),
                 "an authorization is signed for an EIP-7702 account only");
    // A Tessel account's operation is not an EntryPoint v0.8 one, so even a valid authorization is
    // refused.
    vantor_aa::user_operation v07 = tessel.build(vantor_aa::call{});
    EXPECT_STREQ(expectError(AA_ERR_INVALID_ARGUMENT, [&] { v07.set_authorization(auth); }).what(),
                 "an authorization goes with an EntryPoint v0.8 operation only");
    vantor_aa::user_operation op = account.build(vantor_aa::call{});
    auth.y_parity = 2;
    EXPECT_STREQ(expectError(AA_ERR_INVALID_ARGUMENT, [&] { op.set_authorization(auth); }).what(),
                 "authorization y_parity must be 0 or 1");
    // The refused authorization must leave nothing behind in the record.
    EXPECT_EQ(op.to_json().find("eip7702Auth"), std::string::npos);

    vantor_aa::signer gone = vantor_aa::signer::generate();
    const vantor_aa::signer kept = std::move(gone);
    // A moved-from wrapper passes its null handle on, and the status tells which kind of handle
    // was missing: the signer here, the account below.
    expectError(AA_ERR_NULL_SIGNER, [&] { (void)vantor_aa::account::eip7702(ctx, gone); });
    const vantor_aa::account taken = std::move(account);
    expectError(AA_ERR_NULL_ACCOUNT, [&] { (void)account.sign_authorization(0); });
}

TEST(CppHeader, Eip7702SendsThroughAHostTransport) {
    const bytes20 implementation = fromHex<20>("0x00000000000000000000000000000000000077aa");
    // Delegated code under EIP-7702 is ef0100 followed by the 20-byte implementation address.
    // substr(2) drops the "0x" that hex() puts in front.
    const std::string delegated = R"("result":"0xef0100)" + hex(implementation).substr(2) + "\"";
    Replies replies;
    replies.byMethod = {
        {"eth_call", R"("result":"0x0000000000000000000000000000000000000000000000000000000000000000")"},
        {"eth_getCode", R"("result":"0x")"},
        {"eth_getTransactionCount", R"("result":"0x9")"},
        {"eth_estimateUserOperationGas",
         R"("result":{"callGasLimit":"0x1000","verificationGasLimit":"0x2000","preVerificationGas":"0x3000"})"},
        {"eth_sendUserOperation", R"("result":"0x01")"},
    };
    vantor_aa::context ctx(31337, "http://127.0.0.1:1");
    ctx.set_http_transport(answer, &replies);
    ctx.set_gas_middleware(fixedFees);
    const vantor_aa::signer owner = vantor_aa::signer::local(kKey);
    const vantor_aa::account account = vantor_aa::account::eip7702(ctx, owner, implementation);

    // Not delegated yet: the prepared record carries the authorization for
    // the address's transaction nonce, signed for the given implementation.
    EXPECT_FALSE(account.is_deployed());
    // 9 is the reply to eth_getTransactionCount, so this is the authorization that prepare has to
    // produce by itself.
    const vantor_aa::authorization auth = account.sign_authorization(9);
    EXPECT_EQ(auth.address, implementation);
    vantor_aa::user_operation first = account.prepare(twoCalls());
    const std::string json = first.to_json();
    // The authorization must be the last member: the compared tail is its text plus the closing
    // brace.
    EXPECT_EQ(json.substr(json.size() - authJson(auth).size() - 1), authJson(auth) + "}") << json;
    EXPECT_EQ(account.send(twoCalls()), first.hash(account));

    // Delegated to its implementation: no authorization goes along.
    replies.byMethod["eth_getCode"] = delegated;
    // For this kind of account deployed means delegated to the given implementation; code alone is
    // not enough, as the contract code further down shows.
    EXPECT_TRUE(account.is_deployed());
    EXPECT_EQ(account.prepare(twoCalls()).to_json().find("eip7702Auth"), std::string::npos);

    // Code of another kind stops a send before it signs.
    replies.byMethod["eth_getCode"] = R"("result":"0x6080604052")";
    EXPECT_FALSE(account.is_deployed());
    EXPECT_STREQ(expectError(AA_ERR_ACCOUNT_CODE, [&] { (void)account.send(twoCalls()); }).what(),
                 "the EIP-7702 account's address holds contract code, not a delegation");
}

// ---------------------------------------------------------------------------
// Signature checks
// ---------------------------------------------------------------------------

// The validator's eth_call: the creation code with abi.encode(address, hash,
// signature) appended, no "to". A case of the validator argument vectors
// (tests/fixtures/vectors.json, encoded by ethers), with a one-byte signature.
TEST(CppHeader, VerifySignatureAsksTheValidatorAndGivesItsVerdict) {
    const bytes20 address = fromHex<20>("0x5df3d8d7255fabf93bd677d55727fc16541ebd17");
    const bytes32 hash = fromHex<32>("0x6675cb7c0f53f09e655a25c0549dc7264b68727e60600a0fe49628e730e509fc");
    const std::vector<std::uint8_t> signature = {0x51};
    // Five 32-byte words: the address padded on the left, the hash, the signature's offset 0x60
    // (behind three head words), its length 1, and the byte 0x51 padded on the right.
    const std::string encoded =
        "0000000000000000000000005df3d8d7255fabf93bd677d55727fc16541ebd17"
        "6675cb7c0f53f09e655a25c0549dc7264b68727e60600a0fe49628e730e509fc"
        "0000000000000000000000000000000000000000000000000000000000000060"
        "0000000000000000000000000000000000000000000000000000000000000001"
        "5100000000000000000000000000000000000000000000000000000000000000";
    Replies replies;
    vantor_aa::context ctx(31337, "http://127.0.0.1:1");
    ctx.set_http_transport(answer, &replies);

    struct Case {
        const char* reply;
        bool valid;
    };
    // A revert counts as the verdict invalid and not as a failure, whether it comes as code 3 with
    // data or as -32000 with a message.
    const Case cases[] = {
        {R"("result":"0x01")", true},
        {R"("result":"0x00")", false},
        {R"("error":{"code":3,"message":"execution reverted","data":"0x"})", false},
        {R"("error":{"code":-32000,"message":"execution reverted"})", false},
    };
    for (const Case& c : cases) {
        replies.byMethod["eth_call"] = c.reply;
        // Cleared so that the count below belongs to this case: one check makes exactly one
        // request.
        replies.requests.clear();
        EXPECT_EQ(ctx.verify_signature(address, hash, signature), c.valid) << c.reply;
        ASSERT_EQ(replies.requests.size(), 1u) << c.reply;
        const std::string& request = replies.requests[0];
        // The data opens with the creation code, so the request is matched at its start and, on
        // the next line, at the encoded arguments that end it.
        EXPECT_NE(request.find(R"("method":"eth_call","params":[{"data":"0x)"), std::string::npos) << request;
        EXPECT_NE(request.find(encoded + R"("},"latest"])"), std::string::npos) << request;
        // Without a recipient the node runs the data as creation code, so the validator need not
        // be deployed on the chain.
        EXPECT_EQ(request.find(R"("to")"), std::string::npos) << request;
    }
}

TEST(CppHeader, VerifySignatureFailuresThrowTheLibrarysStatusAndMessage) {
    const bytes20 address{};
    const bytes32 hash{};
    const std::vector<std::uint8_t> signature(65, 0x1b);
    Replies replies;
    vantor_aa::context ctx(31337, "http://127.0.0.1:1");
    ctx.set_http_transport(answer, &replies);

    // An unknown method says nothing about the signature. Unlike a revert it has to throw, or a
    // node lacking eth_call would make signatures look invalid.
    replies.byMethod["eth_call"] = R"("error":{"code":-32601,"message":"method not found"})";
    vantor_aa::error e = expectError(AA_ERR_RPC, [&] { (void)ctx.verify_signature(address, hash, signature); });
    EXPECT_STREQ(e.what(), "signature check failed: JsonRpcError");
    ASSERT_TRUE(e.rpc_error().has_value());
    EXPECT_EQ(e.rpc_error()->method, "eth_call");
    EXPECT_EQ(e.rpc_error()->code, -32601);
    EXPECT_EQ(e.rpc_error()->message, "method not found");

    // An answer that is not one byte is no verdict.
    for (const char* reply : {R"("result":"0x")", R"("result":"0x0101")", R"("result":"0x02")"}) {
        replies.byMethod["eth_call"] = reply;
        vantor_aa::error bad = expectError(AA_ERR_RPC, [&] { (void)ctx.verify_signature(address, hash, signature); });
        EXPECT_STREQ(bad.what(), "signature check failed: UnexpectedResponse") << reply;
        // The reply was a proper result with unusable content, so no JSON-RPC error goes along.
        EXPECT_FALSE(bad.rpc_error().has_value()) << reply;
    }

    // An empty signature is refused by its length, with or without a first
    // byte to point at, before any request.
    replies.requests.clear();
    for (const vantor_aa::byte_view empty : {vantor_aa::byte_view(), vantor_aa::byte_view(signature.data(), 0)}) {
        vantor_aa::error refused =
            expectError(AA_ERR_INVALID_ARGUMENT, [&] { (void)ctx.verify_signature(address, hash, empty); });
        EXPECT_STREQ(refused.what(), "signature_len must not be 0");
    }
    EXPECT_TRUE(replies.requests.empty());

    vantor_aa::http_options stop;
    stop.cancel = [](void*) -> int { return 1; };
    // Set after the other checks, because the hook stays in place and stops each later request of
    // this context.
    ctx.set_http_options(stop);
    EXPECT_STREQ(expectError(AA_ERR_CANCELLED, [&] { (void)ctx.verify_signature(address, hash, signature); }).what(),
                 "cancelled by the host");

    const vantor_aa::context taken = std::move(ctx);
    expectError(AA_ERR_NULL_CONTEXT, [&] { (void)ctx.verify_signature(address, hash, signature); });
}

// The wrapped form as the C interface gives it: the account's factory call
// (the init code its first operation carries) around the signature, then
// the magic.
TEST(CppHeader, WrapSignatureIsTheCInterfacesAndRefusesAnEip7702Account) {
    vantor_aa::context ctx(31337, "http://127.0.0.1:1");
    const vantor_aa::signer owner = vantor_aa::signer::local(kKey);
    const vantor_aa::account tessel(ctx, owner, 2, 9);
    const std::vector<std::uint8_t> signature(65, 0x3c);

    const std::vector<std::uint8_t> one = {0x8b}, none;
    // The three lengths cover different paddings: 65 bytes fill up to 96, one byte to 32, and the
    // empty signature has nothing to pad.
    for (const std::vector<std::uint8_t>* sig : {&signature, &one, &none}) {
        const std::vector<std::uint8_t> wrapped = tessel.wrap_signature(*sig);
        std::uint8_t* raw = nullptr;
        std::size_t len = 0;
        const std::uint8_t first = 0;
        // data() of an empty vector may be null, so the address of a real byte is passed with
        // length 0.
        ASSERT_EQ(aa_account_wrap_signature(tessel.get(), sig->empty() ? &first : sig->data(), sig->size(), &raw, &len),
                  AA_OK);
        EXPECT_EQ(wrapped, std::vector<std::uint8_t>(raw, raw + len)) << sig->size();
        aa_free(raw);
    }

    const std::vector<std::uint8_t> wrapped = tessel.wrap_signature(signature);
    const std::string json = tessel.build(vantor_aa::call{}).to_json();
    const std::string key = R"("initCode":"0x)";
    const std::size_t at = json.find(key);
    ASSERT_NE(at, std::string::npos) << json;
    // Takes the digits between the "0x" and the closing quote: `at + key.size()` is the first
    // digit, and the quote found from there ends the value.
    const std::string init_code = json.substr(at + key.size(), json.find('"', at + key.size()) - at - key.size());
    std::string wrapped_hex;
    for (std::uint8_t b : wrapped) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", b);
        wrapped_hex += digits;
    }
    // The first word holds the address padded on the left: 24 digits are its 12 zero bytes, and
    // the next 40 are the factory. The init code starts with the same 20 bytes, unpadded.
    EXPECT_EQ(wrapped_hex.substr(24, 40), init_code.substr(0, 40)) << "the factory, as the first word";
    EXPECT_NE(wrapped_hex.find(init_code.substr(40)), std::string::npos) << "the factory's data";
    // 0x41 is 65. The 65 signature bytes and 31 zero bytes fill three words, and "6492" sixteen
    // times is the 32-byte ERC-6492 magic, so the tail is 320 digits or 160 bytes long.
    std::string tail = std::string(62, '0') + "41";  // the signature's length, its bytes, padding, the magic
    for (int i = 0; i < 65; ++i) tail += "3c";
    tail += std::string(62, '0');
    for (int i = 0; i < 16; ++i) tail += "6492";
    // Must stop the test on failure: with a shorter text the unsigned subtraction below would wrap
    // around and substr would throw.
    ASSERT_GT(wrapped_hex.size(), tail.size());
    EXPECT_EQ(wrapped_hex.substr(wrapped_hex.size() - tail.size()), tail);

    const vantor_aa::account own = vantor_aa::account::eip7702(ctx, owner);
    EXPECT_STREQ(expectError(AA_ERR_INVALID_ARGUMENT, [&] { (void)own.wrap_signature(signature); }).what(),
                 "an EIP-7702 account has no factory to wrap a signature with");
    vantor_aa::account gone(ctx, owner);
    const vantor_aa::account kept = std::move(gone);
    expectError(AA_ERR_NULL_ACCOUNT, [&] { (void)gone.wrap_signature(signature); });
}

// A C function called directly throws through check_rpc as a member would;
// check leaves the JSON-RPC error record out even while one is set.
TEST(CppHeader, DirectCallsThrowAsTheMembersDo) {
    Replies replies;
    replies.byMethod = {{"eth_maxPriorityFeePerGas", R"("error":{"code":-32601,"message":"no such method"})"}};
    vantor_aa::context ctx(31337, "http://127.0.0.1:1");
    ctx.set_http_transport(answer, &replies);

    EXPECT_NO_THROW(vantor_aa::check(AA_OK));
    EXPECT_NO_THROW(vantor_aa::check_rpc(AA_OK));

    aa_gas_price price{};
    // aa_gas_node is a C function returning a status. check_rpc has to run right behind it on the
    // same thread, while the record still belongs to that call.
    vantor_aa::error e = expectError(AA_ERR_RPC, [&] { vantor_aa::check_rpc(aa_gas_node(ctx.get(), &price)); });
    EXPECT_STREQ(e.what(), "eth_maxPriorityFeePerGas failed: JsonRpcError");
    ASSERT_TRUE(e.rpc_error().has_value());
    EXPECT_EQ(e.rpc_error()->code, -32601);
    EXPECT_EQ(e.rpc_error()->http_status, 0);
    EXPECT_EQ(e.rpc_error()->method, "eth_maxPriorityFeePerGas");
    EXPECT_EQ(e.rpc_error()->message, "no such method");
    // The reply has no data member, which gives an empty text.
    EXPECT_EQ(e.rpc_error()->data, "");

    const std::optional<vantor_aa::rpc_error_info> record = vantor_aa::last_rpc_error();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->method, "eth_maxPriorityFeePerGas");
    EXPECT_EQ(record->message, "no such method");

    // This call fails without a request, so the thread's record still describes the earlier gas
    // failure. check must not attach that unrelated record to the exception, while last_rpc_error
    // still gives it.
    vantor_aa::error offline =
        expectError(AA_ERR_NULL_ARGUMENT, [] { vantor_aa::check(aa_context_create("", "", "", 1, nullptr)); });
    EXPECT_FALSE(offline.rpc_error().has_value());
    EXPECT_TRUE(vantor_aa::last_rpc_error().has_value());
}

// ---------------------------------------------------------------------------
// Revert reasons, typed receipts, operation status, replacement, the logger
// ---------------------------------------------------------------------------

namespace reasons {

// One 32-byte ABI word as 64 digits, zero-padded on the left: word(3) is 63 zeros and a 3. The
// 65th character is the NUL.
std::string word(std::uint64_t n) {
    char text[65];
    std::snprintf(text, sizeof text, "%064llx", static_cast<unsigned long long>(n));
    return text;
}

std::string hexText(std::string_view text) {
    std::string out;
    for (char ch : text) {
        char digits[3];
        // The cast to unsigned char keeps a byte above 0x7f from being sign-extended and printed
        // with more than two digits.
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(ch));
        out += digits;
    }
    return out;
}

// The tail of one ABI string: its length and its padded bytes.
std::string abiString(std::string_view text) {
    std::string padded = hexText(text);
    // "not owner" has 9 bytes, 18 digits, so 46 zeros complete the word. The outer remainder keeps
    // a text that already fills its words from getting another 64.
    padded.append((64 - padded.size() % 64) % 64, '0');
    return word(text.size()) + padded;
}

std::vector<std::uint8_t> bytesOf(const std::string& hex_digits) {
    std::vector<std::uint8_t> out;
    // Takes two digits at a time and ignores an odd last one; an empty text gives no bytes.
    for (std::size_t i = 0; i + 1 < hex_digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex_digits.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace reasons

TEST(CppHeader, DecodeRevertGivesTheFieldsOfEachKind) {
    using reasons::abiString;
    using reasons::bytesOf;
    using reasons::word;
    using vantor_aa::revert_kind;
    struct Case {
        std::string data;
        revert_kind kind;
        std::string code, message;
        std::uint64_t panic_code;
        std::array<std::uint8_t, 4> selector;
        revert_kind inner_kind;
        std::string inner_message;
    };
    // The EntryPoint's FailedOp: its selector, the operation's index 3, the offset 0x40 behind two
    // head words, then the reason text.
    const std::string failed_op = "220266b6" + word(3) + word(0x40) + abiString("AA24 signature error");
    const std::string inner_error = "08c379a0" + word(0x20) + abiString("not owner");
    // FailedOpWithRevert carries a second revert inside. Behind three head words the reason starts
    // at 0x60 and takes two words, so the inner bytes start at 0xa0. The inner error has 100
    // bytes, 200 digits, and 56 zeros fill its last word.
    const std::string with_error = "65c8fd4d" + word(0) + word(0x60) + word(0xa0) + abiString("AA23 reverted") +
                                   word(inner_error.size() / 2) + inner_error +
                                   std::string((64 - inner_error.size() % 64) % 64, '0');
    // A custom error's message is its whole data in hex, as there is no text to read. For a nested
    // revert the selector is the inner error's, while code and message come from the outer reason.
    // Empty data is a result of kind none and does not throw.
    const Case cases[] = {
        {"", revert_kind::none, "", "", 0, {}, revert_kind::none, ""},
        {"08c379a0" + word(0x20) + abiString("insufficient balance"), revert_kind::error, "", "insufficient balance", 0,
         {}, revert_kind::none, ""},
        {"4e487b71" + word(0x11), revert_kind::panic, "", "arithmetic overflow", 0x11, {}, revert_kind::none, ""},
        {"deadbeef" + word(7), revert_kind::custom, "", "0xdeadbeef" + word(7), 0, {0xde, 0xad, 0xbe, 0xef},
         revert_kind::none, ""},
        {failed_op, revert_kind::entry_point, "AA24", "AA24 signature error", 0, {}, revert_kind::none, ""},
        {with_error, revert_kind::entry_point, "AA23", "AA23 reverted", 0, {0x08, 0xc3, 0x79, 0xa0}, revert_kind::error,
         "not owner"},
    };
    for (const Case& c : cases) {
        const vantor_aa::revert r = vantor_aa::decode_revert(bytesOf(c.data));
        EXPECT_EQ(r.kind, c.kind) << c.data;
        EXPECT_EQ(r.entry_point_code, c.code) << c.data;
        EXPECT_EQ(r.message, c.message) << c.data;
        EXPECT_EQ(r.panic_code, c.panic_code) << c.data;
        EXPECT_EQ(r.selector, c.selector) << c.data;
        EXPECT_EQ(r.inner_kind, c.inner_kind) << c.data;
        EXPECT_EQ(r.inner_message, c.inner_message) << c.data;
    }

    // Data cut short of its arguments is no revert reason.
    const vantor_aa::error e = expectError(AA_ERR_INVALID_ARGUMENT, [&] {
        (void)vantor_aa::decode_revert(bytesOf("08c379a0" + word(0x20) + word(40)));
    });
    // what() falls back to the status name when no message was recorded, so the inequality asks
    // for a real message.
    EXPECT_NE(std::string(e.what()), "AA_ERR_INVALID_ARGUMENT");
    // Three bytes do not even fill the four-byte selector.
    expectError(AA_ERR_INVALID_ARGUMENT, [&] { (void)vantor_aa::decode_revert(bytesOf("08c379")); });
}

TEST(CppHeader, AFailureCarriesTheRevertReasonOfItsReply) {
    Replies replies;
    replies.byMethod = {
        {"eth_call", R"("result":"0x0000000000000000000000000000000000000000000000000000000000000000")"},
        {"eth_getCode", R"("result":"0x")"},
        {"eth_estimateUserOperationGas",
         R"("error":{"code":-32500,"message":"validation reverted: AA21 didn't pay prefund"})"},
    };
    vantor_aa::context ctx(31337, "http://127.0.0.1:1");
    ctx.set_http_transport(answer, &replies);
    ctx.set_gas_middleware(fixedFees);
    ctx.set_log([](std::string_view) {});  // the warning lines are not this test's
    const vantor_aa::signer owner = vantor_aa::signer::local(kKey);
    const vantor_aa::account account(ctx, owner);

    // Nonce, code and fees are answered, so the send gets as far as the gas estimate and fails
    // there.
    const vantor_aa::error e = expectError(AA_ERR_GAS_ESTIMATION, [&] { (void)account.send(twoCalls()); });
    ASSERT_TRUE(e.revert().has_value());
    EXPECT_EQ(e.revert()->kind, vantor_aa::revert_kind::entry_point);
    EXPECT_EQ(e.revert()->entry_point_code, "AA21");
    // The reply has no data, so the reason is found in its message: the text in front of "AA21" is
    // dropped and the code is taken from what remains.
    EXPECT_EQ(e.revert()->message, "AA21 didn't pay prefund");
    ASSERT_TRUE(e.rpc_error().has_value());
    EXPECT_EQ(e.rpc_error()->method, "eth_estimateUserOperationGas");
    const std::optional<vantor_aa::revert> last = vantor_aa::last_revert();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->entry_point_code, "AA21");

    // The error keeps its reason after the thread's record moves on: a
    // failing reply without one clears it for the next failure.
    replies.byMethod["eth_call"] = R"("error":{"code":-32601,"message":"method not found"})";
    const vantor_aa::error plain = expectError(AA_ERR_RPC, [&] { (void)account.nonce(); });
    EXPECT_FALSE(plain.revert().has_value());
    EXPECT_FALSE(vantor_aa::last_revert().has_value());
    EXPECT_EQ(e.revert()->entry_point_code, "AA21");

    // An offline failure reads neither record.
    replies.byMethod["eth_call"] = R"("error":{"code":-32500,"message":"AA25 invalid account nonce"})";
    // Puts a new reason into the thread's record, so that the offline failure below has one it
    // could wrongly pick up.
    EXPECT_EQ(expectError(AA_ERR_RPC, [&] { (void)account.nonce(); }).revert()->entry_point_code, "AA25");
    const vantor_aa::error offline = expectError(AA_ERR_INVALID_VERSION, [&] { vantor_aa::account bad(ctx, owner, 3); });
    EXPECT_FALSE(offline.revert().has_value());
    EXPECT_TRUE(vantor_aa::last_revert().has_value());
}

// A failed operation's receipt as a bundler gives it, its reason Error("boom").
std::string receiptJson() {
    using reasons::abiString;
    using reasons::word;
    // The reason is raw revert data, the Error(string) selector followed by the encoded "boom".
    // Transaction hash and block number stand in the nested receipt, apart from the operation's
    // own fields.
    return R"({"userOpHash":"0x1111111111111111111111111111111111111111111111111111111111111111",)"
           R"("entryPoint":"0x0000000071727de22e5e9d8baf0edac6f37da032",)"
           R"("sender":"0x2222222222222222222222222222222222222222","nonce":"0x3",)"
           R"("paymaster":"0x4444444444444444444444444444444444444444","actualGasCost":"0x5208",)"
           R"("actualGasUsed":"0x7530","success":false,"logs":[],"reason":"0x08c379a0)" +
           word(0x20) + abiString("boom") +
           R"(","receipt":{"transactionHash":"0x6666666666666666666666666666666666666666666666666666666666666666",)"
           R"("blockNumber":"0x1f","logs":[]}})";
}

// `json` with the member `key` (and its value, up to the next comma) removed.
std::string without(std::string json, const std::string& key) {
    // Works on the text alone, so the value must contain no comma and another member must follow.
    // From `"a":1,"b":2` without "a" remains `"b":2`.
    const std::size_t at = json.find("\"" + key + "\":");
    return json.erase(at, json.find(',', at) + 1 - at);
}

TEST(CppHeader, ReceiptReadGivesTypedFields) {
    const vantor_aa::receipt r = vantor_aa::receipt::read(receiptJson());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(hex(r.user_op_hash), "0x" + std::string(64, '1'));
    EXPECT_EQ(hex(r.sender), "0x" + std::string(40, '2'));
    EXPECT_EQ(r.nonce, vantor_aa::u256(3));
    EXPECT_EQ(hex(r.paymaster), "0x" + std::string(40, '4'));
    EXPECT_EQ(r.actual_gas_cost, vantor_aa::u256(0x5208));
    EXPECT_EQ(r.actual_gas_used, vantor_aa::u256(0x7530));
    EXPECT_EQ(hex(r.transaction_hash), "0x" + std::string(64, '6'));
    // Read from the nested receipt; 0x1f is block 31.
    EXPECT_EQ(r.block_number, 0x1fu);
    EXPECT_EQ(r.revert.kind, vantor_aa::revert_kind::error);
    EXPECT_EQ(r.revert.message, "boom");

    // Without a paymaster or a reason: zero and none.
    const std::string plain = without(without(receiptJson(), "paymaster"), "reason");
    const vantor_aa::receipt p = vantor_aa::receipt::read(plain);
    EXPECT_EQ(p.paymaster, bytes20{}) << plain;
    EXPECT_EQ(p.revert.kind, vantor_aa::revert_kind::none);

    const std::string missing = without(receiptJson(), "sender");
    const vantor_aa::error e = expectError(AA_ERR_JSON_PARSE, [&] { (void)vantor_aa::receipt::read(missing); });
    // The message has to name the member that is missing.
    EXPECT_NE(std::string(e.what()).find("sender"), std::string::npos) << e.what();
    expectError(AA_ERR_JSON_PARSE, [] { (void)vantor_aa::receipt::read(""); });
}

TEST(CppHeader, StatusOfAnOperation) {
    Replies replies;
    vantor_aa::context ctx(31337, "http://127.0.0.1:1");
    ctx.set_http_transport(answer, &replies);
    ctx.set_log([](std::string_view) {});
    const vantor_aa::signer owner = vantor_aa::signer::local(kKey);
    const vantor_aa::account account(ctx, owner);
    const std::string receipt = std::string(R"("result":)") + receiptJson();
    struct Case {
        std::string receipt, by_hash, pool;
        vantor_aa::operation_status status;
    };
    // A receipt decides even when the pool says not_found. A record by hash with a null block
    // number, or a pool status of submitted, means pending. A bundler that lacks the pool method
    // gives unknown and not a failure.
    const Case cases[] = {
        {receipt, R"("result":null)", R"("result":{"status":"not_found"})", vantor_aa::operation_status::included},
        {R"("result":null)", R"("result":{"blockNumber":null})", R"("result":{"status":"not_found"})",
         vantor_aa::operation_status::pending},
        {R"("result":null)", R"("result":null)", R"("result":{"status":"submitted"})",
         vantor_aa::operation_status::pending},
        {R"("result":null)", R"("result":null)", R"("error":{"code":-32601,"message":"no such method"})",
         vantor_aa::operation_status::unknown},
    };
    for (const Case& c : cases) {
        replies.byMethod = {{"eth_getUserOperationReceipt", c.receipt},
                            {"eth_getUserOperationByHash", c.by_hash},
                            {"pimlico_getUserOperationStatus", c.pool}};
        EXPECT_EQ(account.status(vantor_aa::u256(9)), c.status) << c.receipt << c.by_hash << c.pool;
    }
    // An error on the receipt request itself does throw, unlike one on the pool request above.
    replies.byMethod = {{"eth_getUserOperationReceipt", R"("error":{"code":-32000,"message":"down"})"}};
    expectError(AA_ERR_RPC, [&] { (void)account.status(vantor_aa::u256(9)); });
}

TEST(CppHeader, ReplaceRaisesTheFeesAndGivesTheNewHash) {
    Replies replies;
    replies.byMethod = sendReplies();
    vantor_aa::context ctx(31337, "http://127.0.0.1:1");
    ctx.set_http_transport(answer, &replies);
    ctx.set_gas_middleware(fixedFees);  // 7 and 3
    const vantor_aa::signer owner = vantor_aa::signer::local(kKey);
    const vantor_aa::account account(ctx, owner);

    vantor_aa::user_operation op = account.prepare(twoCalls());
    op.sign(account);
    const bytes32 first = op.send(account);
    // Raises both fees by 50 percent, signs and submits. The fees are part of the hash, so the
    // replacement has a new one, and `op` now holds the raised record.
    const bytes32 second = op.replace(account, 50);
    EXPECT_NE(second, first);
    EXPECT_EQ(op.hash(account), second);
    const std::string json = op.to_json();
    EXPECT_NE(json.find(R"("maxFeePerGas":"0xb")"), std::string::npos) << json;  // 7 + 50 %, rounded up
    // 3 + 50 % is 4.5, rounded up to 5.
    EXPECT_NE(json.find(R"("maxPriorityFeePerGas":"0x5")"), std::string::npos) << json;
    EXPECT_NE(replies.requests.back().find(R"("method":"eth_sendUserOperation")"), std::string::npos);
    EXPECT_NE(replies.requests.back().find(R"("maxFeePerGas":"0xb")"), std::string::npos);

    // A refused replacement leaves the record as it was.
    replies.byMethod["eth_sendUserOperation"] =
        R"("error":{"code":-32602,"message":"replacement underpriced"})";
    ctx.set_log([](std::string_view) {});
    expectError(AA_ERR_RPC, [&] { (void)op.replace(account); });
    // The whole text is compared, so fees and signature must both be those of the last accepted
    // submission.
    EXPECT_EQ(op.to_json(), json);

    const vantor_aa::account other(ctx, owner, 2, 1);
    EXPECT_STREQ(expectError(AA_ERR_INVALID_ARGUMENT, [&] { (void)op.replace(other); }).what(),
                 aa_get_last_error());
    vantor_aa::user_operation gone = std::move(op);
    expectError(AA_ERR_NULL_USEROP, [&] { (void)op.replace(account); });
}

TEST(CppHeader, SetLogRoutesTheWarningLinesToTheFunction) {
    Replies replies;
    replies.byMethod = {{"eth_call", R"("error":{"code":-32601,"message":"no eth_call here"})"}};
    std::vector<std::string> lines;
    vantor_aa::context first(31337, "http://127.0.0.1:1");
    first.set_http_transport(answer, &replies);
    // The function refers to `lines`, which is declared before the context and therefore outlives
    // it.
    first.set_log([&lines](std::string_view line) { lines.emplace_back(line); });
    // The function moves with the context.
    vantor_aa::context ctx = std::move(first);
    const vantor_aa::signer owner = vantor_aa::signer::local(kKey);
    {
        const vantor_aa::account account(ctx, owner);
        expectError(AA_ERR_RPC, [&] { (void)account.nonce(); });
    }
    // One failing request gives exactly one line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "warning: JSON-RPC error (eth_call): no eth_call here");

    // A throwing function does not unwind through the library.
    ctx.set_log([](std::string_view) { throw std::runtime_error("logger failed"); });
    {
        const vantor_aa::account account(ctx, owner);
        // The caller still sees the library's own status: the logger's exception is neither passed
        // on nor put in its place.
        expectError(AA_ERR_RPC, [&] { (void)account.nonce(); });
    }

    // A C logger with its own data.
    struct Count {
        int n = 0;
    } count;
    // Setting a C logger replaces the std::function, which is why `lines` still holds a single
    // entry below.
    ctx.set_log([](void* user_data, const char*) { ++static_cast<Count*>(user_data)->n; }, &count);
    {
        const vantor_aa::account account(ctx, owner);
        expectError(AA_ERR_RPC, [&] { (void)account.nonce(); });
    }
    EXPECT_EQ(count.n, 1);
    EXPECT_EQ(lines.size(), 1u);

    const vantor_aa::context taken = std::move(ctx);
    expectError(AA_ERR_NULL_CONTEXT, [&] { ctx.set_log([](std::string_view) {}); });
}

TEST(CppHeader, ALoggerMayReplaceOrClearItself) {
    Replies replies;
    replies.byMethod = {{"eth_call", R"("error":{"code":-32601,"message":"no eth_call here"})"}};
    vantor_aa::context ctx(31337, "http://127.0.0.1:1");
    ctx.set_http_transport(answer, &replies);
    const vantor_aa::signer owner = vantor_aa::signer::local(kKey);
    const vantor_aa::account account(ctx, owner);
    std::vector<std::string> seen;
    // Each logger's captures are read after set_log returns: a function
    // destroyed by its own set_log would read freed memory here.
    const std::string replaced = "replaced itself", cleared = "cleared itself";
    // The first failure runs this function, which installs the next logger and then reads its own
    // captured `tag`. The second failure runs that one, which clears the logger and then reads
    // `tag2`.
    ctx.set_log([&, tag = replaced](std::string_view) {
        ctx.set_log([&, tag2 = cleared](std::string_view) {
            ctx.set_log(std::function<void(std::string_view)>());
            seen.push_back(tag2);
        });
        seen.push_back(tag);
    });
    // Two failures with one line each: the first reaches the outer logger, the second the one it
    // installed.
    for (int i = 0; i < 2; ++i) expectError(AA_ERR_RPC, [&] { (void)account.nonce(); });
    EXPECT_EQ(seen, (std::vector<std::string>{replaced, cleared}));
}

}  // namespace
