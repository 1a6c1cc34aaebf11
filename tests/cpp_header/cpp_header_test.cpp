// The C++ header over the shared library: the offline road gives what the C
// interface gives, failures throw vantor_aa::error with the library's status
// and message, and the network members run through a host transport that
// answers each method with a fixed reply (no network).
#include "vantor_aa.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__cpp_lib_span)
#include <span>
#endif

namespace {

using vantor_aa::bytes20;
using vantor_aa::bytes32;

static_assert(!std::is_copy_constructible_v<vantor_aa::context> && !std::is_copy_assignable_v<vantor_aa::account>);
static_assert(std::is_nothrow_move_constructible_v<vantor_aa::account> &&
              std::is_nothrow_move_assignable_v<vantor_aa::user_operation>);
static_assert(std::is_base_of_v<std::runtime_error, vantor_aa::error>);

const bytes32 kKey = [] {
    bytes32 key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i + 1);
    return key;
}();

std::vector<vantor_aa::call> twoCalls() {
    vantor_aa::call a{};
    a.target.fill(0x55);
    a.value = vantor_aa::u256(1);
    vantor_aa::call b{};
    b.target.fill(0x66);
    b.data = {0xde, 0xad, 0xbe, 0xef};
    return {a, b};
}

constexpr const char* kGasJson =
    R"({"callGasLimit":"0x1000","verificationGasLimit":"0x2000","preVerificationGas":"0x3000",)"
    R"("maxFeePerGas":"0x7","maxPriorityFeePerGas":"0x3"})";
constexpr const char* kPaymasterJson =
    R"({"paymaster":"0x4444444444444444444444444444444444444444","paymasterData":"0x0102"})";

const std::uint8_t* bytes(const char* text) { return reinterpret_cast<const std::uint8_t*>(text); }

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
    calls[0].value[31] = 1;
    std::memset(calls[1].target, 0x66, 20);
    calls[1].data = data;
    calls[1].data_len = sizeof data;
    std::uint8_t* text = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(aa_context_create("", "", "http://127.0.0.1:1", 31337, &ctx), AA_OK);
    EXPECT_EQ(aa_signer_local(kKey.data(), &signer), AA_OK);
    EXPECT_EQ(aa_account_create(ctx, signer, 1, 0, &account), AA_OK);
    EXPECT_EQ(aa_account_get_address(account, out.address.data()), AA_OK);
    EXPECT_EQ(aa_userop_build(account, calls, 2, &op), AA_OK);
    EXPECT_EQ(aa_userop_apply_gas_json(op, bytes(kGasJson), std::strlen(kGasJson)), AA_OK);
    EXPECT_EQ(aa_userop_apply_paymaster_json(op, bytes(kPaymasterJson), std::strlen(kPaymasterJson)), AA_OK);
    EXPECT_EQ(aa_userop_sign(op, account), AA_OK);
    EXPECT_EQ(aa_userop_hash(op, account, out.hash.data()), AA_OK);
    EXPECT_EQ(aa_userop_to_json(op, &text, &len), AA_OK);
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
    try {
        body();
    } catch (const vantor_aa::error& e) {
        EXPECT_EQ(e.status(), status) << e.what();
        return e;
    }
    ADD_FAILURE() << "no vantor_aa::error thrown";
    return vantor_aa::error(AA_OK, "");
}

TEST(CppHeader, Version) {
    EXPECT_STREQ(vantor_aa::version(), AA_VERSION_STRING);
    const bytes32 v = vantor_aa::u256(0x0102);
    EXPECT_EQ(v[29], 0x00);
    EXPECT_EQ(v[30], 0x01);
    EXPECT_EQ(v[31], 0x02);
}

