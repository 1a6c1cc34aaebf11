// What survives which fault of the bundler: the held bundler of
// devnet/held.sh bundles only when asked (debug_bundler_sendBundleNow) and can
// be restarted, losing its mempool, while the chain and the service in front
// of it stay. Its tests change that bundler's state, so CTest runs them one at
// a time (RESOURCE_LOCK held_bundler).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/devnet.hpp"
#include "support/handles.hpp"
#include "vantor_aa.h"

using namespace devnet;

namespace {

inline std::string held(const std::string& key) {
    static const auto values = readEnvFile(VANTOR_DEVNET_HELD_ENV);
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

// A context on the held bundler's service, and the means to hold, bundle and
// restart it.
struct HeldBundler : Devnet {
    void SetUp() override {
        Devnet::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_FALSE(held("HELD_RPC_URL").empty()) << "held bundler not running: " << VANTOR_DEVNET_HELD_ENV;
        aa_context* c = nullptr;
        ASSERT_EQ(aa_context_create(env("DEVNET_PROJECT_ID").c_str(), "", held("HELD_RPC_URL").c_str(),
                                    std::stoull(env("DEVNET_CHAIN_ID")), &c),
                  AA_OK);
        ctx.reset(c);
        ASSERT_EQ(aa_context_set_gas_middleware(ctx.get(), aa_gas_vantor), AA_OK);
        from_block = blockNumber();
    }

    // Bundles what the held bundler holds, now.
    void bundleNow() { EXPECT_EQ(rpc(held("HELD_BUNDLER_URL"), "debug_bundler_sendBundleNow", "[]"), "\"ok\""); }

    // Stops the held bundler's process and starts it again on the same port;
    // returns once it answers. Its mempool is gone.
    void restartBundler() { ASSERT_EQ(std::system("bash " VANTOR_DEVNET_HELD_SH " restart"), 0); }

    // The bundler's own word on the operation, asked through the service:
    // "not_found", "not_submitted", "submitted", "included", ...
    std::string bundlerStatus(const std::uint8_t hash[32]) {
        return memberText(rpc(held("HELD_RPC_URL"), "pimlico_getUserOperationStatus", "[\"0x" + toHex(hash, 32) + "\"]"),
                          {"status"});
    }

    // Pinged events of RevertingTarget for `account` since the test began.
    std::size_t countPingEvents(const std::string& account) { return countPings(account, from_block); }

    void armTarget(const std::string& account) { setTargetArmed(account, true); }
    void disarmTarget(const std::string& account) { setTargetArmed(account, false); }

    // A call of RevertingTarget's function `signature` without arguments.
    aa_call targetCall(std::string_view signature) {
        calldata.push_back(functionSelector(signature));
        return callOf(revertingTarget(), calldata.back());
    }

    // A Tessel account of a fresh key, funded.
    test::Account fundedAccount(const test::Signer& signer, std::uint32_t version = 1) {
        auto account = test::makeAccount(ctx.get(), signer.get(), version, 0);
        EXPECT_TRUE(account);
        if (account) fund(addressOf(account.get()), "0xde0b6b3a7640000");
        return account;
    }

    std::string from_block;
    std::vector<std::vector<std::uint8_t>> calldata;
};

// The status of an operation through the held bundler, by the library.
int32_t statusOf(const aa_account* account, const std::uint8_t hash[32]) {
    int32_t status = -1;
    EXPECT_EQ(aa_get_user_operation_status(account, hash, &status), AA_OK) << aa_get_last_error();
    return status;
}

TEST_F(HeldBundler, AReceiptOutlivesTheBundlersRestart) {
    auto signer = freshSigner();
    auto account = fundedAccount(signer);
    ASSERT_TRUE(account);
    const std::string address = addressOf(account.get());
    const aa_call ping = targetCall("ping()");
    std::uint8_t hash[32];
    ASSERT_EQ(aa_send_userop(account.get(), &ping, 1, hash), AA_OK) << aa_get_last_error();
    EXPECT_EQ(bundlerStatus(hash), "not_submitted") << "held until asked";
    bundleNow();
    const std::string receipt = waitReceipt(account.get(), hash);
    ASSERT_TRUE(succeeded(receipt)) << receipt;
    expectOwnEvent(receipt, hash, address);

    restartBundler();
    EXPECT_EQ(statusOf(account.get(), hash), AA_USEROP_INCLUDED);
    const std::string again = waitReceipt(account.get(), hash);
    EXPECT_TRUE(succeeded(again)) << again;
    EXPECT_EQ(memberText(again, {"receipt", "transactionHash"}), memberText(receipt, {"receipt", "transactionHash"}));
    EXPECT_EQ(countPingEvents(address), 1u);
}

TEST_F(HeldBundler, AnOperationLostInARestartIsSubmittedAgainAndRunsOnce) {
    auto signer = freshSigner();
    auto account = fundedAccount(signer);
    ASSERT_TRUE(account);
    const std::string address = addressOf(account.get());
    // Deployed first, so that the record below carries no init code and a
    // second execution would fail on its nonce alone.
    std::uint8_t deployed[32];
    const aa_call nothing = transfer(0x7f, 0);
    ASSERT_EQ(aa_send_userop(account.get(), &nothing, 1, deployed), AA_OK) << aa_get_last_error();
    bundleNow();
    ASSERT_TRUE(succeeded(waitReceipt(account.get(), deployed)));

    const aa_call ping = targetCall("ping()");
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_prepare_userop(account.get(), &ping, 1, nullptr, &raw), AA_OK) << aa_get_last_error();
    test::UserOp op(raw);
    ASSERT_EQ(aa_userop_sign(op.get(), account.get()), AA_OK);
    std::uint8_t hash[32];
    ASSERT_EQ(aa_userop_send(op.get(), account.get(), hash), AA_OK) << aa_get_last_error();
    EXPECT_EQ(bundlerStatus(hash), "not_submitted");

    EXPECT_EQ(statusOf(account.get(), hash), AA_USEROP_PENDING);
    restartBundler();
    EXPECT_EQ(bundlerStatus(hash), "not_found") << "the mempool went with the process";
    EXPECT_EQ(statusOf(account.get(), hash), AA_USEROP_UNKNOWN);
    EXPECT_EQ(countPingEvents(address), 0u);

    // The same record, submitted again: the same hash, and one execution.
    std::uint8_t again[32];
    ASSERT_EQ(aa_userop_send(op.get(), account.get(), again), AA_OK) << aa_get_last_error();
    EXPECT_EQ(toHex(again, 32), toHex(hash, 32));
    bundleNow();
    const std::string receipt = waitReceipt(account.get(), hash);
    ASSERT_TRUE(succeeded(receipt)) << receipt;
    expectOwnEvent(receipt, hash, address);
    EXPECT_EQ(countPingEvents(address), 1u);

    // Once executed, its nonce is used: the bundler refuses it.
    EXPECT_EQ(aa_userop_send(op.get(), account.get(), again), AA_ERR_RPC);
    aa_rpc_error e{};
    ASSERT_EQ(aa_get_last_rpc_error(&e), 1);
    EXPECT_STREQ(e.method, "eth_sendUserOperation");
    EXPECT_NE(std::string(e.message).find("AA25"), std::string::npos) << e.message;
    aa_revert r{};
    r.struct_size = sizeof r;
    ASSERT_EQ(aa_get_last_revert(&r), 1);
    EXPECT_EQ(r.kind, AA_REVERT_ENTRY_POINT);
    EXPECT_STREQ(r.entry_point_code, "AA25");
    EXPECT_STREQ(r.message, "AA25 invalid account nonce");
    EXPECT_EQ(statusOf(account.get(), hash), AA_USEROP_INCLUDED);
    EXPECT_EQ(countPingEvents(address), 1u);
}


// A held operation replaced by one with higher fees: only the replacement
// runs, once; the first never gets a receipt nor is it ever included.
TEST_F(HeldBundler, AHeldOperationReplacedRunsOnlyAsItsReplacement) {
    struct Case {
        const char* name;
        bool sponsored;
    };
    for (const Case& c : {Case{"own funds", false}, Case{"sponsored", true}}) {
        SCOPED_TRACE(c.name);
        auto signer = freshSigner();
        test::Account account;
        if (c.sponsored) {
            ASSERT_EQ(aa_context_set_paymaster_middleware(ctx.get(), aa_paymaster_vantor), AA_OK);
            account = test::makeAccount(ctx.get(), signer.get(), 1, 0);
        } else {
            ASSERT_EQ(aa_context_set_paymaster_middleware(ctx.get(), nullptr), AA_OK);
            account = fundedAccount(signer);
        }
        ASSERT_TRUE(account);
        const std::string address = addressOf(account.get());
        const aa_call ping = targetCall("ping()");
        aa_userop* raw = nullptr;
        ASSERT_EQ(aa_prepare_userop(account.get(), &ping, 1, nullptr, &raw), AA_OK) << aa_get_last_error();
        test::UserOp op(raw);
        ASSERT_EQ(aa_userop_sign(op.get(), account.get()), AA_OK);
        std::uint8_t first[32];
        ASSERT_EQ(aa_userop_send(op.get(), account.get(), first), AA_OK) << aa_get_last_error();
        EXPECT_EQ(statusOf(account.get(), first), AA_USEROP_PENDING);

        std::uint8_t second[32];
        ASSERT_EQ(aa_userop_replace(op.get(), account.get(), 0, second), AA_OK) << aa_get_last_error();
        EXPECT_NE(toHex(second, 32), toHex(first, 32));
        EXPECT_EQ(statusOf(account.get(), second), AA_USEROP_PENDING);
        // The bundler dropped it, though its status method still calls it
        // "not_submitted": never included, whatever it is called.
        EXPECT_NE(statusOf(account.get(), first), AA_USEROP_INCLUDED);

        bundleNow();
        const std::string receipt = waitReceipt(account.get(), second);
        ASSERT_TRUE(succeeded(receipt)) << receipt;
        expectOwnEvent(receipt, second, address);
        EXPECT_EQ(statusOf(account.get(), second), AA_USEROP_INCLUDED);
        EXPECT_NE(statusOf(account.get(), first), AA_USEROP_INCLUDED);
        EXPECT_EQ(rpc(held("HELD_RPC_URL"), "eth_getUserOperationReceipt", "[\"0x" + toHex(first, 32) + "\"]"), "null");
        EXPECT_EQ(countPingEvents(address), 1u);
        if (c.sponsored) {
            aa_receipt rc{};
            rc.struct_size = sizeof rc;
            ASSERT_EQ(aa_receipt_read(reinterpret_cast<const std::uint8_t*>(receipt.data()), receipt.size(), &rc), AA_OK);
            EXPECT_EQ(hexAddress(rc.paymaster), lowerCase(env("DEVNET_PAYMASTER")));
            EXPECT_EQ(balanceOf(address), "0x0");
        }
    }
}

}  // namespace
