/*
 * Converts between 20 raw bytes and hex text; fromHex decodes into a stack buffer and passes the
 * result to fromBytes, which copies it out before that buffer goes away.
 */
#include "primitives/address.hpp"

#include <cstring>

#include "utils/arena.hpp"
#include "utils/hex.hpp"

namespace vantor {

Result<Address> Address::fromHex(std::string_view text) noexcept {
    alignas(std::max_align_t) std::uint8_t scratch[1024];
    FixedBuffer fb(scratch, sizeof scratch);
    auto decoded = hex::hexToBytes(fb.allocator(), text);
    if (!decoded) return fail(decoded.error());
    // fromBytes reads 20 bytes without a size check, so any other decoded length has to stop here.
    if (decoded->size() != 20) return fail(Failure::InvalidAddressLength);
    return fromBytes(decoded->data());
}

Address Address::fromBytes(const std::uint8_t in[20]) noexcept {
    Address a;
    std::memcpy(a.bytes.data(), in, 20);
    return a;
}

void Address::writeHex(char out[42]) const noexcept {
    out[0] = '0';
    out[1] = 'x';
    hex::writeDigits(bytes, out + 2);
}

Result<std::string_view> Address::toHex(Allocator a) const noexcept { return hex::bytesToHex(a, bytes); }

}  // namespace vantor
