// What a caller may change about a send, and the host's aa_send_options
// record read as such.
#pragma once

#include <cstdint>

#include "primitives/uint.hpp"
#include "utils/outcome.hpp"
#include "vantor_aa.h"

namespace vantor::send {

// What a caller may change about a send. The defaults are the one-call send.
struct Options {
    U256 nonceKey;  // 192 bits; zero: key 0, and deployment data while the nonce is 0
    // Each non-zero limit replaces the estimate's (no buffer added).
    U128 callGasLimit = 0;
    U128 verificationGasLimit = 0;
    std::uint64_t preVerificationGas = 0;
    // Both non-zero: used as they are and the gas middleware is not called;
    // one alone replaces the middleware's value of its field.
    std::uint64_t maxFeePerGas = 0;
    std::uint64_t maxPriorityFeePerGas = 0;
    // Each estimated limit becomes e + floor(e * percent / 100).
    std::uint32_t gasBufferPercent = 20;
};

// The host's record; null reads as the defaults. A struct_size below the
// record's first release fails with AA_ERR_INVALID_ARGUMENT and a message;
// fields beyond this release's record are not read.
[[nodiscard]] Outcome<Options> readSendOptions(const aa_send_options* in) noexcept;

// A host's 24-byte big-endian nonce key as the send's 192-bit key.
U256 nonceKey(const std::uint8_t key24[24]) noexcept;

}  // namespace vantor::send
