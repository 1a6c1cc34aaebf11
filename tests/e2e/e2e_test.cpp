// The library against a real chain node, EntryPoint, bundler and hosted
// endpoint on 127.0.0.1: what it builds and sends must be accepted as is.
#include <gtest/gtest.h>

#include <fstream>
#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e/devnet.hpp"
#include "handles/userop.hpp"
#include "core/userop.hpp"
#include "crypto/keccak.hpp"
#include "json/owned.hpp"
#include "json_rpc/client.hpp"
#include "handles/signer.hpp"
#include "support/gas_buffer.hpp"
#include "support/handles.hpp"
#include "support/userop_value.hpp"
#include "utils/arena.hpp"
#include "utils/hex.hpp"
#include "primitives/quantity.hpp"

using namespace vantor;
using test::fromHex;
using test::toHex;
using namespace devnet;

namespace {

// One signer gives two accounts per version, at index 0 and index 1, and only the first one sends.
// Code must appear at the first address, which was computed before anything was sent, while the
// second stays empty. Together these show that the address prediction depends on the index and
// matches what gets deployed.
TEST_F(Devnet, AccountsAppearAtTheComputedAddressForEveryVersion) {
    // These accounts are never funded, so a paymaster has to cover their gas.
    ASSERT_EQ(aa_context_set_paymaster_middleware(ctx.get(), aa_paymaster_vantor), AA_OK);
    auto signer = freshSigner();
    for (std::uint32_t version = 0; version < 3; ++version) {
        auto first = test::makeAccount(ctx.get(), signer.get(), version, 0);
        auto second = test::makeAccount(ctx.get(), signer.get(), version, 1);
        const std::string address = addressOf(first.get());
        EXPECT_NE(address, addressOf(second.get())) << "the index selects another account";
        // This has to be checked before the send: only an address that starts without code lets
        // the later hasCode check prove that this operation deployed the account.
        EXPECT_FALSE(hasCode(address));
        std::uint8_t hash[32];
        const std::string receipt = sendAndWait(first.get(), {transfer(0x77, 0)}, hash);
        EXPECT_TRUE(succeeded(receipt)) << receipt;
        EXPECT_TRUE(hasCode(address)) << "version " << version;
        EXPECT_FALSE(hasCode(addressOf(second.get())));
    }
}

// The account pays for itself here, since no paymaster is set. The first operation also deploys
// it, and the batch then runs on the deployed account. Each effect is read back from the chain
// rather than inferred from the receipt alone.
TEST_F(Devnet, SingleCallsAndBatchesMoveValueAndTheHashIsTheEntryPointsAndTheBundlers) {
    auto signer = freshSigner();
    auto account = test::makeAccount(ctx.get(), signer.get(), 1, 0);
    const std::string address = addressOf(account.get());
    fund(address, "0xde0b6b3a7640000");  // 1 ETH pays for both operations

    // Fresh recipients, so their balances start at 0.
    aa_call single{};
    // Takes the first 20 bytes of the hash of the account's address text and overwrites the last
    // byte with the tag. The three recipients therefore differ from each other only in that byte,
    // and they change with each fresh signer.
    auto recipient = [&](std::uint8_t tag) {
        std::array<std::uint8_t, 20> r{};
        const auto digest = crypto::hash(address.data(), address.size());
        std::memcpy(r.data(), digest.data(), 20);
        r[19] = tag;
        return r;
    };
    const auto a = recipient(1), b = recipient(2), c = recipient(3);
    std::memcpy(single.target, a.data(), 20);
    // The value is a 32-byte big-endian number, so byte 31 is the lowest one and this is 7 wei,
    // read back below as "0x7".
    single.value[31] = 7;

    std::uint8_t hash[32];
    std::string receipt = sendAndWait(account.get(), {single}, hash);
    ASSERT_TRUE(succeeded(receipt)) << receipt;
    EXPECT_EQ(balanceOf(hexAddress(a.data())), "0x7");

    // The bundler's receipt names our hash, and so does the EntryPoint's own
    // UserOperationEvent (its second topic is the hash it computed).
    const std::string hash_text = "0x" + toHex(hash, 32);
    // This is a plain text search, so it relies on the receipt being written without spaces and
    // with lower-case hex digits.
    EXPECT_NE(receipt.find("\"userOpHash\":\"" + hash_text + "\""), std::string::npos) << receipt;
    expectOwnEvent(receipt, hash, address);

    // The batch also changes contract state: it deposits 5 wei for c at the
    // EntryPoint (depositTo(address)), read back with balanceOf(address).
    const auto entry_point = fromHex(core::kEntryPointText);
    // Calldata is the 4-byte selector followed by one 32-byte word. An address sits in the low 20
    // bytes of its word, so it starts at 4 + 12 = 16 and ends at 36; the braces leave the 12
    // padding bytes zero.
    std::array<std::uint8_t, 36> deposit{0xb7, 0x60, 0xfa, 0xf9};
    std::memcpy(deposit.data() + 16, c.data(), 20);
    // Zero-initialised, so the first two calls have no data and are plain transfers.
    aa_call batch[3]{};
    std::memcpy(batch[0].target, b.data(), 20);
    batch[0].value[31] = 1;
    std::memcpy(batch[1].target, c.data(), 20);
    batch[1].value[31] = 2;
    std::memcpy(batch[2].target, entry_point.data(), 20);
    batch[2].value[31] = 5;
    // The call record only points at the deposit bytes, and copying the record into the vector
    // copies just the pointer. The array must stay alive until the send has returned.
    batch[2].data = deposit.data();
    batch[2].data_len = deposit.size();
    // The same hash buffer is reused, so from here on it holds the batch's hash; hash_text above
    // still names the first operation.
    receipt = sendAndWait(account.get(), {batch[0], batch[1], batch[2]}, hash);
    EXPECT_TRUE(succeeded(receipt)) << receipt;
    expectOwnEvent(receipt, hash, address);
    EXPECT_EQ(balanceOf(hexAddress(b.data())), "0x1");
    // The balance is 2 and not 7, because the 5 wei deposited for c are held by the EntryPoint and
    // do not count towards c's own balance.
    EXPECT_EQ(balanceOf(hexAddress(c.data())), "0x2");
    // The argument word is 24 zero digits plus the 40 digits of the address, which makes 64 hex
    // digits, or 32 bytes.
    const std::string balance_call = "[{\"to\":\"" + std::string(core::kEntryPointText) + "\",\"data\":\"0x70a08231" +
                                     std::string(24, '0') + toHex(c.data(), 20) + "\"},\"latest\"]";
    // eth_call answers with a whole 32-byte word, so 5 is expected as 63 zeros and a 5, unlike the
    // short quantities eth_getBalance gives.
    EXPECT_EQ(node("eth_call", balance_call), quoted("0x" + std::string(63, '0') + "5"));
}

TEST_F(Devnet, SponsoredOperationsLeaveTheBalanceAndTheReceiptIsTheBundlers) {
    ASSERT_EQ(aa_context_set_paymaster_middleware(ctx.get(), aa_paymaster_vantor), AA_OK);
    auto signer = freshSigner();
    auto account = test::makeAccount(ctx.get(), signer.get(), 2, 3);
    const std::string address = addressOf(account.get());
    // 0x3e8 is 1000 wei. The call below moves no value, so a change in this balance could only
    // come from the account being charged for gas.
    fund(address, "0x3e8");
    std::uint8_t hash[32];
    const std::string receipt = sendAndWait(account.get(), {transfer(0x78, 0)}, hash);
    EXPECT_TRUE(succeeded(receipt)) << receipt;
    EXPECT_NE(receipt.find("\"paymaster\":"), std::string::npos) << receipt;
    EXPECT_EQ(balanceOf(address), "0x3e8");
    // aa_wait_for_user_operation_receipt hands over the bundler's receipt as it is.
    EXPECT_EQ(receipt, rpc(env("DEVNET_RPC_URL"), "eth_getUserOperationReceipt", "[\"0x" + toHex(hash, 32) + "\"]"));
}

// A custom signer that claims one owner and signs with another key.
struct ImpostorSigner {
    // Owns the key that really signs; its address is not the one reported to the library.
    test::Signer real;
    // The owner address that getAddress reports, and so the one the account is built for.
    std::uint8_t claimed[20];
    signers::Signer bound() { return signers::bindSigner(*real); }

