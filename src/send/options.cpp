/*
 * Turns the host's C record of send settings into the Options a send uses. The record may be
 * shorter or longer than this release's, so it is first copied into a zeroed local one, and a
 * field the host lacks reads as zero, "not given".
 */
#include "send/options.hpp"

#include <cstddef>
#include <cstring>

namespace vantor::send {

namespace {

constexpr std::uint32_t kFirstSendOptionsSize =
    offsetof(aa_send_options, gas_buffer_percent) + sizeof(aa_send_options::gas_buffer_percent);

}  // namespace

Outcome<Options> readSendOptions(const aa_send_options* in) noexcept {
    Options out;
    if (in == nullptr) return out;
    if (in->struct_size < kFirstSendOptionsSize) {
        return std::unexpected(Fault{AA_ERR_INVALID_ARGUMENT, "aa_send_options.struct_size is ", std::nullopt,
                                     in->struct_size, ", smaller than the record's first release (",
                                     kFirstSendOptionsSize, " bytes)"});
    }
    // Only what both the host's record and this release's cover.
    aa_send_options o{};
    std::memcpy(&o, in, in->struct_size < sizeof o ? in->struct_size : sizeof o);
    out.nonceKey = nonceKey(o.nonce_key);
    out.callGasLimit = o.call_gas_limit;
    out.verificationGasLimit = o.verification_gas_limit;
    out.preVerificationGas = o.pre_verification_gas;
    out.maxFeePerGas = o.max_fee_per_gas;
    out.maxPriorityFeePerGas = o.max_priority_fee_per_gas;
    // Zero stands for the default, so a zeroed record gets 20 percent: an estimate of 1000 becomes
    // 1200.
    out.gasBufferPercent = o.gas_buffer_percent == 0 ? 20 : o.gas_buffer_percent;
    return out;
}

U256 nonceKey(const std::uint8_t key24[24]) noexcept {
    std::uint8_t word[32] = {};
    // The first 8 bytes stay zero, which keeps the key within the low 192 bits.
    std::memcpy(word + 8, key24, 24);
    return U256::fromBigEndian(word);
}

}  // namespace vantor::send
