/*
 * Builds, queries, copies and releases JSON values, which are plain tagged records whose pointers
 * may be borrowed or owned. Builders collect elements in a table that grows by doubling, then
 * finish trims it to its length and passes ownership to the returned Value. freeValue and deepCopy
 * walk a value recursively, and both rely on the stored length being the table's size. Memory must
 * go back through the allocator that supplied it, so a value given to a builder has to come from
 * that builder's allocator.
 */
#include "json/value.hpp"

namespace vantor::json {

namespace {

Value textValue(Kind kind, std::string_view s) noexcept {
    Value v;
    v.kind = kind;
    v.text.ptr = s.data();
    v.text.len = s.size();
    return v;
}

// Grows a builder's table geometrically; `cap` is in elements.
template <class T>
bool growTable(Allocator a, T*& items, std::size_t len, std::size_t& cap) noexcept {
    // With room left nothing happens; otherwise capacity runs 0, 4, 8, 16. On failure items and
    // cap stay unchanged, so the builder still owns a consistent table and can release it.
    if (len < cap) return true;
    const std::size_t want = cap == 0 ? 4 : cap * 2;
    // Keeps the byte count want * sizeof(T) from wrapping around to a small allocation.
    if (want > SIZE_MAX / sizeof(T)) return false;
    void* p = a.realloc(items, cap * sizeof(T), want * sizeof(T), alignof(T));
    if (p == nullptr) return false;
    items = static_cast<T*>(p);
    cap = want;
    return true;
}

// Hands a builder's table over at its exact length, which is what freeValue
// releases. A shrinking realloc can only fail on the C heap under fault
// injection, and the heap does not use the size it is given, so on failure
// the slack is kept rather than losing the table.
template <class T>
T* exactTable(Allocator a, T* items, std::size_t len, std::size_t cap) noexcept {
    // An empty container carries a null table, so any spare capacity is released here. This also
    // covers a builder that never received an element.
    if (len == 0) {
        a.freeArray(items, cap);
        return nullptr;
    }
    if (len == cap) return items;
    void* p = a.realloc(items, cap * sizeof(T), len * sizeof(T), alignof(T));
    return p != nullptr ? static_cast<T*>(p) : items;
}

}  // namespace

Value Value::fromBool(bool b) noexcept {
    Value v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return v;
}

Value Value::fromInt(std::int64_t i) noexcept {
    Value v;
    v.kind = Kind::Integer;
    v.integer = i;
    return v;
}

Value Value::fromFloat(double d) noexcept {
    Value v;
    v.kind = Kind::Float;
    v.floating = d;
    return v;
}

Value Value::borrowString(std::string_view s) noexcept { return textValue(Kind::String, s); }

// The digits are not checked here; write rejects malformed number text when it measures the value.
Value Value::borrowNumberText(std::string_view digits) noexcept {
    return textValue(Kind::NumberText, digits);
}

// The table still belongs to the caller, so the result must not go to freeValue or into a builder,
// which would release it.
Value Value::borrowArray(Value* items, std::size_t n) noexcept {
    Value v;
    v.kind = Kind::Array;
    v.array.items = items;
    v.array.len = n;
    return v;
}

std::string_view Value::str() const noexcept {
    // The kind is tested first because the union's text member is meaningful only for these two
    // kinds.
    if (kind != Kind::String && kind != Kind::NumberText) return {};
    return {text.ptr, text.len};
}

std::span<const Value> Value::items() const noexcept {
    if (kind != Kind::Array) return {};
    return {array.items, array.len};
}

std::span<const Member> Value::members() const noexcept {
    if (kind != Kind::Object) return {};
    return {object.items, object.len};
}

// A linear scan in insertion order, so if a key was added twice the earlier member is found. The
// pointer refers into the object's own table and lasts only as long as that table.
const Value* Value::find(std::string_view key) const noexcept {
    for (const Member& m : members()) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

const char* describe(const Value& v) noexcept {
    switch (v.kind) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return v.boolean ? "true" : "false";
        case Kind::Integer:
        case Kind::Float:
        case Kind::NumberText:
            return "a number";
        case Kind::String:
            return "a string";
        case Kind::Array:
            return "an array";
        case Kind::Object:
            return "an object";
    }
    return "a value";
}

// The returned value points at the new copy, so despite the borrowing constructor the caller must
// release it with freeValue.
Result<Value> makeString(Allocator a, std::string_view s) noexcept {
    auto copy = a.dupText(s);
    if (!copy) return fail(copy.error());
    return Value::borrowString(*copy);
}

ObjectBuilder::~ObjectBuilder() {
    // After finish the length is zero and the table null, so nothing handed over is released here.
    for (std::size_t i = 0; i < len_; ++i) {
        a_.freeText(items_[i].key);
        freeValue(a_, items_[i].value);
    }
    a_.freeArray(items_, cap_);
}

// Duplicate keys are not detected. The value is consumed on every path, so a caller must not free
// it after a failure.
Status ObjectBuilder::add(std::string_view key, Value value) noexcept {
    if (!growTable(a_, items_, len_, cap_)) {
        freeValue(a_, value);
        return fail(Failure::OutOfMemory);
    }
    auto k = a_.dupText(key);
    if (!k) {
        freeValue(a_, value);
        return fail(k.error());
    }
    items_[len_].key = *k;
    items_[len_].value = value;
    // Counted only once key and value are both in place, so the destructor never meets a
    // half-filled slot.
    ++len_;
    return {};
}

Status ObjectBuilder::addString(std::string_view key, std::string_view text) noexcept {
    auto v = makeString(a_, text);
    if (!v) return fail(v.error());
    // add releases the copied string itself if it fails, so no cleanup is needed here.
    return add(key, *v);
}

Value ObjectBuilder::finish() noexcept {
    Value v;
    v.kind = Kind::Object;
    v.object.items = exactTable(a_, items_, len_, cap_);
    v.object.len = len_;
    // Forgetting the table stops the destructor from freeing what the caller now owns, and leaves
    // the builder empty and ready for reuse.
    items_ = nullptr;
    len_ = cap_ = 0;
    return v;
}

ArrayBuilder::~ArrayBuilder() {
    for (std::size_t i = 0; i < len_; ++i) freeValue(a_, items_[i]);
    a_.freeArray(items_, cap_);
}

Status ArrayBuilder::push(Value value) noexcept {
    if (!growTable(a_, items_, len_, cap_)) {
        freeValue(a_, value);
        return fail(Failure::OutOfMemory);
    }
    items_[len_++] = value;
    return {};
}

Status ArrayBuilder::pushString(std::string_view text) noexcept {
    auto v = makeString(a_, text);
    if (!v) return fail(v.error());
    return push(*v);
}

Value ArrayBuilder::finish() noexcept {
    Value v;
    v.kind = Kind::Array;
    v.array.items = exactTable(a_, items_, len_, cap_);
    v.array.len = len_;
    items_ = nullptr;
    len_ = cap_ = 0;
    return v;
}

// Recurses once per nesting level. The record itself is not cleared, so its pointers dangle
// afterwards and it must not be released twice.
void freeValue(Allocator a, const Value& v) noexcept {
    switch (v.kind) {
        case Kind::String:
        case Kind::NumberText:
            a.free(v.text.ptr, v.text.len);
            break;
        case Kind::Array:
            for (std::size_t i = 0; i < v.array.len; ++i) freeValue(a, v.array.items[i]);
            a.freeArray(v.array.items, v.array.len);
            break;
        case Kind::Object:
            for (std::size_t i = 0; i < v.object.len; ++i) {
                // Keys are separate allocations from the values and the table, so each is released
                // before the table that refers to it.
                a.freeText(v.object.items[i].key);
                freeValue(a, v.object.items[i].value);
            }
            a.freeArray(v.object.items, v.object.len);
            break;
        case Kind::Null:
        case Kind::Bool:
        case Kind::Integer:
        case Kind::Float:
            break;
    }
}

namespace {

// Overloads for Value and Member let copyTable serve both arrays and objects.
void releaseElement(Allocator a, const Value& v) noexcept { freeValue(a, v); }

void releaseElement(Allocator a, const Member& m) noexcept {
    a.freeText(m.key);
    freeValue(a, m.value);
}

Result<Member> copyElement(Allocator a, const Member& m) noexcept {
    auto key = a.dupText(m.key);
    if (!key) return fail(key.error());
    auto value = deepCopy(a, m.value);
    if (!value) {
        // The key copy is not yet in any table, so copyTable's cleanup could not reach it.
        a.freeText(*key);
        return fail(value.error());
    }
    return Member{*key, *value};
}

Result<Value> copyElement(Allocator a, const Value& v) noexcept { return deepCopy(a, v); }

// A new table holding copies of n elements; on failure the copies made so far
// are released with the table.
template <class T>
Result<T*> copyTable(Allocator a, const T* src, std::size_t n) noexcept {
    // A null result here is a success, matching the null table that finish gives an empty
    // container.
    if (n == 0) return static_cast<T*>(nullptr);
    T* items = a.allocArray<T>(n);
    if (items == nullptr) return fail(Failure::OutOfMemory);
    for (std::size_t i = 0; i < n; ++i) {
        auto copy = copyElement(a, src[i]);
        if (!copy) {
            // Only slots before i hold copies: if the third of five elements fails, items 0 and 1
            // are released, then the table at its full size of five.
            for (std::size_t j = 0; j < i; ++j) releaseElement(a, items[j]);
            a.freeArray(items, n);
            return fail(copy.error());
        }
        items[i] = *copy;
    }
    return items;
}

}  // namespace

Result<Value> deepCopy(Allocator a, const Value& v) noexcept {
    // Starts as a shallow copy, so kind and length carry over and only the table pointer is
    // replaced below.
    Value out = v;
    switch (v.kind) {
        case Kind::String:
        case Kind::NumberText: {
            auto copy = a.dupText({v.text.ptr, v.text.len});
            if (!copy) return fail(copy.error());
            return textValue(v.kind, *copy);
        }
        case Kind::Array: {
            auto items = copyTable(a, v.array.items, v.array.len);
            if (!items) return fail(items.error());
            out.array.items = *items;
            return out;
        }
        case Kind::Object: {
            auto items = copyTable(a, v.object.items, v.object.len);
            if (!items) return fail(items.error());
            out.object.items = *items;
            return out;
        }
        case Kind::Null:
        case Kind::Bool:
        case Kind::Integer:
        case Kind::Float:
            break;
    }
    // Scalars hold no pointers, so the record itself is already a full copy.
    return v;
}

}  // namespace vantor::json