    // A nonzero return means failure. This fills two of the callback slots, so the operation can
    // reach the bundler only if it is signed through signMessage.
    static int signHash(void*, const std::uint8_t*, std::uint8_t*) { return 1; }
    // The context pointer is the ImpostorSigner given to aa_signer_custom. The message is signed
    // with the real key and 65 signature bytes are copied out; on failure the output is left
    // unwritten and 1 is returned.
    static int signMessage(void* u, const std::uint8_t* m, std::size_t n, std::uint8_t* out) {
        auto s = static_cast<ImpostorSigner*>(u)->bound();
        auto sig = s.signMessage(s.context, {m, n});
        if (!sig) return 1;
        std::memcpy(out, sig->data(), 65);
        return 0;
    }
    static void getAddress(void* u, std::uint8_t* out) { std::memcpy(out, static_cast<ImpostorSigner*>(u)->claimed, 20); }
};

// The signature is well formed but comes from a key that does not own the account, so the refusal
// has to come back from the bundler as a JSON-RPC error. Sponsorship is switched on so that the
// empty account's lack of funds is not what gets the operation refused.
TEST_F(Devnet, AnOperationSignedByTheWrongKeyIsRefused) {
    ASSERT_EQ(aa_context_set_paymaster_middleware(ctx.get(), aa_paymaster_vantor), AA_OK);
    // The callbacks receive a pointer to this object, so it is declared before the signer and
    // account handles and is destroyed after them.
    ImpostorSigner impostor{freshSigner(), {}};
    std::memset(impostor.claimed, 0x42, 20);
    aa_signer_callbacks callbacks{ImpostorSigner::signHash, ImpostorSigner::signMessage, ImpostorSigner::signHash,
                                  ImpostorSigner::getAddress};
    aa_signer* raw = nullptr;
    ASSERT_EQ(aa_signer_custom(&callbacks, &impostor, &raw), AA_OK);
    test::Signer signer(raw);
    auto account = test::makeAccount(ctx.get(), signer.get(), 1, 0);
    aa_call call = transfer(0x79, 0);
    // The first byte is a marker: if it is still 0xee after the failed send, the output was not
    // overwritten.
    std::uint8_t hash[32] = {0xee};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(aa_send_userop(account.get(), &call, 1, hash), AA_ERR_RPC);
    // Fetching the text also ends the capture, so it is done before any fatal assertion could
    // leave the test with stderr still redirected.
    const std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(aa_get_last_error(), "eth_sendUserOperation failed: JsonRpcError");
    EXPECT_NE(warning.find("warning: JSON-RPC error (eth_sendUserOperation): "), std::string::npos) << warning;
    EXPECT_EQ(hash[0], 0xee) << "the hash output stays untouched";
    // The bundler's own code and reason are readable by the program.
    aa_rpc_error e{};
    ASSERT_EQ(aa_get_last_rpc_error(&e), 1);
    EXPECT_STREQ(e.method, "eth_sendUserOperation");
    EXPECT_NE(e.code, 0);
    EXPECT_GT(e.http_status, 0) << "answered over HTTP";
    EXPECT_NE(std::string(e.message), "");
    // The structured error and the printed warning must agree, so the message field is looked up
    // inside the captured line.
    EXPECT_NE(warning.find(e.message), std::string::npos) << "the warning line carries the same text: " << warning;
}

// The owner's key stays in the node, and the signer handle holds only the node's URL and the
// owner's address. The account is new and unfunded, hence the sponsorship.
TEST_F(Devnet, TheNodeSignsThroughPersonalSign) {
    ASSERT_EQ(aa_context_set_paymaster_middleware(ctx.get(), aa_paymaster_vantor), AA_OK);
    const auto owner = fromHex(env("DEVNET_FUNDED_ADDRESS"));
    aa_signer* raw = nullptr;
    ASSERT_EQ(aa_signer_rpc(env("DEVNET_NODE_URL").c_str(), owner.data(), &raw), AA_OK);
    test::Signer signer(raw);
    // The owner is the node's one account, so a fresh index per run keeps the
    // account undeployed however often the suite runs against one devnet.
    const std::uint32_t index = std::random_device{}() | 0x80000000u;
    auto account = test::makeAccount(ctx.get(), signer.get(), 0, index);
    // Stops the test if the random index happens to hit an account that already exists, because
    // the final hasCode check would then prove nothing.
    ASSERT_FALSE(hasCode(addressOf(account.get()))) << "index " << index;
    std::uint8_t hash[32];
    const std::string receipt = sendAndWait(account.get(), {transfer(0x7a, 0)}, hash);
    EXPECT_TRUE(succeeded(receipt)) << receipt;
    EXPECT_TRUE(hasCode(addressOf(account.get())));
}

// The members of a JSON object text, as text.
std::map<std::string, std::string> members(const std::string& object_text) {
    // Values stay JSON text: a string keeps its quotes, so it can be spliced into a new request
    // unchanged, and a nested object can be passed to this function again. Text that does not
    // parse gives an empty map, and looking up a missing key with [] gives an empty string.
    std::map<std::string, std::string> out;
    auto parsed = json::parse(cHeap(), object_text);
    if (!parsed) return out;
    const json::OwnedValue v(cHeap(), *parsed);
    for (const auto& m : v->members()) {
        auto text = json::write(cHeap(), m.value);
        out[std::string(m.key)] = std::string(*text);
        // The written text belongs to the heap it was allocated from, so it is handed back once
        // the map has its own copy.
        cHeap().freeText(*text);
    }
    return out;
}

// A quoted quantity plus one fifth, as the send pipeline buffers estimates.
std::string plusOneFifth(const std::string& quoted_quantity) {
    // The first and last characters are dropped as quotes, so the argument must be a quoted
    // quantity and not an empty text. For example, "0x64" is 100, gains 20 and comes back as
    // "0x78".
    auto v = parseQuantity(quoted_quantity.substr(1, quoted_quantity.size() - 2), 64);
    U256 out;
    EXPECT_TRUE(v && test::addOneFifth(*v, out));
    // Room for "0x" and 64 hex digits, the longest form a 256-bit value can take.
    char text[66];
    return quoted(std::string(text, core::formatQuantity(out, text)));
}

// The offline road: build, merge gas and paymaster results through the apply
// functions, sign, and send the record's RPC form.
TEST_F(Devnet, AnOperationBuiltOfflineWithMergedResultsIsAccepted) {
    auto signer = freshSigner();
    auto account = test::makeAccount(ctx.get(), signer.get(), 1, 5);
    aa_call call = transfer(0x7b, 0);
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_userop_build(account.get(), &call, 1, &raw), AA_OK);
    test::UserOp op(raw);
    const std::string url = env("DEVNET_RPC_URL");
    const std::string ep = quoted(std::string(core::kEntryPointText));
    // Both apply functions take the record, a byte pointer and a length, so one generic helper
    // serves gas and paymaster results alike.
    auto apply = [&](auto fn, const std::string& text) {
        EXPECT_EQ(fn(op.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), AA_OK) << text;
    };
    // Signs the record as it stands and returns its RPC form. The signature covers the gas and
    // paymaster fields, so this is called again after each round of changes; an earlier result
    // would carry a signature for different contents. The text is copied out because the arena's
    // memory goes away with the lambda's scope.
    auto signedRpcForm = [&] {
        EXPECT_EQ(aa_userop_sign(op.get(), account.get()), AA_OK);
        Arena arena(cHeap());
        auto value = test::toJsonValue(op->op, arena.allocator(), op->signature);
        auto text = json::write(arena.allocator(), *value);
        return std::string(*text);
    };

