package org.vantor.aa;

import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.util.Objects;

/** The checks at the boundary: lengths and ranges of what goes to C, before any call. */
final class Args {
    private Args() {}

    static final BigInteger TWO_256 = BigInteger.ONE.shiftLeft(256);

    static byte[] bytes(byte[] value, String what) {
        return Objects.requireNonNull(value, what).clone();
    }

    /** A copy of value, which must be exactly size bytes (IllegalArgumentException otherwise). */
    static byte[] fixed(byte[] value, int size, String what) {
        Objects.requireNonNull(value, what);
        if (value.length != size) {
            throw new IllegalArgumentException(what + " must be " + size + " bytes, got " + value.length);
        }
        return value.clone();
    }

    static byte[] address(byte[] value, String what) {
        return fixed(value, 20, what);
    }

    static byte[] hash(byte[] value, String what) {
        return fixed(value, 32, what);
    }

    /** An unsigned value below 2^(8*size) as size big-endian bytes. */
    static byte[] uint(BigInteger value, int size, String what) {
        Objects.requireNonNull(value, what);
        if (value.signum() < 0 || value.bitLength() > size * 8) {
            throw new IllegalArgumentException(what + " must be in 0 .. 2^" + (size * 8) + "-1, got " + value);
        }
        byte[] raw = value.toByteArray();
        byte[] out = new byte[size];
        int n = Math.min(raw.length, size);
        System.arraycopy(raw, raw.length - n, out, size - n, n);
        return out;
    }

    /** A text argument for a C string: no NUL inside (IllegalArgumentException otherwise). */
    static String text(String value, String what) {
        Objects.requireNonNull(value, what);
        if (value.indexOf('\0') >= 0) {
            throw new IllegalArgumentException(what + " must not contain NUL");
        }
        return value;
    }

    static byte[] utf8(String value, String what) {
        return Objects.requireNonNull(value, what).getBytes(StandardCharsets.UTF_8);
    }
}
