package org.vantor.aa;

/**
 * The calling thread's record of the last JSON-RPC error reply (aa_rpc_error).
 *
 * @param code the reply's error code (0 when missing or not an integer)
 * @param httpStatus the HTTP status of that reply, 0 when a transport callback answered
 * @param method the method that failed
 * @param message the server's message text ("" when missing)
 * @param data the error's "data" member as compact JSON text ("" when absent)
 */
public record RpcError(long code, int httpStatus, String method, String message, String data)
        implements java.io.Serializable {
    /** The record as the library holds it on this thread, or null when none is set. */
    static RpcError last() {
        Native.RpcErrorRecord record = new Native.RpcErrorRecord();
        if (Native.LIB.aa_get_last_rpc_error(record) == 0) {
            return null;
        }
        return new RpcError(record.code, record.http_status, Native.text(record.method), Native.text(record.message),
                Native.text(record.data));
    }
}