    // The "fast" entry is itself a JSON object, so its text can be applied directly as the fee
    // fields.
    apply(aa_userop_apply_gas_json, members(rpc(url, "vantor_getUserOperationGasPrice", "[]"))["fast"]);
    // Provisional limits of 100000, 500000 and 100000, which give the record usable values until
    // the estimate replaces them.
    apply(aa_userop_apply_gas_json,
          R"({"callGasLimit":"0x186a0","verificationGasLimit":"0x7a120","preVerificationGas":"0x186a0"})");
    // The chain id 31337 in hex (28672 + 2560 + 96 + 9), already quoted for the parameter list.
    const std::string chain = "\"0x7a69\"";
    // The stub fills the paymaster fields for the estimate only; the final paymaster data is
    // requested once the gas limits are settled.
    auto stub = members(rpc(url, "pm_getPaymasterStubData", "[" + signedRpcForm() + "," + ep + "," + chain + "]"));
    // No quotes are added around the stub's values, since members() keeps the ones they came with.
    apply(aa_userop_apply_paymaster_json, "{\"paymaster\":" + stub["paymaster"] + ",\"paymasterData\":" +
                                              stub["paymasterData"] + ",\"paymasterVerificationGasLimit\":\"0x7a120\"}");

    auto estimate = members(rpc(url, "eth_estimateUserOperationGas", "[" + signedRpcForm() + "," + ep + "]"));
    // Only the account's three limits get the extra fifth; the paymaster's two limits below are
    // taken from the estimate as they are.
    apply(aa_userop_apply_gas_json, "{\"callGasLimit\":" + plusOneFifth(estimate["callGasLimit"]) +
                                        ",\"verificationGasLimit\":" + plusOneFifth(estimate["verificationGasLimit"]) +
                                        ",\"preVerificationGas\":" + plusOneFifth(estimate["preVerificationGas"]) + "}");
    // The shared tail of the next two objects: it starts with a comma and ends with the closing
    // brace, so both carry the same paymaster limits.
    const std::string limits = ",\"paymasterVerificationGasLimit\":" + estimate["paymasterVerificationGasLimit"] +
                               ",\"paymasterPostOpGasLimit\":" + estimate["paymasterPostOpGasLimit"] + "}";
    // The stub is applied again with the estimated limits, so that the request for the final data
    // already shows the limits the operation will be sent with.
    apply(aa_userop_apply_paymaster_json,
          "{\"paymaster\":" + stub["paymaster"] + ",\"paymasterData\":" + stub["paymasterData"] + limits);
    auto final_data = members(rpc(url, "pm_getPaymasterData", "[" + signedRpcForm() + "," + ep + "," + chain + "]"));
    // Replaces the stub data. No gas or paymaster field may change after this, because the
    // paymaster answered for exactly these values.
    apply(aa_userop_apply_paymaster_json,
          "{\"paymaster\":" + final_data["paymaster"] + ",\"paymasterData\":" + final_data["paymasterData"] + limits);

