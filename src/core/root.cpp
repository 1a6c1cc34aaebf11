/*
 * Checks that a project id cannot change the path of the hosted URL, then joins base URL, id and
 * decimal chain id into one text.
 */
#include "core/root.hpp"

#include <charconv>

#include "core/deployment.hpp"
#include "utils/byte_buffer.hpp"

namespace vantor::core {

namespace {

bool steersThePath(char c) noexcept {
    // Compared as unsigned, because where char is signed a byte from 0x80 up is negative and would
    // count as a control character.
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || c == '?' || c == '#' || c == '%' || c == ' ' || u < 0x20 || u == 0x7f;
}

}  // namespace

bool isSafeProjectId(std::string_view projectId) noexcept {
    // Dots are allowed within an id, so these two path segments need a test of their own.
    if (projectId == "." || projectId == "..") return false;
    for (char c : projectId) {
        if (steersThePath(c)) return false;
    }
    return true;
}

Result<std::string_view> buildRpcUrl(Allocator a, std::string_view projectId, std::uint64_t chainId) noexcept {
    if (!isSafeProjectId(projectId)) return fail(Failure::InvalidCharacter);
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so to_chars cannot
    // run out of room.
    char digits[20];
    auto r = std::to_chars(digits, digits + sizeof digits, chainId);
    ByteBuffer buf(a);
    buf.append(deployment().hostedBaseUrl);
    buf.append("/api/v3/");
    buf.append(projectId);
    buf.append("/chain/");
    buf.append(digits, static_cast<std::size_t>(r.ptr - digits));
    return buf.take();
}

}  // namespace vantor::core
