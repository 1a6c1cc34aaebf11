// The allocation seam. Every byte the library allocates goes through an
// Allocator; the C heap allocator is the root of all of them. Allocation
// failure is reported as a null pointer and never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "utils/failure.hpp"

namespace vantor {

struct Allocator {
    struct VTable {
        // Returns null on failure. `align` is a power of two no larger than
        // alignof(std::max_align_t).
        void* (*alloc)(void* ctx, std::size_t size, std::size_t align);
        // Grows or shrinks a block, possibly moving it; null on failure, in
        // which case the old block is untouched.
        void* (*realloc)(void* ctx, void* ptr, std::size_t old_size, std::size_t new_size,
                         std::size_t align);
        void (*free)(void* ctx, void* ptr, std::size_t size);
    };

    void* ctx = nullptr;
    const VTable* vt = nullptr;

    void* alloc(std::size_t size, std::size_t align = alignof(std::max_align_t)) const noexcept {
        return vt->alloc(ctx, size == 0 ? 1 : size, align);
    }
    void* realloc(void* ptr, std::size_t old_size, std::size_t new_size,
                  std::size_t align = alignof(std::max_align_t)) const noexcept {
        if (ptr == nullptr) return alloc(new_size, align);
        return vt->realloc(ctx, ptr, old_size, new_size == 0 ? 1 : new_size, align);
    }
    void free(const void* ptr, std::size_t size) const noexcept {
        if (ptr != nullptr) vt->free(ctx, const_cast<void*>(ptr), size);
    }

    // Uninitialised storage for `count` objects of a trivial type; null on
    // failure or when the size overflows.
    template <class T>
    T* allocArray(std::size_t count) const noexcept {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return nullptr;
        return static_cast<T*>(alloc(count * sizeof(T), alignof(T)));
    }
    // `len` zero bytes; null on failure.
    std::uint8_t* zeroedBytes(std::size_t len) const noexcept {
        auto* p = static_cast<std::uint8_t*>(alloc(len, 1));
        if (p != nullptr) std::memset(p, 0, len);
        return p;
    }
    template <class T>
    void freeArray(const T* ptr, std::size_t count) const noexcept {
        free(ptr, count * sizeof(T));
    }

    // Owned copies. An empty input yields an empty result that owns nothing.
    [[nodiscard]] Result<std::span<std::uint8_t>> dupBytes(std::span<const std::uint8_t> in) const noexcept;
    [[nodiscard]] Result<std::string_view> dupText(std::string_view in) const noexcept;
    void freeText(std::string_view text) const noexcept { free(text.data(), text.size()); }
};

// The C heap (malloc/realloc/free). Blocks from it may be released with free()
// by the host.
Allocator cHeap() noexcept;

// Overwrites memory in a way the compiler may not elide.
void secureWipe(void* ptr, std::size_t size) noexcept;

#ifdef VANTOR_AA_FAULT_INJECTION
// Test hook: the calling thread's k-th heap allocation from now on (1-based)
// and every one after it fail; 0 turns the failures off.
void failHeapAllocationsFrom(std::uint64_t k) noexcept;
// Number of heap allocations the calling thread has attempted so far.
std::uint64_t heapAllocationCount() noexcept;
#endif

}  // namespace vantor
