// Contexts, signers and accounts are only read by operations, so several
// threads may use them at once; each thread keeps its own message.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "c_api/last_error.hpp"
#include "support/handles.hpp"

namespace {

// A stateless transport, safe to call from any thread: it answers by method.
int answerByMethod(void* user_data, const char*, const uint8_t* body, size_t body_len, uint8_t** out, size_t* out_len) {
    // The counter is atomic because several threads run this at the same time; everything else
    // here is local to the call.
    auto* calls = static_cast<std::atomic<int>*>(user_data);
    ++*calls;
    // Built with an explicit length, as the body comes with one and need not end in a null byte.
    const std::string request(reinterpret_cast<const char*>(body), body_len);
    // The names are searched with their JSON quotes, so a method matches only as a whole string
    // and not as part of a longer name.
    auto has = [&](const char* method) { return request.find(method) != std::string::npos; };
    std::string result;
    if (has("\"eth_call\"")) {
        result = R"("0x1")";
    } else if (has("\"vantor_getUserOperationGasPrice\"")) {
        result = R"({"fast":{"maxFeePerGas":"0x10","maxPriorityFeePerGas":"0x1"}})";
    } else if (has("\"eth_estimateUserOperationGas\"")) {
        result = R"({"callGasLimit":"0x10","verificationGasLimit":"0x10","preVerificationGas":"0x10"})";
    } else if (has("\"eth_sendUserOperation\"")) {
        result = "\"0x" + std::string(64, '1') + "\"";
    } else {
        // Other methods also get an answer, but they have been counted already, so an extra
        // request would still upset the total at the end.
        result = R"({"success":true})";
    }
    const std::string reply = R"({"jsonrpc":"2.0","id":1,"result":)" + result + "}";
    *out = static_cast<uint8_t*>(std::malloc(reply.size()));
    // A new malloc block for each call is handed over through the out pointer and not freed here.
    std::memcpy(*out, reply.data(), reply.size());
    *out_len = reply.size();
    return 0;
}

}  // namespace

TEST(Threads, SharedContextSignerAndAccount) {
    // Declared before the context, which keeps its address for the transport, so it is destroyed
    // after it.
    std::atomic<int> transport_calls{0};
    auto ctx = test::makeContext(1, "http://127.0.0.1:1/rpc");
    ASSERT_EQ(aa_context_set_http_transport(ctx.get(), answerByMethod, &transport_calls), AA_OK);
    ASSERT_EQ(aa_context_set_gas_middleware(ctx.get(), aa_gas_vantor), AA_OK);
    const auto key = test::key32(9);
    auto signer = test::makeLocalSigner(key.data());
    auto account = test::makeAccount(ctx.get(), signer.get());
    ASSERT_TRUE(account);

    // The expected results, computed on this thread first.
    aa_call call{};
    aa_userop* raw = nullptr;
    ASSERT_EQ(aa_userop_build(account.get(), &call, 1, &raw), AA_OK);
    test::UserOp reference(raw);
    // Signed before the JSON is taken, since the text includes the signature. It can be compared
    // across threads because signing is deterministic.
    ASSERT_EQ(aa_userop_sign(reference.get(), account.get()), AA_OK);
    std::uint8_t expected_hash[32];
    ASSERT_EQ(aa_userop_hash(reference.get(), account.get(), expected_hash), AA_OK);
    std::uint8_t* json = nullptr;
    std::size_t json_len = 0;
    ASSERT_EQ(aa_userop_to_json(reference.get(), &json, &json_len), AA_OK);
    const std::string expected_json(reinterpret_cast<char*>(json), json_len);
    aa_free(json);
    std::uint8_t expected_sent[32];
    // This send is the 1 in the expected request count below.
    ASSERT_EQ(aa_send_userop(account.get(), &call, 1, expected_sent), AA_OK);

    constexpr int kThreads = 4;
    // Four threads of 25 rounds make 100 sends, and the reference send makes 101. At four requests
    // each, the transport must have been called 404 times.
    constexpr int kRounds = 25;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t. The shared
        // handles and expected values are captured by reference and must live until the join.
        threads.emplace_back([&, t] {
            const std::string own = "thread " + std::to_string(t);
            // Set once, before the rounds. A successful round must leave it, and so must the other
            // threads with their own texts; it is compared after the last round.
            vantor::capi::setLastError({std::string_view(own)});
            for (int round = 0; round < kRounds; ++round) {
                aa_userop* op = nullptr;
                std::uint8_t hash[32], sent[32];
                std::uint8_t* text = nullptr;
                std::size_t len = 0;
                // The chain stops at the first failure. The hash and sent buffers start
                // uninitialized and are read below only when every step has filled them.
                bool ok = aa_userop_build(account.get(), &call, 1, &op) == AA_OK &&
                          aa_userop_sign(op, account.get()) == AA_OK &&
                          aa_userop_hash(op, account.get(), hash) == AA_OK &&
                          aa_userop_to_json(op, &text, &len) == AA_OK &&
                          aa_send_userop(account.get(), &call, 1, sent) == AA_OK;
                ok = ok && std::memcmp(hash, expected_hash, 32) == 0 && std::memcmp(sent, expected_sent, 32) == 0 &&
                     std::string(reinterpret_cast<char*>(text), len) == expected_json;
                aa_free(text);
                // If the build failed, op is still null, which aa_userop_destroy answers with a
                // status. The cleanup can therefore run whatever the outcome.
                aa_userop_destroy(op);
                if (!ok) ++mismatches;
            }
            if (own != aa_get_last_error()) ++mismatches;
        });
    }
    // Joining comes before the totals are read and before the locals the threads refer to go out
    // of scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Four requests per send: nonce, gas price, estimate, submission.
    EXPECT_EQ(transport_calls.load(), 4 * (1 + kThreads * kRounds));
}