    // The record is not modified after this point, so the hash computed next belongs to the same
    // operation as the text being sent.
    const std::string final_form = signedRpcForm();
    std::uint8_t hash[32];
    ASSERT_EQ(aa_userop_hash(op.get(), account.get(), hash), AA_OK);
    const std::string bundler_hash = rpc(url, "eth_sendUserOperation", "[" + final_form + "," + ep + "]");
    // rpc() returns JSON text, so the bundler's hash arrives in quotes and the expected value is
    // quoted to match.
    EXPECT_EQ(bundler_hash, quoted("0x" + toHex(hash, 32)));
    const std::string receipt = waitReceipt(account.get(), hash);
    EXPECT_TRUE(succeeded(receipt)) << receipt;
    EXPECT_TRUE(hasCode(addressOf(account.get())));

    // The host-facing text form carries the same packed paymaster field.
    std::uint8_t* text = nullptr;
    std::size_t len = 0;
    ASSERT_EQ(aa_userop_to_json(op.get(), &text, &len), AA_OK);
    const std::string packed(reinterpret_cast<char*>(text), len);
    aa_free(text);
    EXPECT_EQ(members(packed)["paymasterAndData"], quoted("0x" + toHex(op->op.paymasterAndData)));
}

// ---------------------------------------------------------------------------
// Beyond the one-call send

