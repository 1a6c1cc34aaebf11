// The devnet the end-to-end tests run against: its settings, RPC helpers, the
// receipts' events, and the fixture with a context on the hosted endpoint.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/userop.hpp"
#include "crypto/keccak.hpp"
#include "json/owned.hpp"
#include "json_rpc/client.hpp"
#include "support/handles.hpp"
#include "utils/hex.hpp"
#include "vantor_aa.h"

namespace devnet {

using namespace vantor;
using test::fromHex;
using test::toHex;

// The KEY=value lines of an env file the devnet's scripts write (run/*.env).
inline std::map<std::string, std::string> readEnvFile(const std::string& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

inline const std::map<std::string, std::string>& devnetEnv() {
    static const std::map<std::string, std::string> env = readEnvFile(VANTOR_DEVNET_ENV);
    return env;
}

inline std::string env(const std::string& key) {
    auto it = devnetEnv().find(key);
    return it == devnetEnv().end() ? std::string() : it->second;
}

// A JSON-RPC call through the library's own client, answered as JSON text.
inline std::string rpc(const std::string& url, std::string_view method, const std::string& params_json) {
    auto params = json::parse(cHeap(), params_json);
    EXPECT_TRUE(params) << params_json;
    if (!params) return {};
    const json::OwnedValue owned_params(cHeap(), *params);
    json_rpc::Client client{cHeap(), url, 1, nullptr, nullptr};
    auto result = client.call(method, owned_params.get());
    EXPECT_TRUE(result) << method << ": " << (result ? "" : failureName(result.error()));
    if (!result) return {};
    const json::OwnedValue owned(cHeap(), *result);
    auto text = json::write(cHeap(), owned.get());
    std::string out(*text);
    cHeap().freeText(*text);
    return out;
}

inline std::string node(std::string_view method, const std::string& params) { return rpc(env("DEVNET_NODE_URL"), method, params); }

inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }
inline std::string hexAddress(const std::uint8_t* a) { return "0x" + toHex(a, 20); }

// Balance in wei as a hex quantity text, e.g. "0x2a".
inline std::string balanceOf(const std::string& address) {
    std::string text = node("eth_getBalance", "[" + quoted(address) + ",\"latest\"]");
    return text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
}

// Gives a fresh account its balance. The node sets it directly: transfers
// from the one funded account, sent by tests running at once, would race
// for that account's nonce.
inline void fund(const std::string& address, const char* wei_hex) {
    node("anvil_setBalance", "[" + quoted(address) + "," + quoted(wei_hex) + "]");
    ASSERT_EQ(balanceOf(address), wei_hex);
}

inline bool hasCode(const std::string& address) {
    return node("eth_getCode", "[" + quoted(address) + ",\"latest\"]") != "\"0x\"";
}

inline std::string waitReceipt(const aa_account* account, const std::uint8_t hash[32]) {
    std::uint8_t* json = nullptr;
    std::size_t len = 0;
    const aa_status st = aa_wait_for_user_operation_receipt(account, hash, 30000, 100, &json, &len);
    EXPECT_EQ(st, AA_OK) << aa_get_last_error();
    if (st != AA_OK) return {};
    std::string out(reinterpret_cast<char*>(json), len);
    aa_free(json);
    return out;
}

// The receipt's own "success" member (the operation's outcome, not a word
// that happens to appear in some log of a shared bundle).
inline bool succeeded(const std::string& receipt) {
    auto parsed = json::parse(cHeap(), receipt);
    if (!parsed) return false;
    const json::OwnedValue v(cHeap(), *parsed);
    const json::Value* success = v->find("success");
    return success && success->kind == json::Kind::Bool && success->boolean;
}

struct UserOperationEvent {
    std::string sender_topic;  // third topic: the sender, as a 32-byte word
    std::string data;          // nonce, success, actualGasCost, actualGasUsed
};

// Every EntryPoint UserOperationEvent in the transaction receipt whose second
// topic is `hash_text`. The bundler may put operations of other tests into the
// same bundle, so the events are matched by hash, never by position.
inline std::vector<UserOperationEvent> eventsFor(const std::string& receipt, const std::string& hash_text) {
    static const std::string signature = "UserOperationEvent(bytes32,address,address,uint256,bool,uint256,uint256)";
    const std::string topic0 = "0x" + toHex(crypto::hash(signature.data(), signature.size()));
    std::vector<UserOperationEvent> out;
    auto parsed = json::parse(cHeap(), receipt);
    if (!parsed) return out;
    const json::OwnedValue v(cHeap(), *parsed);
    const json::Value* tx = v->find("receipt");
    const json::Value* logs = tx ? tx->find("logs") : nullptr;
    if (!logs) return out;
    for (const json::Value& log : logs->items()) {
        const json::Value* topics = log.find("topics");
        const json::Value* data = log.find("data");
        if (!topics || topics->items().size() < 3 || !data) continue;
        const auto t = topics->items();
        if (t[0].str() == topic0 && t[1].str() == hash_text) out.push_back({std::string(t[2].str()), std::string(data->str())});
    }
    return out;
}

// The operation's own event: exactly one, from `sender`, with success true.
inline void expectOwnEvent(const std::string& receipt, const std::uint8_t hash[32], const std::string& sender) {
    const auto events = eventsFor(receipt, "0x" + toHex(hash, 32));
    ASSERT_EQ(events.size(), 1u) << receipt;
    EXPECT_EQ(events[0].sender_topic, "0x" + std::string(24, '0') + sender.substr(2)) << receipt;
    ASSERT_EQ(events[0].data.size(), 2u + 4 * 64) << receipt;
    EXPECT_EQ(events[0].data.substr(2 + 64, 64), std::string(63, '0') + "1") << "success word: " << receipt;
}

inline aa_call transfer(std::uint8_t target_byte, std::uint8_t wei) {
    aa_call c{};
    std::memset(c.target, target_byte, 20);
    c.value[31] = wei;
    return c;
}

struct Devnet : ::testing::Test {
    void SetUp() override {
        ASSERT_FALSE(env("DEVNET_PROJECT_ID").empty()) << "devnet not running: " << VANTOR_DEVNET_ENV;
        aa_context* c = nullptr;
        ASSERT_EQ(aa_context_create(env("DEVNET_PROJECT_ID").c_str(), "", "", std::stoull(env("DEVNET_CHAIN_ID")), &c),
                  AA_OK);
        ctx.reset(c);
        ASSERT_EQ(aa_context_set_gas_middleware(ctx.get(), aa_gas_vantor), AA_OK);
    }

