package org.vantor.aa;

/**
 * Who sponsors a send: a host function, or the library's own ERC-7677 client ({@link #VANTOR}).
 * Called on the sending thread, once for stub data and once for final data. An exception it throws
 * ends the send and is thrown by it (an {@link AaException} ends it with its own status, anything
 * else with ERR_PAYMASTER at the C boundary).
 */
@FunctionalInterface
public interface PaymasterMiddleware {
    /**
     * @param context the context of the send
     * @param userOpJson the operation as compact JSON text
     * @param entryPoint the EntryPoint address text
     * @param chainId the chain id (unsigned 64-bit)
     * @param isFinal true for final data, false for stub data
     */
    PaymasterResult sponsor(Context context, String userOpJson, String entryPoint, long chainId, boolean isFinal);

    /** The endpoint's ERC-7677 paymaster service: aa_paymaster_vantor. */
    PaymasterMiddleware VANTOR = Context::paymasterVantor;
}
