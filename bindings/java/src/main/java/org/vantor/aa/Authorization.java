package org.vantor.aa;

import java.util.Arrays;

/**
 * An EIP-7702 authorization (aa_authorization): the signed tuple that delegates an address's code.
 * {@link Account#signAuthorization(long)} makes a signed one; one signed elsewhere is made with the
 * constructor. Whether yParity, r and s form a usable signature is the library's to judge when the
 * authorization is attached to an operation.
 *
 * @param chainId unsigned 64-bit (0 would mean every chain, which bundlers refuse)
 * @param address the delegate, 20 bytes
 * @param nonce the address's transaction nonce it is valid for (unsigned 64-bit)
 * @param yParity 0 or 1 (carried as a byte: 0 .. 255 accepted here)
 * @param r 32 bytes, big-endian
 * @param s 32 bytes, big-endian
 */
public record Authorization(long chainId, byte[] address, long nonce, int yParity, byte[] r, byte[] s) {
    public Authorization {
        address = Args.address(address, "Authorization.address");
        if (yParity < 0 || yParity > 255) {
            throw new IllegalArgumentException("Authorization.yParity must fit in a byte, got " + yParity);
        }
        r = Args.hash(r, "Authorization.r");
        s = Args.hash(s, "Authorization.s");
    }

    /** An unsigned authorization (y_parity 0, r and s zero): for its hash. */
    public Authorization(long chainId, byte[] address, long nonce) {
        this(chainId, address, nonce, 0, new byte[32], new byte[32]);
    }

    @Override
    public byte[] address() {
        return address.clone();
    }

    @Override
    public byte[] r() {
        return r.clone();
    }

    @Override
    public byte[] s() {
        return s.clone();
    }

    /** The 32-byte digest its signature signs (aa_authorization_hash); yParity, r and s are not part of it. */
    public byte[] hash() {
        Native.AuthorizationRecord record = record();
        byte[] out = new byte[32];
        Calls.run(() -> Native.LIB.aa_authorization_hash(record, out));
        return out;
    }

    Native.AuthorizationRecord record() {
        Native.AuthorizationRecord rec = new Native.AuthorizationRecord();
        rec.chain_id = chainId;
        rec.address = address.clone();
        rec.nonce = nonce;
        rec.y_parity = (byte) yParity;
        rec.r = r.clone();
        rec.s = s.clone();
        return rec;
    }

    static Authorization of(Native.AuthorizationRecord rec) {
        return new Authorization(rec.chain_id, rec.address, rec.nonce, rec.y_parity & 0xff, rec.r, rec.s);
    }

    @Override
    public boolean equals(Object o) {
        return o instanceof Authorization a && chainId == a.chainId && Arrays.equals(address, a.address)
                && nonce == a.nonce && yParity == a.yParity && Arrays.equals(r, a.r) && Arrays.equals(s, a.s);
    }

    @Override
    public int hashCode() {
        return Arrays.hashCode(new Object[] {chainId, Arrays.hashCode(address), nonce, yParity, Arrays.hashCode(r),
            Arrays.hashCode(s)});
    }

    @Override
    public String toString() {
        return "Authorization[chainId=" + Long.toUnsignedString(chainId) + ", address=" + Hex.encode(address)
                + ", nonce=" + Long.toUnsignedString(nonce) + ", yParity=" + yParity + ", r=" + Hex.encode(r) + ", s="
                + Hex.encode(s) + "]";
    }
}
