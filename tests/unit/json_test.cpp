/*
 * Checks the JSON parser, writer, builders and deep copy mostly by turning text into a value and
 * back, then comparing the written text or the name of the failure. Tests that only care about
 * content run on cHeap(); tests about ownership run on a counting allocator and expect it to end
 * with no live blocks. A parsed or built value has to go back to the allocator it came from, so it
 * is put in a scope guard, released by hand, or handed to a builder that takes it over. The
 * out-of-memory tests switch heap faults on right before the operation and off again before they
 * inspect the result, because the checks allocate too.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json/value.hpp"
#include "utils/alloc.hpp"

namespace vantor::json {
namespace {

// Delegates to the C heap, so heap fault injection applies, and checks that
// every block comes back exactly once and with the size it was handed out
// with.
class CheckedHeap {
public:
    // Has to be spelled out, because declaring the deleted copy constructor below suppresses the
    // implicit default constructor.
    CheckedHeap() = default;
    // allocator() hands out the address of this object, so a copy would keep its own table and not
    // know the blocks recorded in the first one.
    CheckedHeap(const CheckedHeap&) = delete;
    CheckedHeap& operator=(const CheckedHeap&) = delete;

    // The returned Allocator carries a bare pointer to this object, so the heap must outlive every
    // builder and value that uses it. The tests declare it before them or outside their block.
    Allocator allocator() noexcept { return Allocator{this, &kVTable}; }
    std::size_t liveBlocks() const { return blocks_.size(); }
    int sizeMismatches() const { return mismatches_; }
    int unknownFrees() const { return unknown_; }

private:
    static CheckedHeap& self(void* ctx) { return *static_cast<CheckedHeap*>(ctx); }

    // A failed allocation is not recorded, so the live count stays right while faults are
    // injected. The function is noexcept, so an exception from growing the map would end the
    // program.
    static void* allocImpl(void* ctx, std::size_t size, std::size_t align) noexcept {
        const Allocator heap = cHeap();
        void* p = heap.vt->alloc(heap.ctx, size, align);
        if (p != nullptr) self(ctx).blocks_[p] = size;
        return p;
    }
    // The old record is dropped before the call and one for the new address is added after it. In
    // the opposite order, a block resized in place, with p equal to ptr, would lose its fresh
    // record and look like an unknown block when freed.
    static void* reallocImpl(void* ctx, void* ptr, std::size_t old_size, std::size_t new_size,
                             std::size_t align) noexcept {
        self(ctx).release(ptr, old_size);
        const Allocator heap = cHeap();
        void* p = heap.vt->realloc(heap.ctx, ptr, old_size, new_size, align);
        if (p == nullptr) {
            // A failed resize leaves the old block allocated, so its record goes back in. Without
            // it, the caller's later free would count as unknown, and a leak of the block would go
            // unnoticed.
            self(ctx).blocks_[ptr] = old_size;
            return nullptr;
        }
        self(ctx).blocks_[p] = new_size;
        return p;
    }
    // The block is forwarded to the C heap even if release() did not recognise it; the bookkeeping
    // only counts and does not block anything.
    static void freeImpl(void* ctx, void* ptr, std::size_t size) noexcept {
        self(ctx).release(ptr, size);
        const Allocator heap = cHeap();
        heap.vt->free(heap.ctx, ptr, size);
    }

    // A second free of the same address finds no entry and counts as unknown. A free with the
    // wrong size counts as a mismatch but still removes the entry, so it does not also appear as a
    // leak. A null pointer gets no special treatment.
    void release(void* ptr, std::size_t size) {
        auto it = blocks_.find(ptr);
        if (it == blocks_.end()) {
            ++unknown_;
            return;
        }
        if (it->second != size) ++mismatches_;
        blocks_.erase(it);
    }

    // One static table serves all instances, so the pointer to it stays valid after a CheckedHeap
    // is gone. The entries are matched by position, and their signatures differ, so a swapped pair
    // would not compile.
    static constexpr Allocator::VTable kVTable{allocImpl, reallocImpl, freeImpl};

    // Address of each live block, mapped to the size its next free or realloc has to state.
    std::unordered_map<void*, std::size_t> blocks_;
    int mismatches_ = 0;
    int unknown_ = 0;
};

// A value and the allocator it was made from, released on scope exit.
class Owned {
public:
    // Takes over the value: it must not also be passed to freeValue or added to a builder, or it
    // would be released twice.
    Owned(Allocator a, Value v) : a_(a), v_(v) {}
    ~Owned() { freeValue(a_, v_); }
    // A copy would run freeValue a second time on the same value.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    const Value& operator*() const { return v_; }
    const Value* operator->() const { return &v_; }

private:
    Allocator a_;
    Value v_;
};

// Strict structural comparison that recurses into containers. Members are compared by position, so
// {"a":1,"b":2} and {"b":2,"a":1} count as different, which is what makes it useful for checking
// that order is kept.
bool sameValue(const Value& x, const Value& y) {
    if (x.kind != y.kind) return false;
    switch (x.kind) {
        case Kind::Null:
            return true;
        case Kind::Bool:
            return x.boolean == y.boolean;
        case Kind::Integer:
            return x.integer == y.integer;
        case Kind::Float:
            // Comparing bits tells -0.0 from 0.0, which == treats as equal, and lets a NaN match
            // itself.
            return std::bit_cast<std::uint64_t>(x.floating) == std::bit_cast<std::uint64_t>(y.floating);
        case Kind::String:
        case Kind::NumberText:
            return x.str() == y.str();
        case Kind::Array:
            // The sizes must agree before the loop, since the index runs over x but is used on y
            // as well.
            if (x.items().size() != y.items().size()) return false;
            for (std::size_t i = 0; i < x.items().size(); ++i) {
                if (!sameValue(x.items()[i], y.items()[i])) return false;
            }
            return true;
        case Kind::Object:
            if (x.members().size() != y.members().size()) return false;
            for (std::size_t i = 0; i < x.members().size(); ++i) {
                if (x.members()[i].key != y.members()[i].key) return false;
                if (!sameValue(x.members()[i].value, y.members()[i].value)) return false;
            }
            return true;
    }
    // Reached only if kind holds no listed enumerator. Leaving out a default case lets the
    // compiler warn when a new kind is not handled above.
    return false;
}

std::string named(Failure f) { return failureName(f); }

// "ok", or the name of the failure, of parsing `text`.
std::string parseOutcome(std::string_view text) {
    auto r = parse(cHeap(), text);
    if (!r) return named(r.error());
    freeValue(cHeap(), *r);
    return "ok";
}

// The written text, or the name of the failure.
std::string writeText(const Value& v) {
    auto text = write(cHeap(), v);
    if (!text) return named(text.error());
    // The view points into a buffer obtained from cHeap(), which freeText gives back on the next
    // line, so the characters are copied out first.
    std::string out(*text);
    cHeap().freeText(*text);
    return out;
}

// A depth of 2 gives [[]]: the innermost array is empty and counts as a level of its own.
std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Exercises every kind, escapes, numbers beyond 64 bits and double range,
// empty containers, repeated keys in different objects, and an object large
// enough for the sorted duplicate check.
constexpr std::string_view kRichDocument =
    R"({"id":7,"jsonrpc":"2.0","result":{"ops":[{"sender":"0xabc","nonce":18446744073709551616,)"
    R"("gas":-12,"fee":1.25e-3,"huge":1e400,"sig":"a\"b\\c\n\u00e9\ud83d\ude00"},{"sender":"",)"
    R"("nonce":0,"gas":null,"fee":true,"huge":false,"sig":[]}],"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,)"
    R"("k6":6,"k7":7,"k8":8,"k9":9,"empty":{}}})";
// What the writer makes of it.
constexpr std::string_view kRichDocumentCompact =
    R"({"id":7,"jsonrpc":"2.0","result":{"ops":[{"sender":"0xabc","nonce":18446744073709551616,)"
    R"("gas":-12,"fee":0.00125,"huge":1e400,"sig":"a\"b\\c\n)"
    "\xc3\xa9\xf0\x9f\x98\x80"
    R"("},{"sender":"","nonce":0,"gas":null,"fee":true,"huge":false,"sig":[]}],"k1":1,"k2":2,)"
    R"("k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"empty":{}}})";

// ---------------------------------------------------------------------------
// Reading

TEST(JsonParse, ScalarsAndNumbers) {
    // The value is 10 to the power 399, far beyond both 64 bits and the range of a double, so the
    // digits can only survive as text.
    const std::string four_hundred_digits = "1" + std::string(399, '0');
    // A row fills just the field its kind is compared by; the others keep their defaults. For Bool
    // the expected value sits in integer as 1 or 0.
    struct Case {
        std::string text;
        Kind kind;
        std::int64_t integer = 0;
        double floating = 0;
        std::string str = {};
    };
    // The kind follows from spelling and range. 9223372036854775807 is the largest 64-bit integer;
    // one more no longer fits and is kept as NumberText with its digits unchanged. A fraction or
    // exponent gives Float even for a whole value such as 1.0, unless it overflows like 1e400,
    // which stays text. -0 is an Integer and loses its sign.
    const Case cases[] = {
        {"null", Kind::Null},
        {"true", Kind::Bool, 1},
        {"false", Kind::Bool, 0},
        {"0", Kind::Integer, 0},
        {"-0", Kind::Integer, 0},
        {"-1", Kind::Integer, -1},
        {"9223372036854775807", Kind::Integer, std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", Kind::Integer, std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", Kind::NumberText, 0, 0, "9223372036854775808"},
        {"-9223372036854775809", Kind::NumberText, 0, 0, "-9223372036854775809"},
        {"18446744073709551616", Kind::NumberText, 0, 0, "18446744073709551616"},
        {four_hundred_digits, Kind::NumberText, 0, 0, four_hundred_digits},
        {"1.5", Kind::Float, 0, 1.5},
        {"-0.5e2", Kind::Float, 0, -50.0},
        {"1E3", Kind::Float, 0, 1000.0},
        {"2e+2", Kind::Float, 0, 200.0},
        {"1.0", Kind::Float, 0, 1.0},
        {"1e400", Kind::NumberText, 0, 0, "1e400"},
        {"-1.5E+400", Kind::NumberText, 0, 0, "-1.5E+400"},
        {"\"\"", Kind::String, 0, 0, ""},
        {"\"plain\"", Kind::String, 0, 0, "plain"},
    };
    for (const Case& c : cases) {
        // Cut to 40 characters so that the 400-digit number does not flood the failure output.
        SCOPED_TRACE(c.text.substr(0, 40));
        auto r = parse(cHeap(), c.text);
        ASSERT_TRUE(r.has_value()) << named(r.error());
        Owned v(cHeap(), *r);
        // This has to stop the test on a mismatch, because the switch reads the field that belongs
        // to the expected kind.
        ASSERT_EQ(v->kind, c.kind);
        switch (c.kind) {
            case Kind::Bool:
                EXPECT_EQ(v->boolean, c.integer != 0);
                break;
            case Kind::Integer:
                EXPECT_EQ(v->integer, c.integer);
                break;
            case Kind::Float:
                // Exact comparison is fine here, as the expected values are all exactly
                // representable in binary.
                EXPECT_EQ(v->floating, c.floating);
                break;
            case Kind::String:
            case Kind::NumberText:
                EXPECT_EQ(v->str(), c.str);
                break;
            default:
                break;
        }
    }
}

TEST(JsonParse, StringEscapesAreDecoded) {
    struct Case {
        std::string_view text;
        std::string_view decoded;
    };
    const Case cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},
        {R"("a\u0000b")", std::string_view("a\0b", 3)},
        {"\"raw \xc3\xa9 \xf0\x9f\x98\x80\"", "raw \xc3\xa9 \xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse(cHeap(), c.text);
        ASSERT_TRUE(r.has_value()) << named(r.error());
        Owned v(cHeap(), *r);
        EXPECT_EQ(v->str(), c.decoded);
    }
    // Keys go through the same decoding.
    auto r = parse(cHeap(), R"({"\u00e9\n":1})");
    ASSERT_TRUE(r.has_value());
    Owned v(cHeap(), *r);
    ASSERT_EQ(v->members().size(), 1u);
    EXPECT_EQ(v->members()[0].key, "\xc3\xa9\n");
}

TEST(JsonParse, RejectsMalformedText) {
    // The text is a std::string so that rows can contain NUL bytes, which are given with an
    // explicit length.
    struct Case {
        std::string text;
        Failure failure;
    };
    const Case cases[] = {
        // nothing there
        {"", Failure::UnexpectedEndOfInput},
        {" \t\r\n", Failure::UnexpectedEndOfInput},
        // more than one value
        {"{} x", Failure::TrailingCharacters},
        {"1 2", Failure::TrailingCharacters},
        {"[]]", Failure::TrailingCharacters},
        {"\"a\"\"b\"", Failure::TrailingCharacters},
        {"nullx", Failure::TrailingCharacters},
        {"{}\f", Failure::TrailingCharacters},  // only space, tab, CR and LF are white space
        // a NUL byte anywhere, even after a complete value
        {std::string("{}\0junk", 7), Failure::UnexpectedToken},
        {std::string("\"a\0b\"", 5), Failure::UnexpectedToken},
        {std::string("\0", 1), Failure::UnexpectedToken},
        // syntax
        {"[1,]", Failure::UnexpectedToken},
        {"{\"a\":1,}", Failure::UnexpectedToken},
        {"{\"a\" 1}", Failure::UnexpectedToken},
        {"{a:1}", Failure::UnexpectedToken},
        {"[1 2]", Failure::UnexpectedToken},
        {"{1:2}", Failure::UnexpectedToken},
        {"trux", Failure::UnexpectedToken},
        {"'a'", Failure::UnexpectedToken},
        {"/*c*/1", Failure::UnexpectedToken},
        {"+1", Failure::UnexpectedToken},
        {".5", Failure::UnexpectedToken},
        {"NaN", Failure::UnexpectedToken},
        {"\v1", Failure::UnexpectedToken},
        {"\xef\xbb\xbf{}", Failure::UnexpectedToken},
        // numbers
        {"01", Failure::InvalidNumber},
        {"[-01]", Failure::InvalidNumber},
        {"[1.]", Failure::InvalidNumber},
        {"1.e5", Failure::InvalidNumber},
        {"1e5.5", Failure::InvalidNumber},
        {"[1e+]", Failure::InvalidNumber},
        {"[-]", Failure::InvalidNumber},
        {"1-2", Failure::InvalidNumber},
        {"-Infinity", Failure::InvalidNumber},
        {"{\"a\":1ee5}", Failure::InvalidNumber},
        // strings
        {"\"a\x01\"", Failure::InvalidString},
        {"\"\t\"", Failure::InvalidString},
        {"{\"\n\":1}", Failure::InvalidString},
        // escapes
        {R"("\x")", Failure::InvalidEscape},
        {R"("\'")", Failure::InvalidEscape},
        {R"("\U0041")", Failure::InvalidEscape},
        {R"("\u12G4")", Failure::InvalidEscape},
        {R"("\ud800")", Failure::InvalidEscape},
        {R"("\ud800\u0041")", Failure::InvalidEscape},
        {R"("\ud800\ud800")", Failure::InvalidEscape},
        {R"("\udc00")", Failure::InvalidEscape},
        {R"(["ok","a\uDFFFb"])", Failure::InvalidEscape},
        {R"({"\udc00":1})", Failure::InvalidEscape},
        // UTF-8
        {"\"\xff\"", Failure::InvalidUtf8},
        {"\"\xc3\x28\"", Failure::InvalidUtf8},
        {"\"\xc0\xaf\"", Failure::InvalidUtf8},          // overlong
        {"\"\xed\xa0\x80\"", Failure::InvalidUtf8},      // encoded surrogate
        {"\"\xf4\x90\x80\x80\"", Failure::InvalidUtf8},  // beyond U+10FFFF
        {"\"\x80\"", Failure::InvalidUtf8},              // stray continuation byte
        {"\"\xf0", Failure::InvalidUtf8},                // lead byte as the last byte
        {"{\"\xe9\":1}", Failure::InvalidUtf8},
        // a key repeated within one object
        {R"({"a":1,"a":2})", Failure::DuplicateField},
        {R"({"a":{},"b":0,"a":[]})", Failure::DuplicateField},
        {R"([{"x":{"k":1,"k":1}}])", Failure::DuplicateField},
        {R"({"a":1,"\u0061":2})", Failure::DuplicateField},
        {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"a":0})", Failure::DuplicateField},
        {R"({"j":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"a":10,"c":0,"k":11})",
         Failure::DuplicateField},
    };
    for (const Case& c : cases) {
        // PrintToString shows control characters and NUL bytes as escapes, so the failing row can
        // be recognised in the output.
        EXPECT_EQ(parseOutcome(c.text), named(c.failure)) << testing::PrintToString(c.text);
    }
}

