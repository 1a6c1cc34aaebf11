// A 20-byte Ethereum address: a plain value with no invalid state.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "utils/alloc.hpp"
#include "utils/failure.hpp"

namespace vantor {

struct Address {
    std::array<std::uint8_t, 20> bytes{};

    // Parses hex text (optional prefix, any case, 39 digits allowed) without
    // touching the heap: the text is decoded in a 1024-byte stack area, so a
    // text worth more than 1024 bytes fails with OutOfMemory.
    [[nodiscard]] static Result<Address> fromHex(std::string_view text) noexcept;
    static Address fromBytes(const std::uint8_t in[20]) noexcept;

    // "0x" and 40 lowercase digits, 42 bytes from `a`.
    [[nodiscard]] Result<std::string_view> toHex(Allocator a) const noexcept;
    // The same 42 characters into a caller's buffer.
    void writeHex(char out[42]) const noexcept;

    friend bool operator==(const Address&, const Address&) = default;
};

}  // namespace vantor
