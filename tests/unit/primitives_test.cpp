/*
 * Checks the base value code against fixed expectations: hex text to and from bytes, wide
 * integers, addresses and Keccak-256. Refusals are compared by their Failure value, so the reason
 * for a refusal is pinned along with the refusal itself. Text allocated from cHeap() goes back
 * through freeText. The percentage tests at the end read table text with u256() and print sums
 * with hexOf(), so they lean on parseQuantity and u256HexDigits, which have tests of their own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "crypto/keccak.hpp"
#include "primitives/address.hpp"
#include "primitives/uint.hpp"
#include "support/gas_buffer.hpp"
#include "support/handles.hpp"
#include "support/vectors.hpp"
#include "utils/alloc.hpp"
#include "utils/arena.hpp"
#include "utils/hex.hpp"
#include "primitives/quantity.hpp"

using namespace vantor;

namespace {

std::string bytesHex(std::span<const std::uint8_t> b) { return test::toHex(b.data(), b.size()); }

}  // namespace

// An odd digit count is read as if a zero stood in front, so "abc" becomes the bytes 0a bc. A bare
// prefix counts as no digits and succeeds with an empty result.
TEST(Hex, DecodesWithAndWithoutPrefix) {
    struct Case {
        const char* text;
        const char* bytes;  // expected, as lowercase digits
    } cases[] = {
        {"", ""}, {"0x", ""}, {"0X", ""}, {"0x1", "01"}, {"abc", "0abc"}, {"0X0A", "0a"}, {"0xDeadBEEF", "deadbeef"},
        {"0", "00"},  // a single "0" is a digit, not a prefix
    };
    for (const auto& c : cases) {
        Arena arena(cHeap());
        auto r = hex::hexToBytes(arena.allocator(), c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(bytesHex(*r), c.bytes) << c.text;
        if (r->empty()) {
            EXPECT_EQ(r->data(), nullptr) << "an empty result owns nothing";
        }
    }
}

// Only one prefix is taken off and nothing is trimmed: in "0x0x00" the second x is already a bad
// digit, and a leading space or a trailing newline is refused too.
TEST(Hex, RejectsNonHexCharacters) {
    for (const char* text : {"0xg0", " 0x00", "x0", "0x0x00", "-1", "0x 1", "12\n"}) {
        auto r = hex::hexToBytes(cHeap(), text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), Failure::InvalidHexCharacter) << text;
    }
}

TEST(Hex, EncodesLowercaseWithPrefix) {
    const std::uint8_t bytes[] = {0x00, 0x0a, 0xff, 0x10};
    auto r = hex::bytesToHex(cHeap(), bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "0x000aff10");
    cHeap().freeText(*r);
    auto empty = hex::bytesToHex(cHeap(), {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "0x");
    cHeap().freeText(*empty);
}

// Every byte value, at every length up to past two words and every start
// within a word, against digits written one at a time.
TEST(Hex, EncodesEveryByteValueAtEveryLengthAndOffset) {
    std::uint8_t all[256 + 8];
    // Matters only for the eight bytes past index 255, because the next loop overwrites the first
    // 256 with their own index. The tail starts 07, 9e, as 256 * 151 + 7 is 7 modulo 256.
    for (std::size_t i = 0; i < sizeof all; ++i) all[i] = static_cast<std::uint8_t>(i * 151 + 7);
    for (std::size_t i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t start = 0; start < 8; ++start) {
        // Lengths go up by one to 20, past two 8-byte words, then jump by 61 to 81, 142, 203 and
        // 264. Only start 0 reaches 264; the other starts end at 203, as start + 264 would run
        // past the array.
        for (std::size_t len = 0; start + len <= sizeof all; len += (len < 20 ? 1 : 61)) {
            std::string want = "0x";
            for (std::size_t i = start; i < start + len; ++i) {
                want += kDigits[all[i] >> 4];
                want += kDigits[all[i] & 15];
            }
            auto r = hex::bytesToHex(cHeap(), std::span<const std::uint8_t>(all + start, len));
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, want) << "start " << start << ", length " << len;
            cHeap().freeText(*r);
        }
    }
}

TEST(Uint, BigEndianBytesRoundTrip) {
    std::uint8_t be[32];
    // Runs from 0xf1 down to 0xf1 - 217 = 0x18 without wrapping or repeating, so a swapped byte or
    // limb shows up.
    for (int i = 0; i < 32; ++i) be[i] = static_cast<std::uint8_t>(0xf1 - 7 * i);
    const U256 v = U256::fromBigEndian(be);
    // limb[3] is the most significant and holds be[0] to be[7]; limb[0] holds be[24] to be[31].
    EXPECT_EQ(v.limb[3], 0xf1eae3dcd5cec7c0u);
    EXPECT_EQ(v.limb[0], 0x49423b342d261f18u);
    std::uint8_t back[32];
    v.toBigEndian(back);
    EXPECT_EQ(bytesHex(back), bytesHex(be));
    std::uint8_t half[16];
    u128ToBigEndian(v.low128(), half);
    EXPECT_EQ(bytesHex(half), bytesHex(std::span<const std::uint8_t>(be + 16, 16)));
    EXPECT_TRUE(u128FromBigEndian(be + 16) == v.low128());
}

// The limit counts digits after the prefix, not the size of the value: 33 zeros against a limit of
// 32 overflow although they spell 0, while 32 times f fits. No digits at all reads as zero.
TEST(Hex, QuantityRule) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool ok;
        std::uint64_t value;
        Failure failure;
    } cases[] = {
        {"", 32, true, 0, {}},
        {"0x", 32, true, 0, {}},
        {"0X", 32, true, 0, {}},
        {"0xff", 32, true, 255, {}},
        {"FF", 32, true, 255, {}},
        {"0", 32, true, 0, {}},
        {"0x0x1", 32, false, 0, Failure::InvalidCharacter},
        {"-1", 32, false, 0, Failure::InvalidCharacter},
        {" 1", 32, false, 0, Failure::InvalidCharacter},
        {"1.0", 32, false, 0, Failure::InvalidCharacter},
        {"0x" + std::string(32, 'f'), 32, true, 0, {}},
        {"0x0" + std::string(32, '0'), 32, false, 0, Failure::Overflow},
        {"0x" + std::string(64, '1'), 64, true, 0, {}},
        {"0x" + std::string(65, '0'), 64, false, 0, Failure::Overflow},
    };
    for (const auto& c : cases) {
        auto r = parseQuantity(c.text, c.limit);
        ASSERT_EQ(r.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(r.error(), c.failure) << c.text;
        }
    }
    EXPECT_EQ(parseQuantity("0x10", 32)->limb[0], 16u);
    auto full = parseQuantity("0x0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 64);
    ASSERT_TRUE(full);
    std::uint8_t be[32];
    full->toBigEndian(be);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(be[i], i + 1);
}

TEST(Address, FromHexAcceptsAnyCaseAnd39Digits) {
    const std::string lower = "0x" + std::string(40, 'a');
    const std::string upper = "0X" + std::string(40, 'A');
    for (const std::string& t : {lower, upper, std::string(40, 'a')}) {
        auto a = Address::fromHex(t);
        ASSERT_TRUE(a) << t;
        EXPECT_EQ(a->bytes[0], 0xaa);
    }
    // 39 digits get a zero in front, so the first byte is 0x0f and the other nineteen are 0xff.
    auto short39 = Address::fromHex("0x" + std::string(39, 'f'));
    ASSERT_TRUE(short39);
    EXPECT_EQ(short39->bytes[0], 0x0f);
    EXPECT_EQ(short39->bytes[19], 0xff);
}

// Decoding comes before the length check, and that decides the error: 41 digits decode to 21 bytes
// and fail on length, but 2049 digits need 1025 bytes, one more than the scratch holds, and give
// OutOfMemory.
TEST(Address, FromHexFailures) {
    struct Case {
        std::string text;
        Failure failure;
    } cases[] = {
        {"0x" + std::string(41, '1'), Failure::InvalidAddressLength},
        {"0x" + std::string(42, '1'), Failure::InvalidAddressLength},
        {"0x", Failure::InvalidAddressLength},
        {"0x" + std::string(39, '1') + "g", Failure::InvalidHexCharacter},
        {std::string(2048, '1'), Failure::InvalidAddressLength},  // exactly fills the stack scratch
        {std::string(2049, '1'), Failure::OutOfMemory},
        {"0x" + std::string(4000, '1'), Failure::OutOfMemory},
    };
    for (const auto& c : cases) {
        failHeapAllocationsFrom(1);  // proves the heap is never touched
        auto a = Address::fromHex(c.text);
        // Switched off before the assertions, because a failing ASSERT returns from the test and
        // would leave the heap failing for later ones.
        failHeapAllocationsFrom(0);
        ASSERT_FALSE(a) << c.text.size();
        EXPECT_EQ(a.error(), c.failure) << c.text.size();
    }
}

TEST(Address, ToHexIsLowercase) {
    Address a;
    a.bytes.fill(0xAB);
    auto t = a.toHex(cHeap());
    ASSERT_TRUE(t);
    std::string expected = "0x";
    for (int i = 0; i < 20; ++i) expected += "ab";
    EXPECT_EQ(*t, expected);
    cHeap().freeText(*t);
}

// Keccak-256 and the standardised SHA3-256 differ in their padding, so their digests differ even
// for no input. The second value is the SHA3-256 one and must not come out.
TEST(Keccak, EmptyInputIsKeccakNotSha3) {
    EXPECT_EQ(test::toHex(crypto::hash(nullptr, 0)), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    EXPECT_NE(test::toHex(crypto::hash(nullptr, 0)), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
}

TEST(Keccak, MatchesIndependentVectorsOneShotAndIncremental) {
    for (const auto& v : test::vectors("keccak").items()) {
        const auto input = test::fromHex(test::field(v, "input"));
        const std::string expected(test::field(v, "hash").substr(2));
        EXPECT_EQ(test::toHex(crypto::hash(input)), expected) << input.size();
        // The same digest fed in uneven pieces across block boundaries.
        crypto::Keccak256 k;
        std::size_t pos = 0;
        // Pieces of 1, 4, 13, 40 and 121 bytes end at 1, 5, 18, 58 and 179, so the fifth crosses
        // the 136-byte block of Keccak-256. The last piece is cut to what is left, and empty input
        // goes straight to finish().
        for (std::size_t step = 1; pos < input.size(); step = step * 3 + 1) {
            const std::size_t n = std::min(step, input.size() - pos);
            k.absorb(input.data() + pos, n);
            pos += n;
        }
        EXPECT_EQ(test::toHex(k.finish()), expected) << input.size();
    }
}

TEST(Keccak, SelectorsOfTheAbiSignatures) {
    // A selector is the first four bytes of the signature's hash, so the text must be canonical:
    // types only, without spaces or parameter names.
    auto sel = [](std::string_view sig) { return test::toHex(crypto::hash(sig.data(), sig.size()).data(), 4); };
    EXPECT_EQ(sel("initialize(bytes21,address,bytes,bytes,bytes[])"), "3c3b752b");
    EXPECT_EQ(sel("deployWithFactory(address,bytes,bytes32)"), "c5265d5d");
    EXPECT_EQ(sel("execute(bytes32,bytes)"), "e9ae5c53");
    EXPECT_EQ(sel("getNonce(address,uint192)"), "35567e1a");
}

TEST(Uint, HexDigitsWithoutLeadingZeros) {
    char out[64];
    // The returned count bounds the string, as out may still hold digits from an earlier call. 64
    // characters are enough for 256 bits at four bits a digit.
    auto digits = [&](const U256& v) { return std::string(out, u256HexDigits(v, out)); };
    EXPECT_EQ(digits(U256{}), "0");
    EXPECT_EQ(digits(U256::fromU64(255)), "ff");
    EXPECT_EQ(digits(U256::fromU64(256)), "100");
    U256 big;
    // limb[3] starts at bit 192, so its bit 8 is bit 200: a 1 followed by 200 / 4 = 50 zero
    // digits.
    big.limb[3] = 1ull << 8;  // 2^200
    EXPECT_EQ(digits(big), "1" + std::string(50, '0'));
    EXPECT_EQ(test::decimal256("1606938044258990275541962092341162602522202993782792835301376"), big);
}

namespace {

// ASSERT cannot be used in a function that returns a value, so bad table text is recorded as a
// failure and the test goes on with zero.
U256 u256(const std::string& hex) {
    auto v = parseQuantity(hex, 64);
    EXPECT_TRUE(v) << hex;
    return v ? *v : U256{};
}

std::string hexOf(const U256& v) {
    char out[64];
    return "0x" + std::string(out, u256HexDigits(v, out));
}

}  // namespace

// a + floor(a * pct / 100) in both widths, exactly, and false where it would
// wrap.
TEST(Uint, AddPercentInFullWidth) {
    struct Case {
        std::string a;
        std::uint32_t pct;
        std::optional<std::string> sum;  // unset: beyond 256 bits
        bool fits128;                    // for an `a` below 2^128
    };
    const std::string f32(32, 'f'), f64(64, 'f');
    // In the 0x1 row, 4294967295 / 100 is cut to 42949672 = 0x28f5c28, and adding 1 gives
    // 0x28f5c29. At 100 percent the sum doubles: 2^127 - 1 gives 2^128 - 2 and still fits 128
    // bits, while 2^127 gives 2^128 and does not.
    const Case cases[] = {
        {"0x0", UINT32_MAX, "0x0", true},
        {"0x1", UINT32_MAX, "0x28f5c29", true},
        {"0x63", 0, "0x63", true},
        {"0x63", 1, "0x63", true},  // floor(0.99)
        {"0xc7", 1, "0xc8", true},  // floor(1.99)
        {"0x63", 50, "0x94", true},
        {"0x63", 100, "0xc6", true},
        {"0xab54a98ceb1f0ad2", 37, "0xeab91b7bf0323539", true},
        {"0x" + f32, 0, "0x" + f32, true},
        {"0x" + f32, 1, "0x1028f5c28f5c28f5c28f5c28f5c28f5c1", false},
        {"0x7" + std::string(31, 'f'), 100, "0x" + std::string(31, 'f') + "e", true},
        {"0x8" + std::string(31, '0'), 100, "0x1" + std::string(32, '0'), false},
        // Where a / 100 * pct alone reaches the top of the type.
        {"0x4" + std::string(25, '0'), UINT32_MAX, "0xa3d70a7c" + std::string(24, 'c'), true},
        {"0x8" + std::string(25, '0'), UINT32_MAX, "0x147ae14f" + std::string(25, '9'), false},
        {"0x4" + std::string(57, '0'), UINT32_MAX, "0xa3d70a7c" + std::string(56, 'c'), false},
        {"0x8" + std::string(57, '0'), UINT32_MAX, std::nullopt, false},
        // The top of 256 bits.
        {"0x" + f64, 0, "0x" + f64, false},
        {"0x" + f64, 1, std::nullopt, false},
        {"0x7" + std::string(63, 'f'), 100, "0x" + std::string(63, 'f') + "e", false},
        {"0x8" + std::string(63, '0'), 100, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " + " + std::to_string(c.pct) + "%");
        const U256 a = u256(c.a);
        U256 sum;
        ASSERT_EQ(addPercent(a, c.pct, sum), c.sum.has_value());
        if (c.sum) {
            EXPECT_EQ(hexOf(sum), *c.sum);
        }
        // From 2^128 up there is no 128-bit operand to try, so fits128 is not looked at for such
        // rows.
        if (a.limb[2] != 0 || a.limb[3] != 0) continue;
        U128 sum128 = 0;
        ASSERT_EQ(addPercent(a.low128(), c.pct, sum128), c.fits128);
        if (c.fits128) {
            EXPECT_EQ(hexOf(U256::fromU128(sum128)), *c.sum);
        }
    }
}

// Twenty percent rounded down is a / 5 rounded down, so both helpers must agree on the sum and on
// whether it fits. The boundary rows work like 0xd5 = 213 in eight bits: 213 / 5 is 42 and the sum
// 255 just fits, while 214 also adds 42 and reaches 256.
TEST(Uint, AddPercentOf20IsAddOneFifth) {
    struct Case {
        std::string a;
        bool fits128, fits256;  // whether a + a / 5 fits (fits128 for an `a` below 2^128)
    };
    const Case cases[] = {
        {"0x0", true, true},
        {"0x1", true, true},
        {"0x4", true, true},
        {"0x5", true, true},
        {"0x63", true, true},
        {"0xffffffffffffffff", true, true},
        {"0x10000000000000000", true, true},
        {"0xd" + std::string(31, '5'), true, true},  // the largest whose sum fits 128 bits
        {"0xd" + std::string(30, '5') + "6", false, true},
        {"0x" + std::string(32, 'f'), false, true},
        {"0x1" + std::string(50, '0'), false, true},
        {"0xd" + std::string(63, '5'), false, true},  // the largest whose sum fits 256 bits
        {"0xd" + std::string(62, '5') + "6", false, false},
        {"0x" + std::string(64, 'f'), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        const U256 a = u256(c.a);
        U256 fifth, percent;
        EXPECT_EQ(test::addOneFifth(a, fifth), c.fits256);
        EXPECT_EQ(addPercent(a, 20, percent), c.fits256);
        if (c.fits256) {
            EXPECT_EQ(hexOf(percent), hexOf(fifth));
        }
        if (a.limb[2] != 0 || a.limb[3] != 0) continue;
        U128 fifth128 = 0, percent128 = 0;
        EXPECT_EQ(test::addOneFifth(a.low128(), fifth128), c.fits128);
        EXPECT_EQ(addPercent(a.low128(), 20, percent128), c.fits128);
        if (c.fits128) {
            EXPECT_EQ(hexOf(U256::fromU128(percent128)), hexOf(U256::fromU128(fifth128)));
        }
    }
}
