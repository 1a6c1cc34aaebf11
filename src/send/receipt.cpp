#include "send/receipt.hpp"

#include <cerrno>
#include <chrono>
#include <ctime>

#include "core/bundler.hpp"
#include "json/owned.hpp"
#include "send/endpoint.hpp"
#include "send/messages.hpp"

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

constexpr Messages kReceipt{AA_ERR_RECEIPT, "failed to build RPC URL for receipt polling",
                            "failed to create RPC client for receipt polling", "eth_getUserOperationReceipt failed: "};
constexpr const char* kSerializeFailed = "failed to serialize receipt JSON";

std::unexpected<Fault> timedOut(std::uint32_t timeoutMs) noexcept {
    return std::unexpected(
        Fault{AA_ERR_RECEIPT_TIMEOUT, "receipt polling timed out after ", std::nullopt, timeoutMs, "ms"});
}

}  // namespace

Outcome<std::string_view> waitForReceipt(const aa_account& account, const std::uint8_t hash[32],
                                         std::uint32_t timeoutMs, std::uint32_t pollIntervalMs) noexcept {
    aa_context& ctx = *account.context;
    const Endpoint endpoint(ctx, ctx.allocator);
    if (auto f = endpoint.failure()) return failed(kReceipt, *f);
    json_rpc::Client client = endpoint.client(ctx);
    const core::HashParams hashParams(hash);
    const json::Value& params = hashParams.get();

    // The budget is spent by the sleeps and by the time the requests take:
    // a sleep is cut where the budget ends, and a request under way then
    // runs to its own bound. Instant answers spend next to nothing, so they
    // are polled ceil(timeout / interval) times.
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds budget(timeoutMs);
    std::chrono::nanoseconds spent{0};
    for (;;) {
        const Clock::time_point asked = Clock::now();
        auto result = client.call("eth_getUserOperationReceipt", params);
        spent += Clock::now() - asked;
        if (result) {
            const json::OwnedValue receipt(client.allocator, *result);
            if (!receipt->isNull() && !receipt->isObject()) {
                return std::unexpected(
                    Fault{.status = kReceipt.status, .text = kNotAReceipt, .detail = json::describe(receipt.get())});
            }
            if (!receipt->isNull()) {
                auto text = json::write(ctx.allocator, receipt.get());
                if (!text) return stop(AA_ERR_JSON_SERIALIZE, kSerializeFailed);
                return *text;
            }
        } else if (result.error() != Failure::JsonRpcError) {
            return failed(kReceipt, result.error());
        }
        if (spent >= budget) return timedOut(timeoutMs);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(budget - spent);
        const std::uint32_t nap =
            left.count() < pollIntervalMs ? static_cast<std::uint32_t>(left.count()) : pollIntervalMs;
        if (!sleepUnlessCancelled(nap, ctx.http)) return std::unexpected(cancelled());
        spent += std::chrono::milliseconds(nap);
        if (spent >= budget) return timedOut(timeoutMs);
    }
}

}  // namespace vantor::send