// Only the members of one object are compared with each other: siblings in an array and objects
// nested under an equal key must both pass.
TEST(JsonParse, SameKeyInDifferentObjectsIsAllowed) {
    EXPECT_EQ(parseOutcome(R"([{"a":1},{"a":2}])"), "ok");
    EXPECT_EQ(parseOutcome(R"({"a":{"a":{"a":null}}})"), "ok");
}

TEST(JsonParse, EveryTruncationNeedsMoreInput) {
    constexpr std::string_view doc =
        R"({"a":[1,-2.5e3,"x\n\u00e9\ud83d\ude00"],"b":{"c":null,"d":true,"e":false},"f":"","g":18446744073709551616})";
    ASSERT_EQ(parseOutcome(doc), "ok");
    for (std::size_t len = 0; len < doc.size(); ++len) {
        const std::string_view prefix = doc.substr(0, len);
        EXPECT_EQ(parseOutcome(prefix), named(Failure::UnexpectedEndOfInput)) << prefix;
    }
}

TEST(JsonParse, NestingIsLimited) {
    // Exactly kMaxDepth levels must be accepted by the reader and also written back, so both sides
    // agree on the limit.
    const std::string deepest = nestedArrays(kMaxDepth);
    auto r = parse(cHeap(), deepest);
    ASSERT_TRUE(r.has_value()) << named(r.error());
    Owned v(cHeap(), *r);
    EXPECT_EQ(writeText(*v), deepest);

    std::string objects;
    // The <= makes kMaxDepth + 1 objects, one level over the limit; the closing braces below match
    // that count.
    for (std::size_t i = 0; i <= kMaxDepth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(kMaxDepth + 1, '}');
    std::string endless_objects;
    // These are not closed at all. The expected failure is still NestingTooDeep, so the limit has
    // to take effect on the way down, before the end of the text is noticed.
    for (int i = 0; i < 100000; ++i) endless_objects += "{\"a\":";
    const std::string too_deep[] = {
        nestedArrays(kMaxDepth + 1),
        objects,
        std::string(100000, '['),
        endless_objects,
    };
    for (const std::string& text : too_deep) {
        EXPECT_EQ(parseOutcome(text), named(Failure::NestingTooDeep)) << text.substr(0, 20);
    }
}

TEST(JsonParse, LargeObjectsKeepOrderAndRejectDuplicates) {
    constexpr int kKeys = 100000;
    std::string text = "{";
    // Keys run downwards from k99999 to k0, so a table left in sorted order would have k0 in front
    // and fail the order checks. Each key's number is also its value, which lets the lookup below
    // verify that it found the right member.
    for (int i = kKeys - 1; i >= 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Turns the comma after the last member into the closing brace. It is turned back into a comma
    // further down so that one more member can be appended.
    text.back() = '}';
    {
        auto r = parse(cHeap(), text);
        ASSERT_TRUE(r.has_value()) << named(r.error());
        Owned v(cHeap(), *r);
        ASSERT_EQ(v->members().size(), static_cast<std::size_t>(kKeys));
        EXPECT_EQ(v->members().front().key, "k99999");
        EXPECT_EQ(v->members().back().key, "k0");
        const Value* mid = v->find("k4242");
        ASSERT_NE(mid, nullptr);
        EXPECT_EQ(mid->integer, 4242);
    }
    // The first key again, at the far end.
    text.back() = ',';
    text += "\"k99999\":0}";
    // The equal keys are 100000 positions apart. Comparing every pair would take about five
    // billion steps at this size, so a quadratic duplicate check would show up as a very slow
    // test.
    EXPECT_EQ(parseOutcome(text), named(Failure::DuplicateField));
}

// ---------------------------------------------------------------------------
// Writing

TEST(JsonRoundTrip, CompactTextIsReproduced) {
    // These are already in the writer's own form, so the output must match byte for byte. This
    // covers member order, with z ahead of a, and numbers kept as text, which have to come back as
    // spelled.
    const std::string_view texts[] = {
        R"({"z":1,"a":[true,false,null],"m":{"y":"x","b":-2}})",
        "[]",
        "{}",
        R"([[],{},[{}],""])",
        R"({"":""})",
        R"([{"a":1},{"a":{"a":2}}])",
        R"("a\"b\\c")",
        "18446744073709551616",
        "-18446744073709551616",
        "1e400",
        "-9223372036854775808",
        "1.5",
        "-0.25",
        "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f/\"",
        kRichDocumentCompact,
    };
    for (std::string_view text : texts) {
        SCOPED_TRACE(text);
        auto r = parse(cHeap(), text);
        ASSERT_TRUE(r.has_value()) << named(r.error());
        Owned v(cHeap(), *r);
        EXPECT_EQ(writeText(*v), text);
    }
}

// Plain runs of a string are scanned a block at a time, an ASCII text is not
// checked byte by byte as UTF-8, and numbers are found by skipping strings
// from quote to quote: escapes, backslash runs and refused bytes read alike
// at every offset, in ASCII texts and in texts with a multi-byte character.
TEST(JsonParse, StringsReadAlikeAtEveryOffset) {
    // The same text is built once as pure ASCII and once with a two-byte character, to go through
    // both ways of checking UTF-8.
    for (const std::string tail : {"", "\xc3\xa9"}) {
        // 40 consecutive offsets place the interesting bytes at each position of a block, for
        // blocks of up to 40 bytes.
        for (std::size_t at = 0; at < 40; ++at) {
            const std::string pad(at, '7');  // digits, which the masking must leave alone in a string
            SCOPED_TRACE(testing::Message() << "offset " << at << (tail.empty() ? ", ASCII" : ", UTF-8"));
            // With one digit of padding and no tail this is ["7\"\\",-12,"7\\","\"7",7]. A quote
            // after a single backslash belongs to the string, while one after a pair of
            // backslashes closes it, so looking at just the previous byte would end strings in the
            // wrong place and misread the numbers between them.
            const std::string text =
                "[\"" + pad + "\\\"\\\\" + tail + "\",-12,\"" + pad + "\\\\\",\"\\\"" + pad + "\",7]";
            auto r = parse(cHeap(), text);
            ASSERT_TRUE(r.has_value()) << named(r.error());
            Owned v(cHeap(), *r);
            EXPECT_EQ(writeText(*v), text);
            EXPECT_EQ(parseOutcome("[\"" + pad + "\x01" + tail + "\"]"), named(Failure::InvalidString));
            EXPECT_EQ(parseOutcome("[\"" + pad + "\\udc00" + tail + "\"]"), named(Failure::InvalidEscape));
            // The only quote after the padding is escaped, so the string stays open, swallows the
            // bracket and runs into the end of the text.
            EXPECT_EQ(parseOutcome("[\"" + pad + "\\\"" + tail + "]"), named(Failure::UnexpectedEndOfInput));
        }
    }
}

TEST(JsonRoundTrip, OtherSpellingsComeBackCompact) {
    struct Case {
        std::string_view text;
        std::string_view compact;
    };
    const Case cases[] = {
        {" \t\r\n{ \"a\" : [ 1 , 2 ] ,\n\"b\":{ } }\r\n", R"({"a":[1,2],"b":{}})"},
        {"-0", "0"},
        {"1E3", "1000.0"},
        {"2.50", "2.5"},
        {R"("\u00e9\/\u001f")", "\"\xc3\xa9/\\u001F\""},
        {kRichDocument, kRichDocumentCompact},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse(cHeap(), c.text);
        ASSERT_TRUE(r.has_value()) << named(r.error());
        Owned v(cHeap(), *r);
        EXPECT_EQ(writeText(*v), c.compact);
    }
}

TEST(JsonRoundTrip, FloatsComeBackBitForBit) {
    // Includes negative zero, the smallest subnormal (5e-324), the smallest normal and the largest
    // finite double, where a writer with too few digits or a reader that rounds wrongly would
    // change bits.
    const double values[] = {0.1,    -0.0,  1.0,
                             1e300,  -1e-300, 5e-324,
                             2.2250738585072014e-308, 1.7976931348623157e308, 123456789.125,
                             1e21,   3.0e-5};
    for (double d : values) {
        const std::string text = writeText(Value::fromFloat(d));
        SCOPED_TRACE(text);
        auto r = parse(cHeap(), text);
        ASSERT_TRUE(r.has_value()) << named(r.error());
        // The kind is compared too: if 1.0 were written as 1, it would come back as an Integer and
        // fail here.
        EXPECT_TRUE(sameValue(*r, Value::fromFloat(d)));
        freeValue(cHeap(), *r);
    }
}

TEST(JsonWrite, StringsAreEscaped) {
    struct Case {
        std::string_view raw;
        std::string_view json;
    };
    // Only quotes, backslashes and control characters below 0x20 need escaping; 0x7f, the slash
    // and multi-byte characters pass through as they are.
    const Case cases[] = {
        {"\x01", R"("\u0001")"},
        {"\x1f", R"("\u001F")"},
        {std::string_view("a\0b", 3), R"("a\u0000b")"},
        {"\n\t\r\b\f", R"("\n\t\r\b\f")"},
        {"\"\\", R"("\"\\")"},
        {"/\x7f", "\"/\x7f\""},
        {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // The value merely refers to the characters of c.raw, so there is nothing to release,
        // unlike the parsed value below.
        EXPECT_EQ(writeText(Value::borrowString(c.raw)), c.json);
        auto back = parse(cHeap(), c.json);
        ASSERT_TRUE(back.has_value()) << named(back.error());
        EXPECT_EQ(back->str(), c.raw);
        freeValue(cHeap(), *back);
    }
    // Keys are escaped the same way.
    ObjectBuilder b(cHeap());
    ASSERT_TRUE(b.add("\n\x02", Value::null()));
    Owned obj(cHeap(), b.finish());
    EXPECT_EQ(writeText(*obj), R"({"\n\u0002":null})");
}

TEST(JsonWrite, RejectsValuesThatAreNotJson) {
    // JSON has no spelling for infinities or NaN. Borrowed number text is taken without a check
    // and refused only when written; let through, 1,2 inside an array would silently become two
    // elements.
    const Value bad[] = {
        Value::fromFloat(std::numeric_limits<double>::infinity()),
        Value::fromFloat(-std::numeric_limits<double>::infinity()),
        Value::fromFloat(std::numeric_limits<double>::quiet_NaN()),
        Value::borrowNumberText(""),
        Value::borrowNumberText("12a"),
        Value::borrowNumberText("0x10"),
        Value::borrowNumberText("1,2"),
        Value::borrowNumberText("-"),
    };
    for (const Value& v : bad) EXPECT_EQ(writeText(v), named(Failure::InvalidValue));

    // Deep inside a container too.
    ArrayBuilder list(cHeap());
    ASSERT_TRUE(list.push(Value::fromInt(1)));
    // The builder accepts the NaN. The error surfaces in write(), after the array has been opened
    // and its first element passed.
    ASSERT_TRUE(list.push(Value::fromFloat(std::numeric_limits<double>::quiet_NaN())));
    Owned v(cHeap(), list.finish());
    EXPECT_EQ(writeText(*v), named(Failure::InvalidValue));
}

TEST(JsonWrite, NestingBeyondWhatTheReaderTakesIsRejected) {
    auto deepest = parse(cHeap(), nestedArrays(kMaxDepth));
    ASSERT_TRUE(deepest.has_value());
    ArrayBuilder outer(cHeap());
    // The builder takes over the parsed value, so it is not freed separately. The extra array
    // brings the depth to kMaxDepth + 1, which the reader would refuse, so the writer must not
    // produce it.
    ASSERT_TRUE(outer.push(*deepest));
    Owned v(cHeap(), outer.finish());
    EXPECT_EQ(writeText(*v), named(Failure::InvalidValue));
}

// ---------------------------------------------------------------------------
// Builders and copies

TEST(JsonBuild, BuildersKeepOrderAndHandOverExactTables) {
    // Declared outside the inner block so that its counters are read after the builders and the
    // finished value have been destroyed.
    CheckedHeap heap;
    {
        ObjectBuilder obj(heap.allocator());
        ASSERT_TRUE(obj.add("zeta", Value::fromInt(-3)));
        ASSERT_TRUE(obj.addString("alpha", "x\"y"));
        ASSERT_TRUE(obj.add("mid", Value::fromBool(true)));
        ArrayBuilder list(heap.allocator());
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(list.push(Value::fromInt(i)));
        ASSERT_TRUE(list.pushString(""));
        ASSERT_TRUE(obj.add("list", list.finish()));
        // A builder that received no element still has to yield a valid empty array.
        ASSERT_TRUE(obj.add("none", ArrayBuilder(heap.allocator()).finish()));
        Owned v(heap.allocator(), obj.finish());
        EXPECT_EQ(writeText(*v), R"({"zeta":-3,"alpha":"x\"y","mid":true,"list":[0,1,2,3,4,""],"none":[]})");
        ASSERT_NE(v->find("mid"), nullptr);
        EXPECT_TRUE(v->find("mid")->boolean);
        EXPECT_EQ(v->find("Mid"), nullptr);
        // Looking up a key in an array gives null; the name is not taken as an index.
        EXPECT_EQ(v->find("list")->find("0"), nullptr);
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.sizeMismatches(), 0);
    // The builders' destructors run after finish() has handed their contents over, so a zero here
    // shows that they did not release the same blocks again.
    EXPECT_EQ(heap.unknownFrees(), 0);
}

TEST(JsonBuild, UnfinishedBuildersReleaseWhatWasAdded) {
    CheckedHeap heap;
    {
        ObjectBuilder obj(heap.allocator());
        ASSERT_TRUE(obj.addString("a", "some text"));
        auto inner = parse(heap.allocator(), R"({"x":[1,"two",{"three":3}]})");
        ASSERT_TRUE(inner.has_value());
        // The parsed value comes from the same heap as the builder because the builder now owns it
        // and has to release it, along with its nested object, when it is destroyed unfinished.
        ASSERT_TRUE(obj.add("b", *inner));
        ArrayBuilder list(heap.allocator());
        ASSERT_TRUE(list.pushString("dropped"));
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.sizeMismatches(), 0);
}

TEST(JsonBuild, DeepCopyOwnsEverything) {
    auto doc = parse(cHeap(), kRichDocument);
    ASSERT_TRUE(doc.has_value());
    std::string borrowed = "borrowed text";
    std::string digits = "123456789012345678901234567890";
    // The first entry owns its memory, while the other two only point into the strings above. All
    // three copies must end up independent of their source.
    const Value parts[] = {*doc, Value::borrowString(borrowed), Value::borrowNumberText(digits)};

    CheckedHeap heap;
    std::string expected[3];
    Value copies[3];
    for (int i = 0; i < 3; ++i) {
        // The expected text is taken now, because the sources are freed or overwritten before the
        // copies are checked.
        expected[i] = writeText(parts[i]);
        auto copy = deepCopy(heap.allocator(), parts[i]);
        ASSERT_TRUE(copy.has_value());
        copies[i] = *copy;
    }
    // Nothing of the copies may point into the originals.
    freeValue(cHeap(), *doc);
    // Overwriting at the same length means a copy that still referred to these strings would be
    // written out as # or 0 characters and differ from the expected text.
    borrowed.assign(borrowed.size(), '#');
    digits.assign(digits.size(), '0');
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(writeText(copies[i]), expected[i]);
        freeValue(heap.allocator(), copies[i]);
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.sizeMismatches(), 0);
}

