package org.vantor.aa;

import com.sun.jna.Pointer;
import java.util.Objects;
import java.util.function.Function;

/**
 * A key holder of the library (aa_signer): a local key, a generated key, a JSON-RPC signer, or the
 * host's own {@link HostSigner}. Accounts made over a signer keep it alive; one closed while
 * accounts use it is released after the last of them.
 */
public final class Signer extends Handle {
    private Signer(Pointer ptr) {
        super("signer", ptr, Native.LIB::aa_signer_destroy);
    }

    private static Signer start(Function<Pointer[], Integer> create) {
        Pointer[] out = new Pointer[1];
        Calls.run(() -> create.apply(out));
        return new Signer(out[0]);
    }

    /**
     * Holds a copy of a 32-byte secp256k1 private key (big-endian) inside the library, which wipes it
     * when the signer is released. The caller's array stays the caller's to clear.
     *
     * @throws IllegalArgumentException when key is not 32 bytes
     * @throws AaException ERR_INVALID_PRIVATE_KEY for 0 or a key not below the group order
     */
    public static Signer local(byte[] key) {
        Objects.requireNonNull(key, "key");
        if (key.length != 32) {
            throw new IllegalArgumentException("a private key is 32 bytes, got " + key.length);
        }
        return start(out -> Native.LIB.aa_signer_local(key, out));
    }

    /** A signer over a fresh key from the system's secure random source; the key cannot be read back. */
    public static Signer generate() {
        return start(Native.LIB::aa_signer_generate);
    }

    /**
     * Asks the JSON-RPC endpoint at url to sign for address (20 bytes): personal_sign for messages,
     * eth_sign for digests, through the library's own HTTP client.
     */
    public static Signer rpc(String url, byte[] address) {
        String u = Args.text(url, "url");
        byte[] a = Args.address(address, "address");
        return start(out -> Native.LIB.aa_signer_rpc(u, a, out));
    }

    /** A signer whose operations run the host's code. The signer holds host for as long as it lives. */
    public static Signer custom(HostSigner host) {
        Objects.requireNonNull(host, "host");
        Native.SignerCallbacksRecord record = new Native.SignerCallbacksRecord();
        record.sign_hash = (userData, hash, out) -> Calls.callback(
                () -> put(out, host.signHash(hash.getByteArray(0, 32))), 1, t -> 1);
        record.sign_message = (userData, message, length, out) -> Calls.callback(() -> {
            long n = length.longValue();
            return put(out, host.signMessage(n == 0 ? new byte[0] : message.getByteArray(0, (int) n)));
        }, 1, t -> 1);
        record.sign_typed_data_hash = (userData, hash, out) -> Calls.callback(
                () -> put(out, host.signTypedDataHash(hash.getByteArray(0, 32))), 1, t -> 1);
        // No failure value: on an exception the address stays as the library set it, and the
        // operation that asked throws the exception once it returns.
        record.get_address = (userData, out) -> Calls.callback(() -> {
            out.write(0, Args.address(host.address(), "HostSigner.address()"), 0, 20);
            return 0;
        }, 1, t -> 1);
        record.write();
        Signer signer = start(out -> Native.LIB.aa_signer_custom(record, null, out));
        // The record is kept by reference by the library, and the callbacks are called until the
        // signer is destroyed.
        signer.state.kept.put("callbacks", record);
        signer.state.kept.put("host", host);
        return signer;
    }

    private static int put(Pointer out, byte[] signature) {
        out.write(0, Args.fixed(signature, 65, "a signature"), 0, 65);
        return 0;
    }

    @Override
    public String toString() {
        return "Signer[" + (isClosed() ? "closed" : "open") + "]";
    }
}
