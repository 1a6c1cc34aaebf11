/*
 * Looks a host name up with the blocking getaddrinfo call and writes the result as CURLOPT_RESOLVE
 * text. resolveEntries has resolveEntry build one NUL-terminated entry in scratch memory and adds
 * it to the caller's list. For a name with a trailing dot it derives a second entry from the
 * first, without another lookup.
 */
#include "http/resolve.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "utils/byte_buffer.hpp"

namespace vantor::http::detail {

namespace {

// Appends "host:port:addr,addr,..." and a NUL to `entry`.
Status resolveEntry(const char* host, std::string_view port, ByteBuffer& entry) noexcept {
    // Without a fixed socket type and protocol, getaddrinfo may list the same address once for
    // each type it supports.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    AddrInfo found;
    if (int rc = getaddrinfo(host, nullptr, &hints, found.out()); rc != 0) {
        return fail(rc == EAI_MEMORY ? Failure::OutOfMemory : Failure::UnknownHostName);
    }
    entry.append(host);
    entry.push(':');
    entry.append(port);
    // Changes to a comma only after an address has been written, so a skipped one leaves no stray
    // separator: host h, port 443 and addresses a and b give "h:443:a,b".
    char sep = ':';
    bool any = false;
    for (const addrinfo* ai = found.get(); ai != nullptr; ai = ai->ai_next) {
        char text[INET6_ADDRSTRLEN];
        if (ai->ai_family == AF_INET) {
            const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            if (inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text) == nullptr) continue;
            entry.push(sep);
            entry.append(text);
        } else if (ai->ai_family == AF_INET6) {
            const auto* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            // A scoped (link-local) address cannot be written in an entry.
            if (sa->sin6_scope_id != 0) continue;
            if (inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text) == nullptr) continue;
            entry.push(sep);
            // Brackets keep the colons inside an IPv6 address apart from those that separate the
            // entry's fields.
            entry.push('[');
            entry.append(text);
            entry.push(']');
        } else {
            continue;
        }
        sep = ',';
        any = true;
    }
    // A lookup can succeed and still yield only addresses that were skipped above.
    if (!any) return fail(Failure::UnknownHostName);
    // The NUL counts as part of the view, so the copy made for a trailing dot carries it along.
    entry.push('\0');
    if (entry.failed()) return fail(Failure::OutOfMemory);
    return {};
}

}  // namespace

// IPv6 is recognised by its opening bracket alone, so an unbracketed IPv6 address gives false.
// IPv4 must be the full dotted form that inet_pton accepts.
bool isIpLiteral(const char* host) noexcept {
    if (host[0] == '[') return true;
    in_addr v4;
    return inet_pton(AF_INET, host, &v4) == 1;
}

Status resolveEntries(Allocator scratch, const char* host, std::string_view port, HeaderList& entries) noexcept {
    ByteBuffer entry(scratch);
    if (auto st = resolveEntry(host, port, entry); !st) return fail(st.error());
    if (!entries.add(entry.view().data())) return fail(Failure::OutOfMemory);
    // libcurl versions differ in whether a trailing dot stays part of the
    // name they look up; an entry for each form covers both.
    const std::string_view name = host;
    // The size check keeps a lone "." from producing an entry with an empty name.
    if (name.size() > 1 && name.back() == '.') {
        ByteBuffer bare(scratch);
        bare.append(name.substr(0, name.size() - 1));
        bare.append(entry.view().substr(name.size()));
        if (bare.failed() || !entries.add(bare.view().data())) return fail(Failure::OutOfMemory);
    }
    return {};
}

}  // namespace vantor::http::detail
