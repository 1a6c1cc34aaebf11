package org.vantor.aa;

import java.util.Objects;

/** "0x" hex text of bytes and back: a convenience for hosts (the library's texts are the same form). */
public final class Hex {
    private Hex() {}

    private static final char[] DIGITS = "0123456789abcdef".toCharArray();

    /** "0x" followed by two lowercase hex digits per byte. */
    public static String encode(byte[] data) {
        char[] out = new char[2 + data.length * 2];
        out[0] = '0';
        out[1] = 'x';
        for (int i = 0; i < data.length; i++) {
            out[2 + 2 * i] = DIGITS[(data[i] >> 4) & 0xf];
            out[3 + 2 * i] = DIGITS[data[i] & 0xf];
        }
        return new String(out);
    }

    /**
     * The bytes of "0x"-prefixed hex text (either case).
     *
     * @throws IllegalArgumentException for text without "0x", with an odd number of digits or a
     *     character that is no hex digit
     */
    public static byte[] decode(String text) {
        Objects.requireNonNull(text, "text");
        if (!(text.startsWith("0x") || text.startsWith("0X"))) {
            throw new IllegalArgumentException("hex text must start with 0x");
        }
        int n = text.length() - 2;
        if (n % 2 != 0) {
            throw new IllegalArgumentException("hex text has an odd number of digits");
        }
        byte[] out = new byte[n / 2];
        for (int i = 0; i < out.length; i++) {
            int hi = Character.digit(text.charAt(2 + 2 * i), 16);
            int lo = Character.digit(text.charAt(3 + 2 * i), 16);
            if (hi < 0 || lo < 0) {
                throw new IllegalArgumentException("not a hex digit in " + text);
            }
            out[i] = (byte) (hi << 4 | lo);
        }
        return out;
    }
}