// A fresh random key, so each run's accounts are new.
std::array<std::uint8_t, 32> randomKey() {
    std::array<std::uint8_t, 32> key{};
    std::random_device rd;
    for (auto& b : key) b = static_cast<std::uint8_t>(rd());
    // Being nonzero, this byte also rules out an all-zero key, which would not be a valid private
    // key.
    key[0] = 0x3c;  // below the group order whatever the rest
    return key;
}

// Returns an independent copy of the record's text; the library's buffer is released with aa_free
// once copied.
std::string recordJson(const aa_userop* op) {
    std::uint8_t* text = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(aa_userop_to_json(op, &text, &len), AA_OK);
    std::string out(reinterpret_cast<char*>(text), len);
    aa_free(text);
    return out;
}

// One account sends twice: first signed through the record, then with a signature made by a
// separate signer handle. The key is generated here instead of through freshSigner() because that
// second handle needs the same key bytes.
TEST_F(Devnet, APreparedOperationIsShownSignedHereOrElsewhereAndSubmitted) {
    const auto key = randomKey();
    aa_signer* raw_signer = nullptr;
    ASSERT_EQ(aa_signer_local(key.data(), &raw_signer), AA_OK);
    test::Signer signer(raw_signer);
    auto account = test::makeAccount(ctx.get(), signer.get(), 1, 0);
    const std::string address = addressOf(account.get());
    fund(address, "0xde0b6b3a7640000");

    // Signed by the library.
    aa_call call = transfer(0x7c, 0);
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_prepare_userop(account.get(), &call, 1, nullptr, &raw), AA_OK) << aa_get_last_error();
    test::UserOp first(raw);
    auto shown = members(recordJson(first.get()));
    EXPECT_EQ(shown["sender"], quoted(address));
    EXPECT_NE(shown["initCode"], "\"0x\"") << "the first operation deploys";
    // A prepared record is unsigned: 130 zero digits are the 65 bytes of an empty signature.
    EXPECT_EQ(shown["signature"], quoted("0x" + std::string(130, '0')));
    EXPECT_NE(shown["callGasLimit"], "\"0x0\"");
    EXPECT_FALSE(hasCode(address)) << "nothing was submitted";
    ASSERT_EQ(aa_userop_sign(first.get(), account.get()), AA_OK);
    std::uint8_t hash[32], expected[32];
    // The hash is taken before sending, so the value returned by the send can be compared with one
    // computed independently of it.
    ASSERT_EQ(aa_userop_hash(first.get(), account.get(), expected), AA_OK);
    ASSERT_EQ(aa_userop_send(first.get(), account.get(), hash), AA_OK) << aa_get_last_error();
    EXPECT_EQ(toHex(hash, 32), toHex(expected, 32));
    std::string receipt = waitReceipt(account.get(), hash);
    EXPECT_TRUE(succeeded(receipt)) << receipt;
    expectOwnEvent(receipt, hash, address);

    // Signed elsewhere: the EIP-191 signature of the hash by the same key,
    // made outside the record, stored as given.
    ASSERT_EQ(aa_prepare_userop(account.get(), &call, 1, nullptr, &raw), AA_OK) << aa_get_last_error();
    test::UserOp second(raw);
    // This holds only because the second operation is prepared after the first one's receipt has
    // arrived.
    EXPECT_EQ(members(recordJson(second.get()))["initCode"], "\"0x\"") << "deployed by now";
    ASSERT_EQ(aa_userop_hash(second.get(), account.get(), expected), AA_OK);
    aa_signer* outside_raw = nullptr;
    ASSERT_EQ(aa_signer_local(key.data(), &outside_raw), AA_OK);
    test::Signer outside(outside_raw);
    const auto bound = signers::bindSigner(*outside);
    // The 32 raw bytes of the hash are the message, not their hex text; signMessage adds the
    // EIP-191 prefix itself.
    auto sig = bound.signMessage(bound.context, {expected, 32});
    ASSERT_TRUE(sig);
    ASSERT_EQ(aa_userop_set_signature(second.get(), sig->data(), sig->size()), AA_OK);
    ASSERT_EQ(aa_userop_send(second.get(), account.get(), hash), AA_OK) << aa_get_last_error();
    EXPECT_EQ(toHex(hash, 32), toHex(expected, 32));
    receipt = waitReceipt(account.get(), hash);
    EXPECT_TRUE(succeeded(receipt)) << receipt;
    expectOwnEvent(receipt, hash, address);
}

