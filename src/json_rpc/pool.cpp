#include "json_rpc/pool.hpp"

#include <curl/curl.h>

namespace vantor::json_rpc {

ConnectionPool::~ConnectionPool() {
    for (std::size_t i = 0; i < count_; ++i) close(idle_[i]);
}

bool ConnectionPool::take(PooledHandles& out) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) return false;
    out = idle_[--count_];
    return true;
}

void ConnectionPool::give(PooledHandles h) noexcept {
    {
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

}  // namespace vantor::json_rpc
