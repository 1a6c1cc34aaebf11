// Region allocators: memory handed out by bumping a pointer and released all
// at once. `Arena` takes its blocks from a parent allocator and releases them
// in its destructor, so every return path of an operation frees everything.
// `FixedBuffer` works inside a caller-supplied area (usually on the stack) and
// never touches the heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/alloc.hpp"

namespace vantor {

class Arena {
public:
    // Blocks start at `firstBlock` bytes (header included) and double up to
    // 64 KiB; a larger request gets a block of its own size.
    explicit Arena(Allocator parent, std::size_t firstBlock = 1024) noexcept
        : parent_(parent), next_block_(firstBlock) {}
    ~Arena() { release(); }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // An allocator view of this arena; valid while the arena lives and does
    // not move.
    Allocator allocator() noexcept;
    Allocator parent() const noexcept { return parent_; }

    // Returns every block to the parent allocator.
    void release() noexcept;

private:
    struct Block {
        Block* next;
        std::size_t size;  // whole block, header included
    };

    static void* allocImpl(void* ctx, std::size_t size, std::size_t align) noexcept;
    static void* reallocImpl(void* ctx, void* ptr, std::size_t old_size, std::size_t new_size,
                             std::size_t align) noexcept;
    static void freeImpl(void* ctx, void* ptr, std::size_t size) noexcept;

    void* bump(std::size_t size, std::size_t align) noexcept;
    bool newBlock(std::size_t min_payload) noexcept;

    Allocator parent_;
    Block* head_ = nullptr;
    std::uint8_t* cur_ = nullptr;
    std::uint8_t* end_ = nullptr;
    std::size_t next_block_;
};

class FixedBuffer {
public:
    FixedBuffer(void* area, std::size_t size) noexcept
        : begin_(static_cast<std::uint8_t*>(area)), cur_(begin_), end_(begin_ + size) {}
    FixedBuffer(const FixedBuffer&) = delete;
    FixedBuffer& operator=(const FixedBuffer&) = delete;

    Allocator allocator() noexcept;

private:
    static void* allocImpl(void* ctx, std::size_t size, std::size_t align) noexcept;
    static void* reallocImpl(void* ctx, void* ptr, std::size_t old_size, std::size_t new_size,
                             std::size_t align) noexcept;
    static void freeImpl(void* ctx, void* ptr, std::size_t size) noexcept;

    std::uint8_t* begin_;
    std::uint8_t* cur_;
    std::uint8_t* end_;
};

}  // namespace vantor
