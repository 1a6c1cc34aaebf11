/*
 * Carries one POST through to its final response, following redirects itself with one
 * detail::request per hop. All hops share the start time and the output buffer, which is emptied
 * between them. URLs and other scratch data live in an arena that is freed on return, while the
 * reply's body is taken from the buffer on the caller's allocator.
 */
#include "http/client.hpp"

#include <chrono>
#include <utility>

#include "http/request.hpp"
#include "http/url.hpp"
#include "utils/arena.hpp"
#include "utils/byte_buffer.hpp"

namespace vantor::http {

namespace {

// What is left of the exchange's time limit: 0 for no limit, or Timeout when
// it has passed.
Result<std::uint32_t> remainingMs(const Settings& settings, std::chrono::steady_clock::time_point start) noexcept {
    if (settings.requestTimeoutMs == 0) return 0u;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Exactly at the limit counts as passed, since a remainder of 0 would mean no limit. With a
    // limit of 1000 ms, 400 ms spent leaves 600 and 1000 ms spent is a Timeout.
    if (spent.count() >= settings.requestTimeoutMs) return fail(Failure::Timeout);
    return static_cast<std::uint32_t>(settings.requestTimeoutMs - spent.count());
}

}  // namespace

Result<Reply> exchange(Allocator a, std::string_view url, std::string_view body, Resend resend,
                       const Settings& settings) noexcept {
    const auto start = std::chrono::steady_clock::now();
    if (settings.cancelled()) return fail(Failure::Cancelled);
    Arena arena(a);
    const Allocator scratch = arena.allocator();
    auto parsed = detail::parseUrl(scratch, url);
    if (!parsed) return fail(parsed.error());
    detail::Url current = std::move(*parsed);
    detail::Origin first;
    if (auto st = detail::originOf(current, first); !st) return fail(st.error());

    ByteBuffer out(a);
    const std::string_view* payload = &body;
    for (int followed = 0;; ++followed) {
        auto budget = remainingMs(settings, start);
        if (!budget) return fail(budget.error());
        auto hop = detail::request(scratch, current, payload, resend, out, settings, *budget);
        if (!hop) return fail(hop.error());
        if (!hop->redirect) {
            auto taken = out.take();
            if (!taken) return fail(taken.error());
            return Reply{*taken, hop->status};
        }
        // These two statuses require the same method and body at the new address, so they are
        // refused, not turned into a GET.
        if (hop->status == 307 || hop->status == 308) return fail(Failure::RedirectWouldResendBody);
        // With a limit of 3, the fourth redirect fails, so an exchange makes at most four hops.
        if (followed == kMaxRedirects) return fail(Failure::TooManyHttpRedirects);
        auto next = detail::redirectTarget(scratch, first, current, hop->location);
        if (!next) return fail(next.error());
        if (auto st = detail::checkNoDowngrade(current, *next); !st) return fail(st.error());
        current = std::move(*next);
        // Nothing of a redirect's reply is part of the final one.
        out.clear();
        // 301, 302 and 303 continue as a GET without a body.
        payload = nullptr;
    }
}

}  // namespace vantor::http
