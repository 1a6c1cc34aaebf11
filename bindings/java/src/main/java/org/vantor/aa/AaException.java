package org.vantor.aa;

/**
 * A failure reported by libvantor_aa: the status the C function returned, the calling thread's
 * message read right after the call (aa_get_last_error), and for network operations the record of
 * the last JSON-RPC error reply (aa_get_last_rpc_error) and the reason it carried
 * (aa_get_last_revert), read on the same thread before any other library call.
 *
 * <p>Unchecked: every call of the library can fail, mostly for reasons the immediate caller cannot
 * mend (the network, the bundler, the chain); a checked type would force a clause on every call and
 * cannot pass through the functional interfaces hosts hand in (middlewares, signers) nor through
 * Kotlin, which has no checked exceptions.
 */
public class AaException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    private final int status;
    private final String statusName;
    private final RpcError rpcError;
    private final Revert revert;

    public AaException(int status, String message, RpcError rpcError, Revert revert) {
        super(message == null ? "" : message);
        this.status = status;
        this.statusName = VantorAa.statusName(status);
        this.rpcError = rpcError;
        this.revert = revert;
    }

    /** The status as the C function returned it. */
    public int status() {
        return status;
    }

    /** The status as an enum member, or null for a number this release does not name. */
    public Status statusEnum() {
        return Status.of(status);
    }

    /** Whether the status is s. */
    public boolean is(Status s) {
        return status == s.code();
    }

    /** The status's macro name as the library spells it ("AA_ERR_RPC"). */
    public String statusName() {
        return statusName;
    }

    /**
     * The thread's last message as the library kept it (aa_get_last_error), unchanged ("" when there
     * is none). A failure that records none leaves the previous one in place, as in C.
     */
    @Override
    public String getMessage() {
        return super.getMessage();
    }

    /** The status, its name, the message, the RPC error and the reason, on one line. */
    @Override
    public String toString() {
        return getClass().getName() + ": " + describe(status, getMessage(), rpcError, revert);
    }

    /** The last JSON-RPC error reply of the failing network operation, or null. */
    public RpcError rpcError() {
        return rpcError;
    }

    /** The reason that reply carried, or null. */
    public Revert revert() {
        return revert;
    }

    private static String describe(int status, String message, RpcError rpc, Revert revert) {
        StringBuilder text = new StringBuilder(VantorAa.statusName(status)).append(" (").append(status).append(')');
        if (message != null && !message.isEmpty()) {
            text.append(": ").append(message);
        }
        if (rpc != null) {
            text.append(" [").append(rpc.method()).append(" answered ").append(rpc.code()).append(" \"")
                    .append(rpc.message()).append("\"]");
        }
        if (revert != null) {
            text.append(" reason: ").append(revert);
        }
        return text.toString();
    }

    /** The exception for a failed call, read from the thread's records right away. */
    static AaException last(int status, boolean network) {
        String message = Native.text(Native.LIB.aa_get_last_error());
        if (!network) {
            return new AaException(status, message, null, null);
        }
        return new AaException(status, message, RpcError.last(), Revert.last());
    }
}