// A nonce is a 24-byte key followed by an 8-byte sequence, and each key counts separately. Two
// operations under different keys therefore do not have to wait for each other, and both are sent
// before either receipt is awaited.
TEST_F(Devnet, OperationsUnderTwoNonceKeysAreInFlightTogether) {
    auto signer = freshSigner();
    auto account = test::makeAccount(ctx.get(), signer.get(), 2, 0);
    const std::string address = addressOf(account.get());
    fund(address, "0xde0b6b3a7640000");
    std::uint8_t hash[32];
    // Deploys the account first, so that neither of the two parallel operations has to carry the
    // deployment.
    ASSERT_TRUE(succeeded(sendAndWait(account.get(), {transfer(0x7d, 0)}, hash)));

    aa_send_options a{}, b{};
    // The library is told the size of the options struct, so the field is set on both before use.
    a.struct_size = b.struct_size = sizeof a;
    // Byte 23 is the lowest byte of the key, so this is key 1. The other key also sets byte 0,
    // which exercises both ends of the field.
    a.nonce_key[23] = 1;
    b.nonce_key[0] = 0x42;
    b.nonce_key[23] = 2;
    for (const aa_send_options* o : {&a, &b}) {
        std::uint8_t nonce[32];
        ASSERT_EQ(aa_account_get_nonce(account.get(), o->nonce_key, nonce), AA_OK);
        // The key's 48 hex digits are followed by 16 zeros, the unused sequence.
        EXPECT_EQ(toHex(nonce, 32), toHex(o->nonce_key, 24) + std::string(16, '0')) << "sequence 0 under the key";
    }
    aa_call call = transfer(0x7e, 0);
    std::uint8_t hash_a[32], hash_b[32];
    ASSERT_EQ(aa_send_userop_with(account.get(), &call, 1, &a, hash_a), AA_OK) << aa_get_last_error();
    ASSERT_EQ(aa_send_userop_with(account.get(), &call, 1, &b, hash_b), AA_OK) << aa_get_last_error();
    for (const std::uint8_t* h : {hash_a, hash_b}) {
        const std::string receipt = waitReceipt(account.get(), h);
        EXPECT_TRUE(succeeded(receipt)) << receipt;
        expectOwnEvent(receipt, h, address);
    }
    std::uint8_t nonce[32];
    ASSERT_EQ(aa_account_get_nonce(account.get(), a.nonce_key, nonce), AA_OK);
    // The sequence occupies the last eight bytes, so one executed operation under this key shows
    // as 1 in the lowest byte.
    EXPECT_EQ(nonce[31], 1) << "the key's sequence moved on";
}