TEST(JsonBuild, EmptyStringsOwnNothing) {
    CheckedHeap heap;
    auto s = makeString(heap.allocator(), "");
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->isString());
    EXPECT_EQ(s->str(), "");
    EXPECT_EQ(heap.liveBlocks(), 0u);
    // Must not pass the allocator a pointer it did not hand out; CheckedHeap would count that as
    // an unknown free.
    freeValue(heap.allocator(), *s);
    EXPECT_EQ(heap.unknownFrees(), 0);
}

// ---------------------------------------------------------------------------
// Running out of memory

// Runs `op` with the k-th heap allocation and all later ones failing, for
// k = 1, 2, ... until it succeeds. Each failure must be OutOfMemory with
// nothing left allocated; the success must give what `check` expects and
// release cleanly through `release`.
template <class Op, class Check, class Release>
void sweepOutOfMemory(Op op, Check check, Release release) {
    for (std::uint64_t k = 1;; ++k) {
        // Ends the otherwise unbounded loop if the operation keeps failing for some other reason.
        ASSERT_LT(k, 100000u) << "never succeeded";
        CheckedHeap heap;
        failHeapAllocationsFrom(k);
        auto r = op(heap.allocator());
        // Faults go off before anything is inspected, since check may itself allocate from the C
        // heap, as writeText does.
        failHeapAllocationsFrom(0);
        if (r.has_value()) {
            EXPECT_GT(k, 1u) << "nothing was allocated, so nothing was tested";
            check(*r);
            release(heap.allocator(), *r);
            EXPECT_EQ(heap.liveBlocks(), 0u);
            EXPECT_EQ(heap.sizeMismatches(), 0);
            return;
        }
        EXPECT_EQ(named(r.error()), named(Failure::OutOfMemory)) << "allocation " << k;
        EXPECT_EQ(heap.liveBlocks(), 0u) << "allocation " << k;
        EXPECT_EQ(heap.sizeMismatches(), 0) << "allocation " << k;
        EXPECT_EQ(heap.unknownFrees(), 0) << "allocation " << k;
        // Stops at the first bad k, as later rounds would most likely repeat the same failure.
        if (testing::Test::HasFailure()) return;
    }
}

