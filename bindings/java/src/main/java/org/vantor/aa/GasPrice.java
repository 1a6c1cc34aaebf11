package org.vantor.aa;

/**
 * Fee values of a gas middleware, wei per gas: each an unsigned 64-bit value carried in a long
 * (use {@link Long#toUnsignedString(long)} to print values at or above 2^63).
 */
public record GasPrice(long maxFeePerGas, long maxPriorityFeePerGas) {}
