// Stands in for the built-in HTTP client and its connection pool in the fuzz
// builds: every target installs a transport callback, so reaching the client
// is a harness bug. It aborts instead of opening a socket.
#include <cstdio>
#include <cstdlib>

#include "http/client.hpp"

namespace vantor::http {

Result<Reply> exchange(Allocator, std::string_view url, std::string_view, Resend, const Settings&) noexcept {
    std::fprintf(stderr, "fuzz: the built-in HTTP client was called (url %.*s); the targets must use a transport\n",
                 static_cast<int>(url.size()), url.data());
    std::abort();
}

// The targets never turn connection reuse on, so no pool holds handles.
ConnectionPool::~ConnectionPool() = default;
bool ConnectionPool::take(PooledHandles&) noexcept { return false; }
void ConnectionPool::give(PooledHandles) noexcept {}
void ConnectionPool::close(PooledHandles) noexcept {}

}  // namespace vantor::http