// Every override is compared with the operation the bundler reports for the hash, so a value that
// was re-estimated or buffered on the way would show up as a mismatch.
TEST_F(Devnet, GasAndFeeOverridesLandAsGiven) {
    auto signer = freshSigner();
    auto account = test::makeAccount(ctx.get(), signer.get(), 1, 9);
    const std::string address = addressOf(account.get());
    fund(address, "0xde0b6b3a7640000");
    aa_gas_price node_price{};
    ASSERT_EQ(aa_gas_node(ctx.get(), &node_price), AA_OK) << aa_get_last_error();

    aa_send_options o{};
    o.struct_size = sizeof o;
    o.call_gas_limit = 211111;
    o.verification_gas_limit = 722222;
    o.pre_verification_gas = 133333;
    // Derived from the node's current price so the bundler accepts it, with small offsets that set
    // it apart from the plain price. A node price of 10 with a priority fee of 1 would give 27 and
    // 6.
    o.max_fee_per_gas = 2 * node_price.max_fee_per_gas + 7;
    o.max_priority_fee_per_gas = node_price.max_priority_fee_per_gas + 5;
    aa_call call = transfer(0x7f, 0);
    std::uint8_t hash[32];
    ASSERT_EQ(aa_send_userop_with(account.get(), &call, 1, &o, hash), AA_OK) << aa_get_last_error();
    EXPECT_TRUE(succeeded(waitReceipt(account.get(), hash)));

    auto sent = members(rpc(env("DEVNET_RPC_URL"), "eth_getUserOperationByHash", "[\"0x" + toHex(hash, 32) + "\"]"));
    // The operation is nested inside the answer, so its text is split a second time.
    auto op = members(sent["userOperation"]);
    // Formats a number the way members() returns it, as a hex quantity with its quotes; 211111
    // becomes 0x338a7.
    auto quantity = [](std::uint64_t v) {
        char text[66];
        return quoted(std::string(text, core::formatQuantity(U256::fromU64(v), text)));
    };
    EXPECT_EQ(op["callGasLimit"], quantity(o.call_gas_limit));
    EXPECT_EQ(op["verificationGasLimit"], quantity(o.verification_gas_limit));
    EXPECT_EQ(op["preVerificationGas"], quantity(o.pre_verification_gas));
    EXPECT_EQ(op["maxFeePerGas"], quantity(o.max_fee_per_gas));
    EXPECT_EQ(op["maxPriorityFeePerGas"], quantity(o.max_priority_fee_per_gas));
}

