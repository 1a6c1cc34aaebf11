package org.vantor.aa;

import java.math.BigInteger;
import java.nio.charset.StandardCharsets;

/**
 * A user operation's receipt as typed values (aa_receipt). Byte arrays are returned as copies.
 *
 * @param success whether the operation's call succeeded
 * @param userOpHash 32 bytes
 * @param sender the account, 20 bytes
 * @param nonce the operation's nonce
 * @param paymaster 20 bytes, all zero when none paid
 * @param actualGasCost wei
 * @param actualGasUsed gas
 * @param transactionHash of the bundle transaction, 32 bytes
 * @param blockNumber of the bundle transaction (unsigned 64-bit)
 * @param revert a failed operation's reason, kind NONE otherwise
 */
public record Receipt(boolean success, byte[] userOpHash, byte[] sender, BigInteger nonce, byte[] paymaster,
        BigInteger actualGasCost, BigInteger actualGasUsed, byte[] transactionHash, long blockNumber, Revert revert) {

    public Receipt {
        userOpHash = userOpHash.clone();
        sender = sender.clone();
        paymaster = paymaster.clone();
        transactionHash = transactionHash.clone();
    }

    @Override
    public byte[] userOpHash() {
        return userOpHash.clone();
    }

    @Override
    public byte[] sender() {
        return sender.clone();
    }

    @Override
    public byte[] paymaster() {
        return paymaster.clone();
    }

    @Override
    public byte[] transactionHash() {
        return transactionHash.clone();
    }

    /** Whether a paymaster paid (the paymaster address is not zero). */
    public boolean sponsored() {
        for (byte b : paymaster) {
            if (b != 0) {
                return true;
            }
        }
        return false;
    }

    /**
     * Reads a receipt's JSON text (aa_receipt_read): what {@link Account#waitForReceipt} returns, or
     * the result of eth_getUserOperationReceipt from any bundler.
     *
     * @throws AaException ERR_JSON_PARSE naming a required member that is missing or malformed
     */
    public static Receipt read(String json) {
        byte[] raw = Args.utf8(json, "json");
        Native.ReceiptRecord r = new Native.ReceiptRecord();
        r.revert.struct_size = r.revert.size();
        Calls.run(() -> Native.LIB.aa_receipt_read(raw, Native.len(raw.length), r));
        return of(r);
    }

    static Receipt read(byte[] json) {
        return read(new String(json, StandardCharsets.UTF_8));
    }

    private static Receipt of(Native.ReceiptRecord r) {
        return new Receipt(r.success != 0, r.user_op_hash, r.sender, new BigInteger(1, r.nonce), r.paymaster,
                new BigInteger(1, r.actual_gas_cost), new BigInteger(1, r.actual_gas_used), r.transaction_hash,
                r.block_number, Revert.of(r.revert));
    }

    @Override
    public boolean equals(Object o) {
        return o instanceof Receipt x && success == x.success && java.util.Arrays.equals(userOpHash, x.userOpHash)
                && java.util.Arrays.equals(sender, x.sender) && nonce.equals(x.nonce)
                && java.util.Arrays.equals(paymaster, x.paymaster) && actualGasCost.equals(x.actualGasCost)
                && actualGasUsed.equals(x.actualGasUsed) && java.util.Arrays.equals(transactionHash, x.transactionHash)
                && blockNumber == x.blockNumber && revert.equals(x.revert);
    }

    @Override
    public int hashCode() {
        return java.util.Arrays.hashCode(userOpHash);
    }

    @Override
    public String toString() {
        return "Receipt[success=" + success + ", userOpHash=" + Hex.encode(userOpHash) + ", sender="
                + Hex.encode(sender) + ", nonce=" + nonce + ", paymaster=" + Hex.encode(paymaster) + ", actualGasCost="
                + actualGasCost + ", actualGasUsed=" + actualGasUsed + ", transactionHash="
                + Hex.encode(transactionHash) + ", blockNumber=" + Long.toUnsignedString(blockNumber) + ", revert="
                + revert + "]";
    }
}
