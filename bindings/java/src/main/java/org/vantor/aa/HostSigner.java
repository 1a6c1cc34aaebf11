package org.vantor.aa;

/**
 * A signer written by the host ({@link Signer#custom(HostSigner)}): each method gets its input and
 * returns a 65-byte signature r || s || v. An exception thrown by a method (or a signature of
 * another length, an IllegalArgumentException) fails the library operation that asked, which then
 * throws it.
 */
public interface HostSigner {
    /** The signer's 20-byte address. */
    byte[] address();

    /** Signs a message, applying EIP-191 itself (a Tessel account signs its operations this way). */
    byte[] signMessage(byte[] message);

    /**
     * Signs a 32-byte digest as given (an EIP-7702 account signs its operations and authorizations
     * this way). Without an override, those operations fail with UnsupportedOperationException.
     */
    default byte[] signHash(byte[] hash) {
        throw new UnsupportedOperationException("this HostSigner has no signHash");
    }

    /** Signs a 32-byte typed-data digest. Without an override: UnsupportedOperationException. */
    default byte[] signTypedDataHash(byte[] hash) {
        throw new UnsupportedOperationException("this HostSigner has no signTypedDataHash");
    }
}