TEST(CppHeader, OfflineRoadGivesWhatTheCInterfaceGives) {
    const CRoad c = cRoad();
    std::string json;
    {
        vantor_aa::context ctx(31337, "http://127.0.0.1:1");
        const vantor_aa::signer owner = vantor_aa::signer::local(kKey);
        vantor_aa::account first(ctx, owner);  // version 1, index 0
        const vantor_aa::account account = std::move(first);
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
        json = [&] {
            vantor_aa::user_operation last = std::move(kept);
            std::array<std::uint8_t, 65> sig{};
            sig.fill(0x1b);
            last.set_signature(sig);
            return last.to_json();
        }();
    }
    std::string sig_hex;
    for (int i = 0; i < 65; ++i) sig_hex += "1b";
    EXPECT_NE(json.find("\"signature\":\"0x" + sig_hex + "\""), std::string::npos) << json;
    EXPECT_EQ(json.substr(0, json.find("\"signature\"")), c.json.substr(0, c.json.find("\"signature\"")));
}

TEST(CppHeader, FailuresThrowTheLibrarysStatusAndMessage) {
    vantor_aa::context ctx(31337, "http://127.0.0.1:1");
    const vantor_aa::signer owner = vantor_aa::signer::generate();

    vantor_aa::error e = expectError(AA_ERR_INVALID_VERSION, [&] { vantor_aa::account bad(ctx, owner, 3); });
    EXPECT_STREQ(e.what(), "invalid tessel version: 3");
    EXPECT_STREQ(e.status_name(), "AA_ERR_INVALID_VERSION");
    EXPECT_FALSE(e.rpc_error().has_value());

    const bytes32 zero{};
    expectError(AA_ERR_INVALID_PRIVATE_KEY, [&] { (void)vantor_aa::signer::local(zero); });

    const vantor_aa::account account(ctx, owner, 2, 7);
    expectError(AA_ERR_INVALID_CALLS, [&] { (void)account.build(std::vector<vantor_aa::call>{}); });
    vantor_aa::user_operation op = account.build(vantor_aa::call{});
    expectError(AA_ERR_JSON_PARSE, [&] { op.apply_gas_json("[1,"); });
    expectError(AA_ERR_INVALID_ARGUMENT, [&] { op.set_signature(std::vector<std::uint8_t>(4097, 1)); });

    ctx.set_paymaster_context(R"({"sponsorshipPolicyId":"sp_example"})");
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
TEST(CppHeader, SpansOfCpp20) {
    std::uint8_t raw[32];
    std::memcpy(raw, kKey.data(), sizeof raw);
    vantor_aa::context ctx(1);
    const vantor_aa::signer from_span = vantor_aa::signer::local(std::span<const std::uint8_t, 32>(raw));
    const vantor_aa::signer from_array = vantor_aa::signer::local(kKey);
    EXPECT_EQ(vantor_aa::account(ctx, from_span).address(), vantor_aa::account(ctx, from_array).address());
}
#endif

// A host transport answering each JSON-RPC method with a fixed reply.
struct Replies {
    std::map<std::string, std::string> byMethod;
};

int answer(void* user_data, const char*, const std::uint8_t* body, std::size_t body_len, std::uint8_t** out,
           std::size_t* out_len) {
    const auto& replies = static_cast<const Replies*>(user_data)->byMethod;
    const std::string request(reinterpret_cast<const char*>(body), body_len);
    for (const auto& [method, result] : replies) {
        if (request.find("\"method\":\"" + method + "\"") == std::string::npos) continue;
        const std::string reply = R"({"jsonrpc":"2.0","id":1,)" + result + "}";
        *out = static_cast<std::uint8_t*>(std::malloc(reply.size()));
        if (*out == nullptr) return 1;
        std::memcpy(*out, reply.data(), reply.size());
        *out_len = reply.size();
        return 0;
    }
    return 1;
}

aa_status fixedFees(aa_context*, aa_gas_price* out) {
    out->max_fee_per_gas = 7;
    out->max_priority_fee_per_gas = 3;
    return AA_OK;
}

TEST(CppHeader, NetworkMembersThroughAHostTransport) {
    Replies replies;
    replies.byMethod = {
        {"eth_call", R"("result":"0x0000000000000000000000000000000000000000000000000000000000000005")"},
        {"eth_getCode", R"("result":"0x6080")"},
        {"eth_estimateUserOperationGas",
         R"("result":{"callGasLimit":"0x1000","verificationGasLimit":"0x2000","preVerificationGas":"0x3000"})"},
        {"eth_sendUserOperation", R"("result":"0x01")"},
        {"eth_getUserOperationReceipt", R"("result":{"success":true})"},
    };
    vantor_aa::context ctx(31337, "http://127.0.0.1:1");
    ctx.set_http_transport(answer, &replies);
    ctx.set_gas_middleware(fixedFees);
    const vantor_aa::signer owner = vantor_aa::signer::local(kKey);
    const vantor_aa::account account(ctx, owner);

    EXPECT_EQ(account.nonce(), vantor_aa::u256(5));
    EXPECT_EQ(account.nonce(vantor_aa::bytes24{}), vantor_aa::u256(5));
    EXPECT_TRUE(account.is_deployed());
    EXPECT_EQ(account.wait_for_receipt(vantor_aa::u256(9), 1000, 10), R"({"success":true})");

    // A send, and the same operation prepared, signed and submitted apart.
    const auto calls = twoCalls();
    const bytes32 sent = account.send(calls);
    vantor_aa::user_operation op = account.prepare(calls);
    EXPECT_EQ(op.hash(account), sent);
    op.sign(account);
    EXPECT_EQ(op.send(account), sent);

    vantor_aa::send_options options;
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
    EXPECT_EQ(std::string(e.what()).rfind("getNonce failed: ", 0), 0u) << e.what();
    ASSERT_TRUE(e.rpc_error().has_value());
    EXPECT_EQ(e.rpc_error()->code, -32500);
    EXPECT_EQ(e.rpc_error()->http_status, 0);
    EXPECT_EQ(e.rpc_error()->method, "eth_call");
    EXPECT_EQ(e.rpc_error()->message, "AA21 didn't pay prefund");
    EXPECT_EQ(e.rpc_error()->data, "\"x\"");
    vantor_aa::error offline = expectError(AA_ERR_INVALID_VERSION, [&] { vantor_aa::account bad(ctx, owner, 3); });
    EXPECT_FALSE(offline.rpc_error().has_value());

    // The HTTP options reach the context: a cancel hook that always stops.
    vantor_aa::http_options stop;
    stop.cancel = [](void*) -> int { return 1; };
    ctx.set_http_options(stop);
    EXPECT_STREQ(expectError(AA_ERR_CANCELLED, [&] { (void)account.is_deployed(); }).what(), "cancelled by the host");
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
    vantor_aa::error e = expectError(AA_ERR_RPC, [&] { vantor_aa::check_rpc(aa_gas_node(ctx.get(), &price)); });
    EXPECT_STREQ(e.what(), "eth_maxPriorityFeePerGas failed: JsonRpcError");
    ASSERT_TRUE(e.rpc_error().has_value());
    EXPECT_EQ(e.rpc_error()->code, -32601);
    EXPECT_EQ(e.rpc_error()->http_status, 0);
    EXPECT_EQ(e.rpc_error()->method, "eth_maxPriorityFeePerGas");
    EXPECT_EQ(e.rpc_error()->message, "no such method");
    EXPECT_EQ(e.rpc_error()->data, "");

    const std::optional<vantor_aa::rpc_error_info> record = vantor_aa::last_rpc_error();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->method, "eth_maxPriorityFeePerGas");
    EXPECT_EQ(record->message, "no such method");

    vantor_aa::error offline =
        expectError(AA_ERR_NULL_ARGUMENT, [] { vantor_aa::check(aa_context_create("", "", "", 1, nullptr)); });
    EXPECT_FALSE(offline.rpc_error().has_value());
    EXPECT_TRUE(vantor_aa::last_rpc_error().has_value());
}

}  // namespace
