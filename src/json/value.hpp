// The library's JSON value: null, bool, signed 64-bit integer, float, number
// text (an integer too large for 64 bits keeps its exact digits), string,
// array, and object whose members keep insertion order.
//
// A Value is a plain record. Whoever builds or parses one owns every string,
// key and table in it through the allocator that made them, and releases them
// with freeValue (or by releasing the arena they came from).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "utils/alloc.hpp"
#include "utils/failure.hpp"

namespace vantor::json {

enum class Kind : std::uint8_t { Null, Bool, Integer, Float, NumberText, String, Array, Object };

struct Member;

struct Value {
    Kind kind = Kind::Null;
    union {
        bool boolean;
        std::int64_t integer;
        double floating;
        struct {
            const char* ptr;
            std::size_t len;
        } text;  // String and NumberText
        struct {
            Value* items;
            std::size_t len;
        } array;
        struct {
            Member* items;
            std::size_t len;
        } object;
    };

    Value() noexcept : integer(0) {}

    static Value null() noexcept { return Value{}; }
    static Value fromBool(bool b) noexcept;
    static Value fromInt(std::int64_t i) noexcept;
    static Value fromFloat(double d) noexcept;
    // Borrowing constructors: the value points at `s` without copying it.
    static Value borrowString(std::string_view s) noexcept;
    static Value borrowNumberText(std::string_view digits) noexcept;
    // An Array over `items` (not copied, not owned).
    static Value borrowArray(Value* items, std::size_t n) noexcept;

    bool isNull() const noexcept { return kind == Kind::Null; }
    bool isString() const noexcept { return kind == Kind::String; }
    bool isObject() const noexcept { return kind == Kind::Object; }
    bool isArray() const noexcept { return kind == Kind::Array; }

    // Text of a String or NumberText; empty for other kinds.
    std::string_view str() const noexcept;
    std::span<const Value> items() const noexcept;     // empty unless Array
    std::span<const Member> members() const noexcept;  // empty unless Object
    // The member's value for `key` in an Object, or null when absent or when
    // this is not an Object.
    const Value* find(std::string_view key) const noexcept;
    Value* find(std::string_view key) noexcept {
        return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
    }
};

struct Member {
    std::string_view key;
    Value value;
};

// How `v` is named in a message about what came back: "null", "true",
// "false", "a number", "a string", "an array" or "an object".
[[nodiscard]] const char* describe(const Value& v) noexcept;

// Copies `s` into `a` and returns a String value owning the copy.
[[nodiscard]] Result<Value> makeString(Allocator a, std::string_view s) noexcept;

// Builds an object member by member, in insertion order. `add` copies the key
// and takes ownership of the value (on failure the value is released too).
// Either `finish` hands the object over or the destructor releases everything
// added so far.
class ObjectBuilder {
public:
    explicit ObjectBuilder(Allocator a) noexcept : a_(a) {}
    ~ObjectBuilder();
    ObjectBuilder(const ObjectBuilder&) = delete;
    ObjectBuilder& operator=(const ObjectBuilder&) = delete;

    [[nodiscard]] Status add(std::string_view key, Value value) noexcept;
    // Copies `text` and adds it as a String member.
    [[nodiscard]] Status addString(std::string_view key, std::string_view text) noexcept;
    Value finish() noexcept;

private:
    Allocator a_;
    Member* items_ = nullptr;
    std::size_t len_ = 0;
    std::size_t cap_ = 0;
};

// Same for arrays; `push` takes ownership of the value.
class ArrayBuilder {
public:
    explicit ArrayBuilder(Allocator a) noexcept : a_(a) {}
    ~ArrayBuilder();
    ArrayBuilder(const ArrayBuilder&) = delete;
    ArrayBuilder& operator=(const ArrayBuilder&) = delete;

    [[nodiscard]] Status push(Value value) noexcept;
    [[nodiscard]] Status pushString(std::string_view text) noexcept;
    Value finish() noexcept;

private:
    Allocator a_;
    Value* items_ = nullptr;
    std::size_t len_ = 0;
    std::size_t cap_ = 0;
};

// Releases every string, number text, key and table of `v` through `a`.
void freeValue(Allocator a, const Value& v) noexcept;

// A copy of `v` whose every string, key and table is newly allocated from
// `a`. On failure whatever was copied is released.
[[nodiscard]] Result<Value> deepCopy(Allocator a, const Value& v) noexcept;

// Parses `text` as exactly one JSON value (white space around it allowed).
// Numbers without fraction or exponent that fit a signed 64-bit integer become
// Integer, larger ones NumberText with their exact digits; numbers with a
// fraction or exponent become Float, or NumberText when not finite. A key
// repeated in one object fails with DuplicateField; nesting deeper than
// kMaxDepth fails with NestingTooDeep. Strings must be valid UTF-8.
inline constexpr std::size_t kMaxDepth = 512;
[[nodiscard]] Result<Value> parse(Allocator a, std::string_view text) noexcept;

// Writes `v` as compact JSON text (no white space between tokens) into a block
// of exactly the text's length allocated from `a`.
[[nodiscard]] Result<std::string_view> write(Allocator a, const Value& v) noexcept;

}  // namespace vantor::json
