// Value to compact JSON text, through RapidJSON's Writer.
//
// The value is checked and measured before anything is written, so writing
// itself can only run out of memory in the output buffer, which ByteBuffer
// records and take() reports.

#include <cmath>
#include <limits>

#include <rapidjson/writer.h>

#include "json/internal.hpp"
#include "json/value.hpp"
#include "utils/byte_buffer.hpp"

namespace vantor::json {

namespace {

class BufferStream {
public:
    using Ch = char;
    explicit BufferStream(ByteBuffer& out) noexcept : out_(out) {}
    void Put(char c) noexcept { out_.push(c); }
    void Flush() noexcept {}

private:
    ByteBuffer& out_;
};

// Serves the Writer's level stack from one block allocated up front. The
// stack's first growth asks for its initial capacity (levelDepth levels, at
// least the one level being pushed), and it grows again only when pushed
// beyond that; the writer is given levelDepth = the value's nesting depth, so
// the single request is for exactly the block held here.
class LevelStackAllocator {
public:
    [[maybe_unused]] static constexpr bool kNeedFree = false;
    LevelStackAllocator() noexcept = default;
    LevelStackAllocator(void* block, std::size_t size) noexcept : block_(block), size_(size) {}

    void* Malloc(std::size_t size) noexcept { return size <= size_ ? block_ : nullptr; }
    void* Realloc(void* old, std::size_t, std::size_t size) noexcept {
        return (old == nullptr || old == block_) && size <= size_ ? block_ : nullptr;
    }
    static void Free(void*) noexcept {}

private:
    void* block_ = nullptr;
    std::size_t size_ = 0;
};

using Writer = rapidjson::Writer<BufferStream, rapidjson::UTF8<>, rapidjson::UTF8<>, LevelStackAllocator,
                                 rapidjson::kWriteNoFlags>;

// The size of one entry of the Writer's level stack, which is protected.
struct WriterLevel : Writer {
    static constexpr std::size_t kSize = sizeof(Level);
};

constexpr std::size_t kMaxStringLength = std::numeric_limits<rapidjson::SizeType>::max();

// The nesting depth of `v` (0 for a scalar), after checking that it can be
// written: finite floats, well-formed number text, lengths the writer can
// take, and no deeper nesting than the reader accepts. `depth` is the level
// `v` sits at, which bounds the recursion.
Result<std::size_t> measure(const Value& v, std::size_t depth) noexcept {
    switch (v.kind) {
        case Kind::Null:
        case Kind::Bool:
        case Kind::Integer:
            return 0;
        case Kind::Float:
            if (!std::isfinite(v.floating)) return fail(Failure::InvalidValue);
            return 0;
        case Kind::NumberText: {
            const auto form = detail::classifyNumber({v.text.ptr, v.text.len});
            if (form != detail::NumberForm::Integer && form != detail::NumberForm::Real) {
                return fail(Failure::InvalidValue);
            }
            return 0;
        }
        case Kind::String:
            if (v.text.len > kMaxStringLength) return fail(Failure::InvalidValue);
            return 0;
        case Kind::Array:
        case Kind::Object: {
            if (depth == kMaxDepth) return fail(Failure::InvalidValue);
            std::size_t deepest = 0;
            const bool is_array = v.kind == Kind::Array;
            const std::size_t n = is_array ? v.array.len : v.object.len;
            for (std::size_t i = 0; i < n; ++i) {
                if (!is_array && v.object.items[i].key.size() > kMaxStringLength) {
                    return fail(Failure::InvalidValue);
                }
                auto d = measure(is_array ? v.array.items[i] : v.object.items[i].value, depth + 1);
                if (!d) return d;
                if (*d > deepest) deepest = *d;
            }
            return deepest + 1;
        }
    }
    return fail(Failure::InvalidValue);
}

void emit(Writer& w, const Value& v) noexcept {
    switch (v.kind) {
        case Kind::Null:
            w.Null();
            break;
        case Kind::Bool:
            w.Bool(v.boolean);
            break;
        case Kind::Integer:
            w.Int64(v.integer);
            break;
        case Kind::Float:
            w.Double(v.floating);
            break;
        case Kind::NumberText:
            w.RawValue(v.text.ptr, v.text.len, rapidjson::kNumberType);
            break;
        case Kind::String:
            w.String(v.text.ptr, static_cast<rapidjson::SizeType>(v.text.len));
            break;
        case Kind::Array:
            w.StartArray();
            for (std::size_t i = 0; i < v.array.len; ++i) emit(w, v.array.items[i]);
            w.EndArray();
            break;
        case Kind::Object:
            w.StartObject();
            for (std::size_t i = 0; i < v.object.len; ++i) {
                const Member& m = v.object.items[i];
                w.Key(m.key.data(), static_cast<rapidjson::SizeType>(m.key.size()));
                emit(w, m.value);
            }
            w.EndObject();
            break;
    }
}

}  // namespace

Result<std::string_view> write(Allocator a, const Value& v) noexcept {
    auto depth = measure(v, 0);
    if (!depth) return fail(depth.error());

    const std::size_t levels_size = *depth * WriterLevel::kSize;
    void* levels = nullptr;
    if (levels_size != 0) {
        levels = a.alloc(levels_size, alignof(std::max_align_t));
        if (levels == nullptr) return fail(Failure::OutOfMemory);
    }

    ByteBuffer out(a);
    {
        BufferStream stream(out);
        LevelStackAllocator level_alloc(levels, levels_size);
        Writer w(stream, &level_alloc, *depth);
        emit(w, v);
    }
    a.free(levels, levels_size);
    return out.take();
}

}  // namespace vantor::json
