#include "crypto/keccak.hpp"

#include <bit>

namespace vantor::crypto {

namespace {

constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rotation offsets and lane permutation of the rho and pi steps, in the
// order the combined loop visits the lanes.
constexpr int kRho[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                          27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr int kPi[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                         15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

static_assert(std::endian::native == std::endian::little, "lanes are read little-endian");

}  // namespace

void keccakF1600(std::uint64_t st[25]) noexcept {
    for (int round = 0; round < 24; ++round) {
        std::uint64_t bc[5];
        for (int i = 0; i < 5; ++i) bc[i] = st[i] ^ st[i + 5] ^ st[i + 10] ^ st[i + 15] ^ st[i + 20];
        for (int i = 0; i < 5; ++i) {
            const std::uint64_t t = bc[(i + 4) % 5] ^ std::rotl(bc[(i + 1) % 5], 1);
            for (int j = 0; j < 25; j += 5) st[j + i] ^= t;
        }
        std::uint64_t t = st[1];
        for (int i = 0; i < 24; ++i) {
            const int j = kPi[i];
            const std::uint64_t tmp = st[j];
            st[j] = std::rotl(t, kRho[i]);
            t = tmp;
        }
        for (int j = 0; j < 25; j += 5) {
            for (int i = 0; i < 5; ++i) bc[i] = st[j + i];
            for (int i = 0; i < 5; ++i) st[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
        }
        st[0] ^= kRoundConstants[round];
    }
}

void Keccak256::absorb(const void* data, std::size_t len) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(data);
    auto* bytes = reinterpret_cast<std::uint8_t*>(state_);
    while (len > 0) {
        std::size_t take = kRate - fill_;
        if (take > len) take = len;
        for (std::size_t i = 0; i < take; ++i) bytes[fill_ + i] ^= p[i];
        fill_ += take;
        p += take;
        len -= take;
        if (fill_ == kRate) {
            keccakF1600(state_);
            fill_ = 0;
        }
    }
}

Digest Keccak256::finish() noexcept {
    auto* bytes = reinterpret_cast<std::uint8_t*>(state_);
    bytes[fill_] ^= 0x01;
    bytes[kRate - 1] ^= 0x80;
    keccakF1600(state_);
    Digest out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes[i];
    return out;
}

Digest hash(const void* data, std::size_t len) noexcept {
    Keccak256 k;
    k.absorb(data, len);
    return k.finish();
}

}  // namespace vantor::crypto
