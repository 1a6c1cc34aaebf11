/*
 * Checks the byte layout of encoded execute calls, single and batched, against outside vectors,
 * computed sizes, pinned keccak digests and absurd lengths. Both forms share a 100-byte front of 4
 * bytes and three words; the word at byte 68 holds the length of the payload, which starts at byte
 * 100 and is padded to a multiple of 32. Calls merely view their data, so the arrays behind them
 * must outlive the encoding.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/tessel.hpp"
#include "crypto/keccak.hpp"
#include "support/handles.hpp"
#include "support/vectors.hpp"
#include "utils/arena.hpp"

using namespace vantor;
using test::fromHex;
using test::toHex;

namespace {

struct OwnedCall {
    core::Call call;
    std::vector<std::uint8_t> data;
};

// Returning moves or elides the vector, which keeps the heap buffer that `call.data` views; a copy
// would still view the old object's buffer.
OwnedCall callOf(const json::Value& v) {
    OwnedCall c;
    c.call.target = *Address::fromHex(test::field(v, "target"));
    c.call.value = test::decimal256(test::field(v, "value"));
    c.data = fromHex(test::field(v, "data"));
    c.call.data = c.data;
    return c;
}

// Takes the last 8 bytes of a 32-byte big-endian word: offset 68 reads bytes 92 to 99. The upper
// 24 bytes are ignored and bounds go unchecked, so `b` must reach `off + 32`.
std::uint64_t wordAt(std::span<const std::uint8_t> b, std::size_t off) {
    std::uint64_t v = 0;
    for (std::size_t i = off + 24; i < off + 32; ++i) v = v << 8 | b[i];
    return v;
}

}  // namespace

TEST(Execute, SingleMatchesIndependentVectors) {
    for (const auto& v : test::vectors("executeSingle").items()) {
        const OwnedCall c = callOf(v);
        Arena arena(cHeap());
        auto out = core::encodeExecute(arena.allocator(), c.call);
        ASSERT_TRUE(out);
        EXPECT_EQ("0x" + toHex(*out), test::field(v, "encoded"));
    }
}

TEST(Execute, BatchMatchesIndependentVectors) {
    for (const auto& v : test::vectors("executeBatch").items()) {
        std::vector<OwnedCall> owned;
        for (const auto& c : v.find("calls")->items()) owned.push_back(callOf(c));
        std::vector<core::Call> calls;
        for (auto& o : owned) {
            // Growth of `owned` may have copied earlier elements and freed the buffers they view,
            // so the views are taken again once its size is final.
            o.call.data = o.data;
            calls.push_back(o.call);
        }
        Arena arena(cHeap());
        auto out = core::encodeExecuteBatch(arena.allocator(), calls);
        ASSERT_TRUE(out);
        EXPECT_EQ("0x" + toHex(*out), test::field(v, "encoded"));
    }
}

TEST(Execute, LengthsAndOffsets) {
    std::vector<std::uint8_t> d33(33, 0x01), d13(13, 0x02), d12(12, 0x03);
    core::Call empty{};
    Arena arena(cHeap());
    const Allocator a = arena.allocator();
    // A single payload is 52 bytes plus the data: 12 data bytes fill 64 exactly, while 13 make 65
    // and cost another word, 196 bytes in all.
    struct Case {
        std::vector<core::Call> calls;
        bool batch;
        std::size_t size;
        std::uint64_t execLen;
        std::vector<std::uint64_t> offsets;
    } cases[] = {
        {{empty}, false, 164, 52, {}},
        {{core::Call{{}, {}, d12}}, false, 164, 64, {}},
        {{core::Call{{}, {}, d13}}, false, 196, 65, {}},
        {{}, true, 164, 64, {}},
        {{empty, empty}, true, 484, 384, {64, 192}},
        {{core::Call{{}, {}, d33}, empty}, true, 100 + 64 + 64 + 192 + 128, 64 + 64 + 192 + 128, {64, 256}},
    };
    for (const auto& c : cases) {
        auto out = c.batch ? core::encodeExecuteBatch(a, c.calls) : core::encodeExecute(a, c.calls[0]);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), c.size);
        EXPECT_EQ(wordAt(*out, 68), c.execLen);
        // Offsets count from the table's own start at byte 164. An empty call takes four words, so
        // after a 64-byte table the second call sits at 64 + 128 = 192.
        for (std::size_t i = 0; i < c.offsets.size(); ++i) EXPECT_EQ(wordAt(*out, 164 + 32 * i), c.offsets[i]);
    }
}

TEST(Execute, WorkedExample) {
    const std::uint8_t data[] = {0xde, 0xad, 0xbe, 0xef};
    core::Call first{};
    first.target.bytes.fill(0x55);
    first.value = U256::fromU64(1);
    first.data = data;
    core::Call second{};
    second.target.bytes.fill(0x66);
    Arena arena(cHeap());
    auto single = core::encodeExecute(arena.allocator(), first);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->size(), 164u);
    EXPECT_EQ(wordAt(*single, 68), 56u);
    EXPECT_EQ(toHex(crypto::hash(*single)), "b931ad7f48c02ffe32bd420eac6d4ac72a77c8978b02f85cdcf4dfcb123af97a");
    const core::Call both[] = {first, second};
    auto batch = core::encodeExecuteBatch(arena.allocator(), both);
    ASSERT_TRUE(batch);
    // The first call's 4 data bytes pad to 32, so the payload is 64 + 64 + 160 + 128 = 416, and
    // the front makes it 516.
    EXPECT_EQ(batch->size(), 516u);
    EXPECT_EQ(wordAt(*batch, 68), 416u);
    EXPECT_EQ(wordAt(*batch, 164), 64u);
    EXPECT_EQ(wordAt(*batch, 196), 224u);
    EXPECT_EQ(toHex(crypto::hash(*batch)), "d5a62e9b9aef71a0d1fea476896cc4fce3042c38c01f25eea22716e9259e1415");
}

TEST(Execute, OverflowingLengthsFailInsteadOfWrapping) {
    // A lying data length must never wrap the size computation into a small
    // buffer: it is refused before anything is read.
    static const std::uint8_t byte = 0;
    core::Call huge{};
    // Adding the 52 fixed bytes to this length would wrap to 11.
    huge.data = std::span<const std::uint8_t>(&byte, SIZE_MAX - 40);
    auto single = core::encodeExecute(cHeap(), huge);
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error(), Failure::OutOfMemory);
    const core::Call calls[] = {huge, huge};
    auto batch = core::encodeExecuteBatch(cHeap(), calls);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error(), Failure::OutOfMemory);
}
