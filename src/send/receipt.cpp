#include "send/receipt.hpp"

#include <cerrno>
#include <chrono>
#include <ctime>

#include "json/owned.hpp"
#include "send/endpoint.hpp"
#include "utils/hex.hpp"

namespace vantor::send {

namespace {

// A relative sleep that resumes for the remaining time after a signal.
void sleepMs(std::uint32_t ms) noexcept {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

// The same sleep in slices of at most the cancel poll interval while the
// host has a cancel hook; false when the hook stopped it.
bool sleepUnlessCancelled(std::uint32_t ms, const http::Settings& http) noexcept {
    if (http.cancel == nullptr) {
        sleepMs(ms);
        return true;
    }
    constexpr std::uint32_t kSlice = http::kCancelPollMs;
    for (;;) {
        if (http.cancelled()) return false;
        if (ms == 0) return true;
        const std::uint32_t slice = ms < kSlice ? ms : kSlice;
        sleepMs(slice);
        ms -= slice;
    }
}

}  // namespace

Outcome<std::string_view> waitForReceipt(const aa_account& account, const std::uint8_t hash[32],
                                         std::uint32_t timeoutMs, std::uint32_t pollIntervalMs) noexcept {
    char hash_text[66] = {'0', 'x'};
    hex::writeDigits({hash, 32}, hash_text + 2);

    aa_context& ctx = *account.context;
    const Endpoint endpoint(ctx, ctx.allocator);
    if (const auto* f = endpoint.failure()) {
        return stop(AA_ERR_RECEIPT, *f == EndpointFailure::Build ? "failed to build RPC URL for receipt polling"
                                                                 : "failed to create RPC client for receipt polling");
    }
    json_rpc::Client client = endpoint.client(ctx);
    // The params borrow the hash text, so building them cannot fail.
    json::Value item = json::Value::borrowString({hash_text, sizeof hash_text});
    const json::Value params = json::Value::borrowArray(&item, 1);

    // The wait ends by the clock, a deadline after its start, and also once
    // its sleeps add up to the budget, so instant replies are polled as
    // often as the budget and interval say. A sleep never passes the
    // deadline; a request under way when it passes runs to its own bound.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto timedOut = [timeoutMs] {
        return std::unexpected(
            StepFailure{AA_ERR_RECEIPT_TIMEOUT, "receipt polling timed out after ", std::nullopt, timeoutMs, "ms"});
    };
    std::uint64_t slept = 0;
    for (;;) {
        auto result = client.call("eth_getUserOperationReceipt", params);
        if (result) {
            const json::OwnedValue receipt(client.allocator, *result);
            if (!receipt->isNull()) {
                auto text = json::write(ctx.allocator, receipt.get());
                if (!text) return stop(AA_ERR_JSON_SERIALIZE, "failed to serialize receipt JSON");
                return *text;
            }
        } else if (result.error() != Failure::JsonRpcError) {
            return requestFailed(AA_ERR_RECEIPT, "eth_getUserOperationReceipt failed: ", result.error());
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return timedOut();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        const std::uint32_t nap = left < pollIntervalMs ? static_cast<std::uint32_t>(left) : pollIntervalMs;
        if (!sleepUnlessCancelled(nap, ctx.http)) return std::unexpected(cancelled());
        slept += pollIntervalMs;
        if (slept >= timeoutMs || Clock::now() >= deadline) return timedOut();
    }
}

}  // namespace vantor::send
