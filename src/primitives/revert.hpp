// ABI revert data read as the host's aa_revert record: Error(string),
// Panic(uint256), the EntryPoint's FailedOp and FailedOpWithRevert, any other
// selector as custom data; and the EntryPoint's "AAnn" codes with their
// short meanings (EntryPoint v0.7 and v0.8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "utils/failure.hpp"
#include "utils/outcome.hpp"
#include "vantor_aa.h"

namespace vantor::revert {

inline constexpr std::uint32_t kErrorSelector = 0x08c379a0;               // Error(string)
inline constexpr std::uint32_t kPanicSelector = 0x4e487b71;               // Panic(uint256)
inline constexpr std::uint32_t kFailedOpSelector = 0x220266b6;            // FailedOp(uint256,string)
inline constexpr std::uint32_t kFailedOpWithRevertSelector = 0x65c8fd4d;  // FailedOpWithRevert(uint256,string,bytes)

// Decodes `data` strictly into every field of `out` but struct_size (which
// is not touched). Empty data is AA_REVERT_NONE. Failures (`out` is then
// partly written): UnexpectedEndOfInput when the data is 1 to 3 bytes or
// ends inside the head of its arguments; InvalidFormat when an offset or a
// length (with its padding) points outside the data.
[[nodiscard]] Status decode(std::span<const std::uint8_t> data, aa_revert& out) noexcept;

// Decodes revert data found inside something else (a receipt, an error
// reply): data that does not decode is AA_REVERT_CUSTOM with its first up to
// 4 bytes as the selector and the whole data as hex. Never fails.
void decodeLenient(std::span<const std::uint8_t> data, aa_revert& out) noexcept;

// Whether `data` starts with one of the four selectors decoded here.
bool knownSelector(std::span<const std::uint8_t> data) noexcept;

// aa_decode_revert: the record's size checked, the data decoded, and the
// record (struct_size kept) written only on success.
[[nodiscard]] Outcome<void> decodeInto(std::span<const std::uint8_t> data, aa_revert& out) noexcept;

// An EntryPoint code and what its reason says after it ("AA21", "didn't pay
// prefund"). A code may have more than one reason (AA13 in v0.8).
struct EntryPointReason {
    std::string_view code;
    std::string_view meaning;
};
std::span<const EntryPointReason> entryPointReasons() noexcept;

// The first "AAnn" in `text` standing as a word of its own (not inside a
// longer run of letters and digits), or empty.
std::string_view findEntryPointCode(std::string_view text) noexcept;

// AA_REVERT_ENTRY_POINT with `code` (4 characters) and as its message the
// code and its first meaning ("AA21 didn't pay prefund"), or the code alone
// when the table does not know it. The inner fields are left as they are.
void setEntryPointCode(aa_revert& out, std::string_view code) noexcept;

// Copies a decoded revert into the inner fields of `out`: its kind, message,
// panic code and selector.
void setInner(aa_revert& out, const aa_revert& inner) noexcept;

// The standard name of a panic code ("arithmetic overflow"); null for a code
// without one.
const char* panicName(std::uint64_t code) noexcept;

// Writes `text` into a record's text field: valid UTF-8, cut at a character
// boundary, NUL-terminated.
void setText(char (&field)[512], std::string_view text) noexcept;

}  // namespace vantor::revert
