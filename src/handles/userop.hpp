// The record behind aa_userop: the operation's fields, its signature and chain
// id, the arena that owns every byte array of it, and its hash as last
// computed.
#pragma once

#include <cstdint>
#include <new>
#include <span>

#include "core/userop.hpp"
#include "utils/arena.hpp"

struct aa_userop {
    explicit aa_userop(vantor::Allocator parent) noexcept : arena(parent) {}

    vantor::Arena arena;
    vantor::core::UserOp op;
    std::span<const std::uint8_t> signature;  // 65 bytes when built or signed here; 1 to 4096 when set by the host
    std::uint64_t chainId = 0;
    // Updated by the read-only calls too: a record is used by one thread at a
    // time, as the interface requires, so it takes no lock.
    mutable vantor::core::HashCache hashes;
};

namespace vantor::handles {

// A new empty record whose arena draws on `parent`; null when out of memory.
inline aa_userop* newUserOpRecord(Allocator parent) noexcept {
    auto* rec = static_cast<aa_userop*>(parent.alloc(sizeof(aa_userop), alignof(aa_userop)));
    if (rec == nullptr) return nullptr;
    return new (rec) aa_userop(parent);
}

// The record's user-operation hash, bound to its chain id (the signature is
// not part of it).
inline crypto::Digest userOpHash(const aa_userop& rec) noexcept {
    return rec.hashes.hash(rec.op, core::kEntryPoint, U256::fromU64(rec.chainId));
}

inline void releaseUserOpRecord(aa_userop* rec) noexcept {
    const Allocator parent = rec->arena.parent();
    rec->~aa_userop();
    parent.free(rec, sizeof(aa_userop));
}

}  // namespace vantor::handles
