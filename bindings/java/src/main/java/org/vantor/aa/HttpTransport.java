package org.vantor.aa;

/**
 * Carries a context's JSON-RPC requests instead of the built-in HTTP client. Called on the thread
 * of the operation. Returning null, or throwing, means no response body was obtained (the exception
 * is then thrown by the operation).
 */
@FunctionalInterface
public interface HttpTransport {
    /**
     * @param url the endpoint URL
     * @param body the request body (compact JSON)
     * @return the response body, or null when none was obtained
     */
    byte[] post(String url, byte[] body);
}
