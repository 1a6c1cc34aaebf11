// Idle connections of one context, kept between exchanges of the built-in
// HTTP client. An entry is a libcurl multi handle (which holds at most one
// open connection) with its easy handle (which holds the TLS sessions); a
// thread takes one for an exchange and gives it back, so one thread's
// consecutive calls reuse one connection and several threads never share an
// entry at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vantor::http {

struct PooledHandles {
    void* multi = nullptr;  // CURLM*
    void* easy = nullptr;   // CURL*
    // The socket of the connection the last exchange left open, or -1 when
    // it left none.
    int socket = -1;
};

class ConnectionPool {
public:
    static constexpr std::size_t kMaxIdle = 8;

    ConnectionPool() noexcept = default;
    ~ConnectionPool();  // closes every idle entry and its connections
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // The most recently given-back entry whose connection has nothing to
    // read, or false when none is idle. An idle connection that became
    // readable holds bytes nobody asked for (a late or unsolicited response,
    // a goodbye before a close) or its end: its entry is closed here, so such
    // bytes are never read as the reply to a later request.
    bool take(PooledHandles& out) noexcept;
    // Keeps the entry for the next exchange when it holds an open
    // connection; closes it when it holds none or kMaxIdle are already kept.
    void give(PooledHandles h) noexcept;

    // Ids of JSON-RPC requests over this pool's connections: 1, 2, 3, … for
    // the pool's life, so a reply can never be taken for an earlier one's.
    std::uint64_t nextRequestId() noexcept { return nextId_.fetch_add(1, std::memory_order_relaxed); }

    // Closes an entry that is not kept.
    static void close(PooledHandles h) noexcept;

private:
    std::mutex mutex_;
    PooledHandles idle_[kMaxIdle];
    std::size_t count_ = 0;
    std::atomic<std::uint64_t> nextId_{1};
};

}  // namespace vantor::http
