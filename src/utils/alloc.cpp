/*
 * Implements the root allocator over malloc, the copying helpers and the memory wipe. cHeap pairs
 * a null context with one constant table, as the heap functions need no state of their own. In a
 * fault-injection build, alloc and realloc first pass through a per-thread counter that can make
 * them fail.
 */
#include "utils/alloc.hpp"

#include <cstdlib>
#include <cstring>

namespace vantor {

namespace {

#ifdef VANTOR_AA_FAULT_INJECTION
thread_local std::uint64_t t_attempts = 0;
thread_local std::uint64_t t_fail_from = 0;

// Counts the attempt before comparing: with t_fail_from at 3, attempts 1 and 2 go through and the
// third and later ones fail.
bool injectFailure() noexcept {
    ++t_attempts;
    return t_fail_from != 0 && t_attempts >= t_fail_from;
}
#else
constexpr bool injectFailure() noexcept { return false; }
#endif

// The alignment can be ignored because malloc already satisfies the largest one the table permits.
void* heapAlloc(void*, std::size_t size, std::size_t) noexcept {
    if (injectFailure()) return nullptr;
    return std::malloc(size);
}

void* heapRealloc(void*, void* ptr, std::size_t, std::size_t new_size, std::size_t) noexcept {
    if (injectFailure()) return nullptr;
    return std::realloc(ptr, new_size);
}

void heapFree(void*, void* ptr, std::size_t) noexcept { std::free(ptr); }

constexpr Allocator::VTable kHeapVTable{heapAlloc, heapRealloc, heapFree};

}  // namespace

Allocator cHeap() noexcept { return Allocator{nullptr, &kHeapVTable}; }

#ifdef VANTOR_AA_FAULT_INJECTION
void failHeapAllocationsFrom(std::uint64_t k) noexcept {
    // Restarting the count makes k relative to this call.
    t_attempts = 0;
    t_fail_from = k;
}
std::uint64_t heapAllocationCount() noexcept { return t_attempts; }
#endif

Result<std::span<std::uint8_t>> Allocator::dupBytes(std::span<const std::uint8_t> in) const noexcept {
    if (in.empty()) return std::span<std::uint8_t>{};
    auto* p = static_cast<std::uint8_t*>(alloc(in.size(), 1));
    if (p == nullptr) return fail(Failure::OutOfMemory);
    std::memcpy(p, in.data(), in.size());
    return std::span<std::uint8_t>(p, in.size());
}

Result<std::string_view> Allocator::dupText(std::string_view in) const noexcept {
    if (in.empty()) return std::string_view{};
    auto* p = static_cast<char*>(alloc(in.size(), 1));
    if (p == nullptr) return fail(Failure::OutOfMemory);
    std::memcpy(p, in.data(), in.size());
    return std::string_view(p, in.size());
}

void secureWipe(void* ptr, std::size_t size) noexcept {
    if (ptr == nullptr || size == 0) return;
    // Volatile writes and the barrier below keep the compiler from dropping stores to memory that
    // is about to be freed.
    volatile auto* p = static_cast<volatile unsigned char*>(ptr);
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
    __asm__ __volatile__("" : : "r"(ptr) : "memory");
}

}  // namespace vantor
