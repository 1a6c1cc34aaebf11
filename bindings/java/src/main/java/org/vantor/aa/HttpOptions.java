package org.vantor.aa;

import java.util.function.BooleanSupplier;

/**
 * Limits and connection handling of a context's built-in HTTP client, and the cancel hook of
 * every network operation on it (aa_http_options). Immutable; the with* methods return copies.
 *
 * @param connectTimeoutMs establishing a connection; 0: no limit of the library's own
 * @param requestTimeoutMs one whole HTTP exchange; 0: no limit
 * @param reuseConnections keep connections of the context open between calls
 * @param cancel polled while a network operation blocks (at least every 100 ms) and between the
 *     steps of a send: true stops it with ERR_CANCELLED; so does an exception, which the operation
 *     then throws. null: never.
 */
public record HttpOptions(int connectTimeoutMs, int requestTimeoutMs, boolean reuseConnections,
        BooleanSupplier cancel) {

    /** No limits, no reuse, no cancel hook: the library's defaults. */
    public static final HttpOptions DEFAULTS = new HttpOptions(0, 0, false, null);

    public HttpOptions withConnectTimeoutMs(int ms) {
        return new HttpOptions(ms, requestTimeoutMs, reuseConnections, cancel);
    }

    public HttpOptions withRequestTimeoutMs(int ms) {
        return new HttpOptions(connectTimeoutMs, ms, reuseConnections, cancel);
    }

    public HttpOptions withReuseConnections(boolean reuse) {
        return new HttpOptions(connectTimeoutMs, requestTimeoutMs, reuse, cancel);
    }

    public HttpOptions withCancel(BooleanSupplier hook) {
        return new HttpOptions(connectTimeoutMs, requestTimeoutMs, reuseConnections, hook);
    }
}
