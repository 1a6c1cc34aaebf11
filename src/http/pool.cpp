#include "http/pool.hpp"

#include <curl/curl.h>
#include <poll.h>

namespace vantor::http {

namespace {

// Whether the idle connection on `socket` has neither bytes to read nor its
// end pending. A failed poll counts as not quiet: the entry is replaced.
bool quiet(int socket) noexcept {
    pollfd p{socket, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

}  // namespace

ConnectionPool::~ConnectionPool() {
    for (std::size_t i = 0; i < count_; ++i) close(idle_[i]);
}

bool ConnectionPool::take(PooledHandles& out) noexcept {
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (count_ == 0) return false;
            out = idle_[--count_];
        }
        if (quiet(out.socket)) return true;
        close(out);
    }
}

void ConnectionPool::give(PooledHandles h) noexcept {
    if (h.socket >= 0) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (count_ < kMaxIdle) {
            idle_[count_++] = h;
            return;
        }
    }
    close(h);
}

void ConnectionPool::close(PooledHandles h) noexcept {
    // The easy handle leaves its multi handle before either is cleaned up;
    // the multi handle's cleanup closes the connections it holds.
    if (h.multi != nullptr) curl_multi_cleanup(static_cast<CURLM*>(h.multi));
    if (h.easy != nullptr) curl_easy_cleanup(static_cast<CURL*>(h.easy));
}

}  // namespace vantor::http
