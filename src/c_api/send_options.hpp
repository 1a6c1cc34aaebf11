// The host's aa_send_options record as the pipeline's options.
#pragma once

#include "send/pipeline.hpp"
#include "vantor_aa.h"

namespace vantor::capi {

// Null reads as the defaults. A struct_size below the record's first release
// gives AA_ERR_INVALID_ARGUMENT with a message; fields beyond this release's
// record are not read.
aa_status readSendOptions(const aa_send_options* in, send::Options& out) noexcept;

// A host's 24-byte big-endian nonce key as the pipeline's 192-bit key.
U256 nonceKey(const std::uint8_t key24[24]) noexcept;

}  // namespace vantor::capi
