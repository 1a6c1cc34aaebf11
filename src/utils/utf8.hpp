// UTF-8 texts kept in fixed buffers: the longest prefix that ends on a
// character boundary, and a copy that repairs malformed input on the way.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantor::utf8 {

// The longest prefix of `text` of at most `max` bytes that ends on a
// character boundary (for valid UTF-8 input).
std::string_view prefix(std::string_view text, std::size_t max) noexcept;

// Writes `text` into `out` (`cap` bytes, at least 1) as valid UTF-8 followed
// by a NUL: every malformed sequence (its maximal invalid subpart) becomes
// U+FFFD, and the copy stops at the last whole character that leaves room
// for the NUL. Returns the bytes written, NUL not counted.
std::size_t copyValid(std::string_view text, char* out, std::size_t cap) noexcept;

}  // namespace vantor::utf8
