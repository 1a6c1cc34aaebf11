// Idle connections of one context, kept between exchanges of the built-in
// HTTP client. An entry is a libcurl multi handle (which holds the open
// connections) with its easy handle (which holds the TLS sessions); a thread
// takes one for an exchange and gives it back, so one thread's consecutive
// calls reuse one connection and several threads never share an entry at once.
#pragma once

#include <cstddef>
#include <mutex>

namespace vantor::json_rpc {

struct PooledHandles {
    void* multi = nullptr;  // CURLM*
    void* easy = nullptr;   // CURL*
};

class ConnectionPool {
public:
    static constexpr std::size_t kMaxIdle = 8;

    ConnectionPool() noexcept = default;
    ~ConnectionPool();  // closes every idle entry and its connections
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // The most recently given-back entry, or false when none is idle.
    bool take(PooledHandles& out) noexcept;
    // Keeps the entry for the next exchange, or closes it when kMaxIdle are
    // already kept.
    void give(PooledHandles h) noexcept;

    // Closes an entry that is not kept.
    static void close(PooledHandles h) noexcept;

private:
    std::mutex mutex_;
    PooledHandles idle_[kMaxIdle];
    std::size_t count_ = 0;
};

}  // namespace vantor::json_rpc
