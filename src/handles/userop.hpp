// The record behind aa_userop: the operation's fields, its signature and chain
// id, and the arena that owns every byte array of it.
#pragma once

#include <cstdint>
#include <span>

#include "core/userop.hpp"
#include "utils/arena.hpp"

struct aa_userop {
    explicit aa_userop(vantor::Allocator parent) noexcept : arena(parent) {}

    vantor::Arena arena;
    vantor::core::UserOp op;
    std::span<const std::uint8_t, 65> signature{static_cast<const std::uint8_t*>(nullptr), 65};
    std::uint64_t chainId = 0;
};