TEST(JsonOutOfMemory, Parse) {
    sweepOutOfMemory([](Allocator a) { return parse(a, kRichDocument); },
                     [](const Value& v) { EXPECT_EQ(writeText(v), kRichDocumentCompact); },
                     [](Allocator a, const Value& v) { freeValue(a, v); });
}

TEST(JsonOutOfMemory, ParseThatFailsAnyway) {
    // Until enough allocations succeed to reach the repeated key the parse
    // runs out of memory; either way nothing may leak.
    std::string text(kRichDocument);
    // The last two characters close the result object and the outermost one, so the insertion
    // lands at the end of result, which already has a k1.
    text.insert(text.size() - 2, R"(,"k1":0)");
    for (std::uint64_t k = 1;; ++k) {
        ASSERT_LT(k, 100000u);
        CheckedHeap heap;
        failHeapAllocationsFrom(k);
        auto r = parse(heap.allocator(), text);
        failHeapAllocationsFrom(0);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(heap.liveBlocks(), 0u);
        // Getting this far means that the allocations needed to find the repeated key all
        // succeeded, so larger k would add nothing.
        if (r.error() == Failure::DuplicateField) break;
        ASSERT_EQ(named(r.error()), named(Failure::OutOfMemory));
    }
}

TEST(JsonOutOfMemory, DeepCopy) {
    auto source = parse(cHeap(), kRichDocument);
    ASSERT_TRUE(source.has_value());
    // Built on the plain C heap before any faults are switched on, so only the copy itself is
    // exposed to them.
    Owned original(cHeap(), *source);
    sweepOutOfMemory([&](Allocator a) { return deepCopy(a, *original); },
                     [&](const Value& v) { EXPECT_TRUE(sameValue(v, *original)); },
                     [](Allocator a, const Value& v) { freeValue(a, v); });
}