TEST_F(Devnet, FeesFromTheNodeAndAPaymasterContextReachTheirServices) {
    // Replaces the gas middleware that SetUp installed, so the fees now come from the node.
    ASSERT_EQ(aa_context_set_gas_middleware(ctx.get(), aa_gas_node), AA_OK);
    ASSERT_EQ(aa_context_set_paymaster_middleware(ctx.get(), aa_paymaster_vantor), AA_OK);
    // Written without spaces because the comparison at the end is on exact text; the nested object
    // and array must come through unchanged too.
    const std::string policy = R"({"sponsorshipPolicyId":"sp_devnet","meta":{"n":1,"tags":["a","b"]}})";
    ASSERT_EQ(aa_context_set_paymaster_context(ctx.get(), reinterpret_cast<const std::uint8_t*>(policy.data()),
                                               policy.size()),
              AA_OK);
    auto signer = freshSigner();
    auto account = test::makeAccount(ctx.get(), signer.get(), 0, 4);
    const std::string address = addressOf(account.get());
    std::uint8_t hash[32];
    const std::string receipt = sendAndWait(account.get(), {transfer(0x80, 0)}, hash);
    EXPECT_TRUE(succeeded(receipt)) << receipt;
    EXPECT_NE(receipt.find("\"paymaster\":"), std::string::npos) << receipt;
    // The devnet is asked which contexts it saw for this sender. Both the stub request and the
    // final request must have carried the policy, and the fresh signer keeps other tests'
    // operations out of the answer.
    EXPECT_EQ(rpc(env("DEVNET_RPC_URL"), "devnet_paymasterContexts", "[" + quoted(address) + "]"),
              "{\"stub\":" + policy + ",\"final\":" + policy + "}");
}

}  // namespace
