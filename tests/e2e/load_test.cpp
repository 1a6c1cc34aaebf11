// Many threads sending through one context that reuses its connections: every
// operation is accepted, its receipt found, and it executes exactly once.
// The test command runs a small load; scripts/load.sh runs the full one
// (VANTOR_LOAD_OPS, VANTOR_LOAD_THREADS) and reads the figures it writes to
// VANTOR_LOAD_REPORT (see bench/load/README.md). No figure is asserted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/devnet.hpp"
#include "support/handles.hpp"
#include "vantor_aa.h"

using namespace devnet;

namespace {

using Clock = std::chrono::steady_clock;

std::size_t settingOr(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    const unsigned long long v = std::strtoull(text, nullptr, 10);
    return v > 0 ? static_cast<std::size_t>(v) : fallback;
}

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The nearest-rank percentile p (0 < p <= 100) of the values.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// One operation of the load: who sent it, what came back and when.
struct Sample {
    std::size_t account = 0;
    aa_status send_status = AA_OK;
    aa_status receipt_status = AA_OK;
    std::string error;
    std::uint8_t hash[32] = {};
    std::string receipt;
    Clock::time_point start, sent, included;
};

struct Load : Devnet {};

TEST_F(Load, ThreadsSharingOneContextLandEveryOperationExactlyOnce) {
    const std::size_t ops = settingOr("VANTOR_LOAD_OPS", 32);
    const std::size_t threads = settingOr("VANTOR_LOAD_THREADS", 8);
    // The bundler holds one operation per sender and nonce key, and takes at
    // most ten keys of a sender: each thread has a key of its own on one of
    // the accounts, and waits for its operation's receipt before the next.
    const std::size_t account_count = std::max<std::size_t>(4, (threads + 8) / 9);
    const aa_http_options http = test::httpOptions(5000, 30000, true);
    ASSERT_EQ(aa_context_set_http_options(ctx.get(), &http), AA_OK);

    std::vector<test::Signer> signers;
    std::vector<test::Account> accounts;
    std::vector<std::string> addresses;
    for (std::size_t a = 0; a < account_count; ++a) {
        signers.push_back(freshSigner());
        accounts.push_back(test::makeAccount(ctx.get(), signers.back().get(), 1, 0));
        ASSERT_TRUE(accounts.back());
        addresses.push_back(addressOf(accounts.back().get()));
        fund(addresses.back(), "0x3635c9adc5dea00000");  // 1000 ETH
    }
    const std::string from_block = blockNumber();
    const std::vector<std::uint8_t> ping_data = functionSelector("ping()");
    const aa_call ping = callOf(revertingTarget(), ping_data);

    // Deployed first, under key 0: the keyed operations then carry no init code.
    for (std::size_t a = 0; a < account_count; ++a) {
        std::uint8_t hash[32];
        const std::string receipt = sendAndWait(accounts[a].get(), {ping}, hash);
        ASSERT_TRUE(succeeded(receipt)) << receipt;
    }

    std::vector<Sample> samples(ops);
    std::vector<std::thread> workers;
    const Clock::time_point began = Clock::now();
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            aa_send_options options{};
            options.struct_size = sizeof options;
            options.nonce_key[23] = static_cast<std::uint8_t>(1 + t / account_count);
            const aa_account* account = accounts[t % account_count].get();
            for (std::size_t i = t; i < ops; i += threads) {
                Sample& s = samples[i];
                s.account = t % account_count;
                s.start = Clock::now();
                s.send_status = aa_send_userop_with(account, &ping, 1, &options, s.hash);
                s.sent = Clock::now();
                if (s.send_status != AA_OK) {
                    s.error = aa_get_last_error();
                    continue;
                }
                std::uint8_t* json = nullptr;
                std::size_t len = 0;
                s.receipt_status = aa_wait_for_user_operation_receipt(account, s.hash, 60000, 50, &json, &len);
                s.included = Clock::now();
                if (s.receipt_status != AA_OK) {
                    s.error = aa_get_last_error();
                    continue;
                }
                s.receipt.assign(reinterpret_cast<const char*>(json), len);
                aa_free(json);
            }
        });
    }
    for (auto& w : workers) w.join();
    const Clock::time_point ended = Clock::now();

    std::set<std::string> hashes;
    std::vector<std::size_t> per_account(account_count, 1);  // the deployment's ping
    std::vector<double> send_ms, inclusion_ms;
    for (const Sample& s : samples) {
        ASSERT_EQ(s.send_status, AA_OK) << s.error;
        ASSERT_EQ(s.receipt_status, AA_OK) << s.error;
        EXPECT_TRUE(succeeded(s.receipt)) << s.receipt;
        expectOwnEvent(s.receipt, s.hash, addresses[s.account]);
        hashes.insert(toHex(s.hash, 32));
        ++per_account[s.account];
        send_ms.push_back(msBetween(s.start, s.sent));
        inclusion_ms.push_back(msBetween(s.start, s.included));
    }
    EXPECT_EQ(hashes.size(), ops) << "every operation has its own hash";
    for (std::size_t a = 0; a < account_count; ++a)
        EXPECT_EQ(countPings(addresses[a], from_block), per_account[a]) << "pings of " << addresses[a];

    // The fees the service suggests follow the base fee, which these bundles
    // should leave where it was (0 on the devnet).
    const std::string base_fee = memberText(node("eth_getBlockByNumber", "[\"latest\",false]"), {"baseFeePerGas"});
    const double seconds = msBetween(began, ended) / 1000.0;
    char line[640];
    std::snprintf(line, sizeof line,
                  "{\"operations\":%zu,\"threads\":%zu,\"accounts\":%zu,\"seconds\":%.3f,\"operations_per_second\":%.2f,"
                  "\"send_ms\":{\"median\":%.1f,\"p99\":%.1f},\"inclusion_ms\":{\"median\":%.1f,\"p99\":%.1f},"
                  "\"base_fee_after\":\"%s\"}",
                  ops, threads, account_count, seconds, static_cast<double>(ops) / seconds, percentile(send_ms, 50),
                  percentile(send_ms, 99), percentile(inclusion_ms, 50), percentile(inclusion_ms, 99), base_fee.c_str());
    std::printf("load: %s\n", line);
    if (const char* report = std::getenv("VANTOR_LOAD_REPORT"); report != nullptr && *report != '\0') {
        std::ofstream(report) << line << "\n";
    }
}

}  // namespace
