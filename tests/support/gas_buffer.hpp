// The default gas buffer a send adds to each estimate: a + floor(a / 5).
#pragma once

#include "primitives/uint.hpp"

namespace test {

inline bool addOneFifth(vantor::U128 a, vantor::U128& out) noexcept { return vantor::addPercent(a, 20, out); }
inline bool addOneFifth(const vantor::U256& a, vantor::U256& out) noexcept { return vantor::addPercent(a, 20, out); }

}  // namespace test