    test::Signer freshSigner() {
        aa_signer* s = nullptr;
        EXPECT_EQ(aa_signer_generate(&s), AA_OK);
        return test::Signer(s);
    }

    std::string addressOf(const aa_account* a) {
        std::uint8_t out[20];
        EXPECT_EQ(aa_account_get_address(a, out), AA_OK);
        return hexAddress(out);
    }

    // Sends and waits; the receipt text.
    std::string sendAndWait(const aa_account* a, std::vector<aa_call> calls, std::uint8_t hash[32]) {
        const aa_status st = aa_send_userop(a, calls.data(), calls.size(), hash);
        EXPECT_EQ(st, AA_OK) << aa_get_last_error();
        if (st != AA_OK) return {};
        return waitReceipt(a, hash);
    }

    test::Context ctx;
};

// --- Shared by the fault and load tests ----------------------------------------

inline std::string lowerCase(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The 4-byte selector of a function signature such as "ping()".
inline std::vector<std::uint8_t> functionSelector(std::string_view signature) {
    const auto digest = crypto::hash(signature.data(), signature.size());
    return {digest.begin(), digest.begin() + 4};
}

// An event's first topic, e.g. eventTopic("Pinged(address,uint256)").
inline std::string eventTopic(std::string_view signature) {
    return "0x" + toHex(crypto::hash(signature.data(), signature.size()));
}

// An address (0x-hex, any letter case) as a 32-byte topic word.
inline std::string addressTopic(const std::string& address) {
    return "0x" + std::string(24, '0') + lowerCase(address.substr(2));
}

// A call of `target` (0x-hex) with `data`, which must outlive the call record.
inline aa_call callOf(const std::string& target, const std::vector<std::uint8_t>& data) {
    aa_call c{};
    const auto t = fromHex(target);
    std::memcpy(c.target, t.data(), 20);
    c.data = data.empty() ? nullptr : data.data();
    c.data_len = data.size();
    return c;
}

// A string member of a JSON object text, found by its path ("" when missing).
inline std::string memberText(const std::string& object_text, std::initializer_list<std::string_view> path) {
    auto parsed = json::parse(cHeap(), object_text);
    if (!parsed) return {};
    const json::OwnedValue v(cHeap(), *parsed);
    const json::Value* at = &v.get();
    for (std::string_view key : path) {
        at = at ? at->find(key) : nullptr;
    }
    return at && at->isString() ? std::string(at->str()) : std::string();
}

// The latest block number as a hex quantity, e.g. "0x2a".
inline std::string blockNumber() {
    const std::string text = node("eth_blockNumber", "[]");
    return text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
}

// How many logs `address` emitted from `from_block` to the latest block whose
// first topics are `topics` (in order; an empty text matches any topic).
inline std::size_t countLogs(const std::string& address, const std::vector<std::string>& topics,
                             const std::string& from_block) {
    std::string filter = "[{\"address\":" + quoted(address) + ",\"fromBlock\":" + quoted(from_block) +
                         ",\"toBlock\":\"latest\",\"topics\":[";
    for (std::size_t i = 0; i < topics.size(); ++i) filter += (i ? "," : "") + (topics[i].empty() ? "null" : quoted(topics[i]));
    filter += "]}]";
    auto parsed = json::parse(cHeap(), node("eth_getLogs", filter));
    if (!parsed) return 0;
    const json::OwnedValue v(cHeap(), *parsed);
    return v->items().size();
}

// RevertingTarget (DEVNET_REVERTING_TARGET), the devnet's call target for
// fault tests: its calls and its Pinged(caller, count) events.
inline std::string revertingTarget() { return env("DEVNET_REVERTING_TARGET"); }

// How many times `caller` ran ping() or a disarmed failIfArmed() on the
// target from `from_block` on.
inline std::size_t countPings(const std::string& caller, const std::string& from_block) {
    return countLogs(revertingTarget(), {eventTopic("Pinged(address,uint256)"), addressTopic(caller)}, from_block);
}

// A plain transaction from one of the node's unlocked accounts (the devnet's
// test accounts); waits, within a bound, for its receipt and expects success.
inline void sendTransaction(const std::string& from, const std::string& to, const std::vector<std::uint8_t>& data) {
    const std::string tx = node("eth_sendTransaction", "[{\"from\":" + quoted(from) + ",\"to\":" + quoted(to) +
                                                           ",\"data\":\"0x" + toHex(data.data(), data.size()) + "\"}]");
    ASSERT_GT(tx.size(), 2u) << "eth_sendTransaction from " << from;
    for (int i = 0; i < 200; ++i) {
        const std::string receipt = node("eth_getTransactionReceipt", "[" + tx + "]");
        if (receipt != "null") {
            ASSERT_EQ(memberText(receipt, {"status"}), "0x1") << receipt;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    FAIL() << "no receipt for " << tx;
}

// Arms or disarms RevertingTarget's failIfArmed() for one account, by a plain
// transaction from the tests' funded account: an operation estimated while
// disarmed then reverts on chain.
inline void setTargetArmed(const std::string& account, bool armed) {
    auto data = functionSelector(armed ? "armFor(address)" : "disarmFor(address)");
    const std::string word = addressTopic(account);
    const auto arg = fromHex(word);
    data.insert(data.end(), arg.begin(), arg.end());
    sendTransaction(env("DEVNET_FUNDED_ADDRESS"), revertingTarget(), data);
}

}  // namespace devnet
