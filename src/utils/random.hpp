// Secret random bytes from the operating system (getrandom), for keys and
// for blinding signing computations.
#pragma once

#include <cstdint>
#include <span>

namespace vantor {

// Fills `out` completely from the operating system's secure source (retrying
// on interruption); false if it cannot be had in full.
bool fillRandom(std::span<std::uint8_t> out) noexcept;

}  // namespace vantor
