// Keccak-256 as Ethereum uses it: the original Keccak padding (0x01 ... 0x80),
// not the FIPS 202 SHA3-256 padding. The state lives on the stack; nothing is
// allocated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vantor::crypto {

using Digest = std::array<std::uint8_t, 32>;

class Keccak256 {
public:
    // Bytes per block: the sponge permutes once per full block absorbed.
    static constexpr std::size_t kRate = 136;

    void absorb(const void* data, std::size_t len) noexcept;
    void absorb(std::span<const std::uint8_t> data) noexcept { absorb(data.data(), data.size()); }
    void absorb(std::string_view text) noexcept { absorb(text.data(), text.size()); }
    // Pads, permutes and returns the digest; the object is spent afterwards.
    Digest finish() noexcept;

private:
    std::uint64_t state_[25] = {};
    std::size_t fill_ = 0;  // bytes absorbed into the current block
};

Digest hash(const void* data, std::size_t len) noexcept;
inline Digest hash(std::span<const std::uint8_t> data) noexcept { return hash(data.data(), data.size()); }

// Keccak-f[1600], exposed for tests.
void keccakF1600(std::uint64_t state[25]) noexcept;

}  // namespace vantor::crypto
