package org.vantor.aa;

/**
 * What a paymaster answers for one phase of a send.
 *
 * @param paymaster the paymaster address, 20 bytes
 * @param paymasterData its data (may be empty)
 * @param verificationGasLimit not read by the library (unsigned 64-bit)
 * @param postOpGasLimit read in the stub phase (unsigned 64-bit)
 */
public record PaymasterResult(byte[] paymaster, byte[] paymasterData, long verificationGasLimit,
        long postOpGasLimit) {
    public PaymasterResult {
        paymaster = Args.address(paymaster, "PaymasterResult.paymaster");
        paymasterData = Args.bytes(paymasterData, "PaymasterResult.paymasterData");
    }

    @Override
    public byte[] paymaster() {
        return paymaster.clone();
    }

    @Override
    public byte[] paymasterData() {
        return paymasterData.clone();
    }
}
