// Test vectors produced independently with general Ethereum tooling
// (tools/vectors), loaded once per test binary.
#pragma once

#include <string>
#include <string_view>

#include "json/value.hpp"
#include "primitives/uint.hpp"

namespace test {

// The section's array; aborts the test binary if the file cannot be read.
const vantor::json::Value& vectors(std::string_view section);

// A field of a vector as text.
std::string_view field(const vantor::json::Value& v, std::string_view key);

// A decimal string (up to 2^256 - 1) as a 256-bit value.
vantor::U256 decimal256(std::string_view digits);

}  // namespace test