namespace {

// Refuses every request with an account's reason of its own: "thread <n>".
int refuseWithCode(void* user_data, const char*, const uint8_t*, size_t, uint8_t** out, size_t* out_len) {
    const int n = *static_cast<const int*>(user_data);
    // Even numbers give AA23 and odd ones AA33. For n = 2 the message is "reason: AA23 reverted
    // thread 2".
    const std::string reply = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32500,"message":"reason: AA)" +
                              std::to_string(n % 2 == 0 ? 23 : 33) + R"( reverted thread )" + std::to_string(n) + R"("}})";
    *out = static_cast<uint8_t*>(std::malloc(reply.size()));
    std::memcpy(*out, reply.data(), reply.size());
    *out_len = reply.size();
    return 0;
}

// Discards log lines, so the 200 refusals of the test below do not fill the output.
void dropLine(void*, const char*) {}

}  // namespace

// Each thread reads the reason of its own last refusal, whatever the others
// were refused with meanwhile.
TEST(Threads, EachThreadReadsItsOwnLastRevert) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The transport keeps the address of this variable, so it is local to the thread and
            // declared before the context that uses it.
            int n = t;
            // Each thread has its own context, signer and account. If one thread saw another's
            // reason, it could only come from the record of the last revert itself.
            auto ctx = test::makeContext(1, "http://127.0.0.1:1/rpc");
            aa_context_set_http_transport(ctx.get(), refuseWithCode, &n);
            aa_context_set_log(ctx.get(), dropLine, nullptr);
            const auto key = test::key32(9);
            auto signer = test::makeLocalSigner(key.data());
            auto account = test::makeAccount(ctx.get(), signer.get());
            // Repeats the choice made in refuseWithCode. Threads 0 and 2 share AA23, so the code
            // alone would not reveal a mix-up between them; the inner message does.
            const std::string code = t % 2 == 0 ? "AA23" : "AA33";
            const std::string inner = "thread " + std::to_string(t);
            const std::uint8_t hash[32] = {};
            for (int round = 0; round < kRounds; ++round) {
                int32_t status = 0;
                aa_revert r{};
                // The size is filled in before the struct is passed, and the struct is cleared for
                // every round so no text from an earlier one can match.
                r.struct_size = sizeof r;
                // The order matters: the status request must be refused before there is a reason
                // to read, and the strings are compared only once the getter has returned 1, as
                // before that they are null.
                const bool ok = aa_get_user_operation_status(account.get(), hash, &status) == AA_ERR_RPC &&
                                aa_get_last_revert(&r) == 1 && code == r.entry_point_code && inner == r.inner_message;
                if (!ok) ++mismatches;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}
