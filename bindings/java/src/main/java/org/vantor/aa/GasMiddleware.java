package org.vantor.aa;

/**
 * Where a send takes its fees from: a host function, or one of the library's own
 * ({@link #VANTOR}, {@link #NODE}). Called on the sending thread. An exception it throws ends the
 * send and is thrown by it (an {@link AaException} ends it with its own status, anything else with
 * ERR_RPC at the C boundary).
 */
@FunctionalInterface
public interface GasMiddleware {
    /** The fees for a send on context. */
    GasPrice price(Context context);

    /** The endpoint's vantor_getUserOperationGasPrice ("fast" tier): aa_gas_vantor. */
    GasMiddleware VANTOR = Context::gasVantor;

    /** Any standard node: 2 x base fee + tip, and the tip: aa_gas_node. */
    GasMiddleware NODE = Context::gasNode;
}
