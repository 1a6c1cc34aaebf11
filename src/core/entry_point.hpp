// The EntryPoints an operation can be sent to, and the default delegate of an
// EIP-7702 account: each at the address it has on every chain.
#pragma once

#include <cstdint>
#include <string_view>

#include "primitives/address.hpp"

namespace vantor::core {

// EntryPoint v0.7, exactly as sent in requests, and its bytes.
inline constexpr std::string_view kEntryPointText = "0x0000000071727De22E5E9d8BAf0edAc6f37da032";
inline constexpr Address kEntryPoint{{0x00, 0x00, 0x00, 0x00, 0x71, 0x72, 0x7d, 0xe2, 0x2e, 0x5e,
                                      0x9d, 0x8b, 0xaf, 0x0e, 0xda, 0xc6, 0xf3, 0x7d, 0xa0, 0x32}};

// EntryPoint v0.8, the same way.
inline constexpr std::string_view kEntryPointV08Text = "0x4337084D9E255Ff0702461CF8895CE9E3b5Ff108";
inline constexpr Address kEntryPointV08{{0x43, 0x37, 0x08, 0x4d, 0x9e, 0x25, 0x5f, 0xf0, 0x70, 0x24,
                                         0x61, 0xcf, 0x88, 0x95, 0xce, 0x9e, 0x3b, 0x5f, 0xf1, 0x08}};

// Simple7702Account of the v0.8 contracts: the delegate an EIP-7702 account
// takes unless the host names another.
inline constexpr Address kSimple7702Account{{0xe6, 0xca, 0xe8, 0x3b, 0xde, 0x06, 0xe4, 0xc3, 0x05, 0x53,
                                             0x0e, 0x19, 0x9d, 0x72, 0x17, 0xf4, 0x28, 0x08, 0x55, 0x5b}};

// How an EntryPoint hashes an operation: v0.7 wraps the packed operation's
// digest with the EntryPoint and chain id; v0.8 takes its EIP-712 typed-data
// hash.
enum class EntryPointVersion : std::uint8_t { V07, V08 };

struct EntryPoint {
    EntryPointVersion version;
    Address address;
    std::string_view text;  // a literal, so NUL-terminated
};

inline constexpr EntryPoint kEntryPointV07Ref{EntryPointVersion::V07, kEntryPoint, kEntryPointText};
inline constexpr EntryPoint kEntryPointV08Ref{EntryPointVersion::V08, kEntryPointV08, kEntryPointV08Text};

}  // namespace vantor::core
