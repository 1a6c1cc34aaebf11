// Keccak-256 against digests computed with ethers' keccak256 (and the
// permutation against the published Keccak-f[1600] test vector): every
// length from 0 to 300 bytes, long inputs fed one-shot and in uneven pieces
// from unaligned addresses. The fixture's random vectors are checked in
// primitives_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keccak.hpp"
#include "support/handles.hpp"

namespace crypto = vantor::crypto;

namespace {

// Byte i of every input below: (131 i + 7) mod 256.
std::vector<std::uint8_t> pattern(std::size_t n, std::size_t offset = 0) {
    std::vector<std::uint8_t> v(offset + n);
    for (std::size_t i = 0; i < n; ++i) v[offset + i] = static_cast<std::uint8_t>(i * 131 + 7);
    return v;
}

std::string hex(const crypto::Digest& d) { return test::toHex(d); }

// Feeds `n` bytes at `p` in pieces of the given sizes, cycling through them.
crypto::Digest streamed(const std::uint8_t* p, std::size_t n, const std::vector<std::size_t>& pieces) {
    crypto::Keccak256 k;
    for (std::size_t pos = 0, i = 0; pos < n; ++i) {
        const std::size_t take = std::min(pieces[i % pieces.size()], n - pos);
        k.absorb(p + pos, take);
        pos += take;
    }
    return k.finish();
}

}  // namespace

TEST(Keccak, KnownTexts) {
    const struct {
        std::string_view text;
        const char* digest;
    } cases[] = {
        {"abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
        {"The quick brown fox jumps over the lazy dog", "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
        {"The quick brown fox jumps over the lazy dog.", "578951e24efd62a3d63a86f7cd19aaa53c898fe287d2552133220370240b572d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(crypto::hash(c.text.data(), c.text.size())), c.digest) << c.text;
        crypto::Keccak256 k;
        k.absorb(c.text);
        EXPECT_EQ(hex(k.finish()), c.digest) << c.text;
    }
}

TEST(Keccak, PermutationOfTheZeroState) {
    std::uint64_t st[25] = {};
    crypto::keccakF1600(st);
    const std::uint64_t expected[25] = {
        0xf1258f7940e1dde7, 0x84d5ccf933c0478a, 0xd598261ea65aa9ee, 0xbd1547306f80494d, 0x8b284e056253d057,
        0xff97a42d7f8e6fd4, 0x90fee5a0a44647c4, 0x8c5bda0cd6192e76, 0xad30a6f71b19059c, 0x30935ab7d08ffc64,
        0xeb5aa93f2317d635, 0xa9a6e6260d712103, 0x81a57c16dbcf555f, 0x43b831cd0347c826, 0x01f22f1a11a5569f,
        0x05e5635a21d9ae61, 0x64befef28cc970f2, 0x613670957bc46611, 0xb87c5a554fd00ecb, 0x8c3ee88a1ccf32c8,
        0x940c7922ae3a2614, 0x1841f924a2c509e4, 0x16f53526e70465c2, 0x75f644e97f30a13b, 0xeaf1ff7b5ceca249,
    };
    for (int i = 0; i < 25; ++i) EXPECT_EQ(st[i], expected[i]) << "lane " << i;
}

// Every length from 0 to 300 (empty, partial lanes, one lane short of the
// 136-byte rate, exactly one and two blocks, one byte into the next): the
// one-shot digest of each, and the same input in pieces of 1, 7 and 9 bytes
// from an odd address. The 301 digests, concatenated, hash to one value
// computed independently; digests by length pin the rate boundaries.
TEST(Keccak, EveryLengthUpTo300) {
    const auto data = pattern(300, 1);
    const std::uint8_t* p = data.data() + 1;
    std::vector<std::uint8_t> all;
    for (std::size_t n = 0; n <= 300; ++n) {
        const crypto::Digest d = crypto::hash(p, n);
        EXPECT_EQ(hex(streamed(p, n, {1, 7, 9})), hex(d)) << n;
        all.insert(all.end(), d.begin(), d.end());
    }
    EXPECT_EQ(hex(crypto::hash(all.data(), all.size())),
              "822f9b0c524741d3353b2c8a904eb32087a0db01c8a72da4309c3d053089eea2");

    const struct {
        std::size_t n;
        const char* digest;
    } boundaries[] = {
        {135, "177d7a0621ad962b4b2566f780a3fd53c60ba8dd5191af15928a21110a58551e"},
        {136, "f32872a69dc02e38925627f91d4148d250a8566a159fecd9a609ef99d32505bc"},
        {137, "ac49349b2ea643629900a9b4dc527f96ab9cca35422e8c669aea1b0f03c1c32e"},
        {271, "3e749bfb4a51d0535b6a4fc5fc336ae147cb4ee7bc29e92a6d43fb126acddc6a"},
        {272, "c53a29a887aabd78c8ad394b796f48cb181a62a94368428e9abf75e0f29e8f48"},
        {273, "a1b126f110aaa4dfd078b0470917607e2c3ab222b9fc9321d3cc06a4bd8a9044"},
    };
    for (const auto& b : boundaries) EXPECT_EQ(hex(crypto::hash(p, b.n)), b.digest) << b.n;
}

// Long inputs: whole blocks absorbed straight from the input, and pieces that
// leave a block partly filled before a run of whole blocks.
TEST(Keccak, LongInputsOneShotAndInPieces) {
    const auto data = pattern(100003, 3);
    const std::uint8_t* p = data.data() + 3;
    const char* expected = "9414f8b8bd5c8d442d38611b5a290822a4c911a4f5e18fb772a8f969fa04238f";
    EXPECT_EQ(hex(crypto::hash(p, 100003)), expected);
    const std::vector<std::vector<std::size_t>> piecings = {
        {1}, {8}, {135}, {136}, {137}, {5, 300}, {4095, 13, 272}, {65536},
    };
    for (const auto& pieces : piecings) EXPECT_EQ(hex(streamed(p, 100003, pieces)), expected) << pieces[0];

    const std::vector<std::uint8_t> million(1000000, 'a');
    EXPECT_EQ(hex(crypto::hash(million.data(), million.size())),
              "fadae6b49f129bbb812be8407b7b2894f34aecf6dbd1f9b0f0c7e9853098fc96");
}
