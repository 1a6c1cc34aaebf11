/*
 * Both allocators hand out memory by moving cur_ towards end_, sharing bumpIn and reallocBump;
 * their static callbacks get the object back from the context pointer. When the current block is
 * full, Arena links a new one from its parent at the head of a list, while FixedBuffer returns
 * null. Only the newest allocation can be resized in place or given back. There is no locking, so
 * one instance must not be used by several threads at once.
 */
#include "utils/arena.hpp"

#include <cstring>

namespace vantor {

namespace {

constexpr std::size_t kMaxBlock = 64 * 1024;

// Works only for powers of two: for address 13 and align 8, 13 + 7 = 20, and clearing the low
// three bits gives 16.
std::uint8_t* alignUp(std::uint8_t* p, std::size_t align) noexcept {
    auto v = reinterpret_cast<std::uintptr_t>(p);
    v = (v + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
    return reinterpret_cast<std::uint8_t*>(v);
}

// Bump allocation inside [cur, end); null when it does not fit.
void* bumpIn(std::uint8_t*& cur, std::uint8_t* end, std::size_t size, std::size_t align) noexcept {
    // An arena has a null cur before its first block and after release, and this sends it to
    // newBlock.
    if (cur == nullptr) return nullptr;
    std::uint8_t* p = alignUp(cur, align);
    // Aligning may step past the end, so that is tested first; otherwise the negative difference
    // would turn into a huge size.
    if (p > end || static_cast<std::size_t>(end - p) < size) return nullptr;
    cur = p + size;
    return p;
}

// Grows the most recent allocation in place when it is the last one and the
// room allows; otherwise takes a new block and copies.
template <class Self>
void* reallocBump(Self* self, std::uint8_t*& cur, std::uint8_t* end, void* ptr, std::size_t old_size,
                  std::size_t new_size, std::size_t align) noexcept {
    auto* p = static_cast<std::uint8_t*>(ptr);
    // A block ending at cur is the newest one. If it starts at offset 0 with 16 bytes and the area
    // has 64, growing to 40 just moves cur to offset 40.
    if (p + old_size == cur && static_cast<std::size_t>(end - p) >= new_size) {
        cur = p + new_size;
        return p;
    }
    // An older block that shrinks stays where it is, and its tail is not reused.
    if (new_size <= old_size) return ptr;
    void* fresh = self->allocator().alloc(new_size, align);
    if (fresh == nullptr) return nullptr;
    std::memcpy(fresh, ptr, old_size);
    return fresh;
}

}  // namespace

Allocator Arena::allocator() noexcept {
    static constexpr Allocator::VTable vt{allocImpl, reallocImpl, freeImpl};
    return Allocator{this, &vt};
}

bool Arena::newBlock(std::size_t min_payload) noexcept {
    std::size_t want = next_block_;
    // Counts the block header plus room for alignment, so a payload of min_payload fits behind it.
    const std::size_t header = sizeof(Block) + alignof(std::max_align_t);
    if (min_payload > SIZE_MAX - header) return false;
    if (want < min_payload + header) want = min_payload + header;
    auto* b = static_cast<Block*>(parent_.alloc(want, alignof(std::max_align_t)));
    if (b == nullptr) return false;
    // The previous block stays linked for release, but its unused rest is no longer handed out.
    b->next = head_;
    b->size = want;
    head_ = b;
    cur_ = reinterpret_cast<std::uint8_t*>(b + 1);
    end_ = reinterpret_cast<std::uint8_t*>(b) + want;
    // From the default 1024, six doublings reach 65536, where growth stops. The size advances
    // after an oversized block too.
    if (next_block_ < kMaxBlock) next_block_ *= 2;
    return true;
}

void* Arena::bump(std::size_t size, std::size_t align) noexcept {
    if (void* p = bumpIn(cur_, end_, size, align)) return p;
    // Alignment costs at most align - 1 bytes, so asking for size + align makes the second attempt
    // fit.
    if (size > SIZE_MAX - align || !newBlock(size + align)) return nullptr;
    return bumpIn(cur_, end_, size, align);
}

void* Arena::allocImpl(void* ctx, std::size_t size, std::size_t align) noexcept {
    return static_cast<Arena*>(ctx)->bump(size, align);
}

void* Arena::reallocImpl(void* ctx, void* ptr, std::size_t old_size, std::size_t new_size,
                         std::size_t align) noexcept {
    auto* self = static_cast<Arena*>(ctx);
    return reallocBump(self, self->cur_, self->end_, ptr, old_size, new_size, align);
}

void Arena::freeImpl(void* ctx, void* ptr, std::size_t size) noexcept {
    auto* self = static_cast<Arena*>(ctx);
    // Only the most recent allocation can be given back; the rest waits for
    // the arena's release.
    if (static_cast<std::uint8_t*>(ptr) + size == self->cur_) self->cur_ = static_cast<std::uint8_t*>(ptr);
}

void Arena::release() noexcept {
    while (head_ != nullptr) {
        // The link lives inside the block, so it is read before the block is freed.
        Block* next = head_->next;
        parent_.free(head_, head_->size);
        head_ = next;
    }
    // Null pointers let the arena be used again, starting with a fresh block.
    cur_ = end_ = nullptr;
}

Allocator FixedBuffer::allocator() noexcept {
    static constexpr Allocator::VTable vt{allocImpl, reallocImpl, freeImpl};
    return Allocator{this, &vt};
}

void* FixedBuffer::allocImpl(void* ctx, std::size_t size, std::size_t align) noexcept {
    auto* self = static_cast<FixedBuffer*>(ctx);
    // There is no parent to fall back on, so a full area means a null result.
    return bumpIn(self->cur_, self->end_, size, align);
}

void* FixedBuffer::reallocImpl(void* ctx, void* ptr, std::size_t old_size, std::size_t new_size,
                               std::size_t align) noexcept {
    auto* self = static_cast<FixedBuffer*>(ctx);
    return reallocBump(self, self->cur_, self->end_, ptr, old_size, new_size, align);
}

void FixedBuffer::freeImpl(void* ctx, void* ptr, std::size_t size) noexcept {
    auto* self = static_cast<FixedBuffer*>(ctx);
    if (static_cast<std::uint8_t*>(ptr) + size == self->cur_) self->cur_ = static_cast<std::uint8_t*>(ptr);
}

}  // namespace vantor
