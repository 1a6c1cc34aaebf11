package org.vantor.aa;

import java.math.BigInteger;

/**
 * What a send may change (aa_send_options); zero fields mean the defaults. Immutable; the with*
 * methods return copies. Gas values are unsigned 64-bit, gasBufferPercent unsigned 32-bit.
 *
 * @param nonceKey the 192-bit nonce key as 24 big-endian bytes (all zero: key 0)
 * @param callGasLimit non-zero: replaces the estimate's (no buffer added)
 * @param verificationGasLimit non-zero: replaces the estimate's
 * @param preVerificationGas non-zero: replaces the estimate's
 * @param maxFeePerGas both fee fields non-zero: used as they are; one alone replaces the
 *     middleware's value of its field
 * @param maxPriorityFeePerGas see maxFeePerGas
 * @param gasBufferPercent each estimated limit becomes e + floor(e * pct / 100); 0 means 20
 */
public record SendOptions(byte[] nonceKey, long callGasLimit, long verificationGasLimit, long preVerificationGas,
        long maxFeePerGas, long maxPriorityFeePerGas, int gasBufferPercent) {

    public static final SendOptions DEFAULTS = new SendOptions(new byte[24], 0, 0, 0, 0, 0, 0);

    public SendOptions {
        nonceKey = Args.fixed(nonceKey, 24, "nonceKey");
    }

    @Override
    public byte[] nonceKey() {
        return nonceKey.clone();
    }

    public SendOptions withNonceKey(byte[] key) {
        return new SendOptions(key, callGasLimit, verificationGasLimit, preVerificationGas, maxFeePerGas,
                maxPriorityFeePerGas, gasBufferPercent);
    }

    /** The key as a number below 2^192. */
    public SendOptions withNonceKey(BigInteger key) {
        return withNonceKey(Args.uint(key, 24, "nonceKey"));
    }

    public SendOptions withCallGasLimit(long v) {
        return new SendOptions(nonceKey, v, verificationGasLimit, preVerificationGas, maxFeePerGas,
                maxPriorityFeePerGas, gasBufferPercent);
    }

    public SendOptions withVerificationGasLimit(long v) {
        return new SendOptions(nonceKey, callGasLimit, v, preVerificationGas, maxFeePerGas, maxPriorityFeePerGas,
                gasBufferPercent);
    }

    public SendOptions withPreVerificationGas(long v) {
        return new SendOptions(nonceKey, callGasLimit, verificationGasLimit, v, maxFeePerGas, maxPriorityFeePerGas,
                gasBufferPercent);
    }

    public SendOptions withFees(long maxFee, long maxPriorityFee) {
        return new SendOptions(nonceKey, callGasLimit, verificationGasLimit, preVerificationGas, maxFee,
                maxPriorityFee, gasBufferPercent);
    }

    public SendOptions withGasBufferPercent(int pct) {
        return new SendOptions(nonceKey, callGasLimit, verificationGasLimit, preVerificationGas, maxFeePerGas,
                maxPriorityFeePerGas, pct);
    }

    Native.SendOptionsRecord record() {
        Native.SendOptionsRecord r = new Native.SendOptionsRecord();
        r.nonce_key = nonceKey.clone();
        r.call_gas_limit = callGasLimit;
        r.verification_gas_limit = verificationGasLimit;
        r.pre_verification_gas = preVerificationGas;
        r.max_fee_per_gas = maxFeePerGas;
        r.max_priority_fee_per_gas = maxPriorityFeePerGas;
        r.gas_buffer_percent = gasBufferPercent;
        return r;
    }
}