TEST(JsonOutOfMemory, Write) {
    auto source = parse(cHeap(), kRichDocument);
    ASSERT_TRUE(source.has_value());
    Owned original(cHeap(), *source);
    // The result here is text, released through freeText. That call receives only the view, so the
    // sweep's size check also confirms that the size given back agrees with the allocated block.
    sweepOutOfMemory([&](Allocator a) { return write(a, *original); },
                     [](std::string_view text) { EXPECT_EQ(text, kRichDocumentCompact); },
                     [](Allocator a, std::string_view text) { a.freeText(text); });
}

TEST(JsonOutOfMemory, Builders) {
    // When the final shrink is the allocation made to fail, the table keeps
    // its slack; only leaks are checked here.
    for (std::uint64_t k = 1;; ++k) {
        ASSERT_LT(k, 100000u);
        CheckedHeap heap;
        const Allocator a = heap.allocator();
        failHeapAllocationsFrom(k);
        // Runs as a lambda so that an early return destroys the half-filled builders before the
        // heap is inspected; what they still held would otherwise count as live.
        auto r = [&]() -> Result<Value> {
            ArrayBuilder list(a);
            for (int i = 0; i < 6; ++i) {
                if (auto s = list.pushString("item"); !s) return fail(s.error());
            }
            ObjectBuilder obj(a);
            for (char c = 'a'; c <= 'h'; ++c) {
                if (auto s = obj.addString(std::string_view(&c, 1), "value"); !s) return fail(s.error());
            }
            // If this add fails, the list has already left its own builder, so the check for zero
            // live blocks holds only if add releases the value it was given.
            if (auto s = obj.add("list", list.finish()); !s) return fail(s.error());
            return obj.finish();
        }();
        failHeapAllocationsFrom(0);
        if (r.has_value()) {
            EXPECT_GT(k, 1u);
            // Eight string members, a to h, plus the list.
            EXPECT_EQ(r->members().size(), 9u);
            freeValue(a, *r);
            EXPECT_EQ(heap.liveBlocks(), 0u);
            break;
        }
        EXPECT_EQ(named(r.error()), named(Failure::OutOfMemory));
        EXPECT_EQ(heap.liveBlocks(), 0u) << "allocation " << k;
    }
}

}  // namespace
}  // namespace vantor::json
