package org.vantor.aa;

import com.sun.jna.Memory;
import java.math.BigInteger;
import java.util.List;
import java.util.Objects;

/**
 * One call of the account: target (20 bytes), value in wei (0 .. 2^256-1), call data. Checked
 * when made: a wrong length or range is an IllegalArgumentException. Holds copies.
 */
public record Call(byte[] to, BigInteger value, byte[] data) {
    public Call {
        to = Args.address(to, "Call.to");
        Args.uint(value, 32, "Call.value");
        data = Args.bytes(data, "Call.data");
    }

    /** A call sending value wei to to, without data. */
    public Call(byte[] to, BigInteger value) {
        this(to, value, new byte[0]);
    }

    /** A call of to with data, sending nothing. */
    public Call(byte[] to, byte[] data) {
        this(to, BigInteger.ZERO, data);
    }

    @Override
    public byte[] to() {
        return to.clone();
    }

    @Override
    public byte[] data() {
        return data.clone();
    }

    @Override
    public boolean equals(Object o) {
        return o instanceof Call c && java.util.Arrays.equals(to, c.to) && value.equals(c.value)
                && java.util.Arrays.equals(data, c.data);
    }

    @Override
    public int hashCode() {
        return Objects.hash(java.util.Arrays.hashCode(to), value, java.util.Arrays.hashCode(data));
    }

    @Override
    public String toString() {
        return "Call[to=" + Hex.encode(to) + ", value=" + value + ", data=" + Hex.encode(data) + "]";
    }

    /** The aa_call array of calls and the memory of their data, in one block released by close(). */
    static final class Array implements AutoCloseable {
        /** The first record, or null for no calls (the library refuses a null array with its own status). */
        final Memory first;
        final int count;

        Array(List<Call> calls) {
            Objects.requireNonNull(calls, "calls");
            count = calls.size();
            if (count == 0) {
                first = null;
                return;
            }
            Call[] checked = new Call[count];
            long dataBytes = 0;
            for (int i = 0; i < count; i++) {
                checked[i] = Objects.requireNonNull(calls.get(i), "calls[" + i + "]");
                dataBytes += checked[i].data.length;
            }
            long records = (long) Native.CallRecord.SIZE * count;
            first = new Memory(records + Math.max(dataBytes, 1));
            first.clear();
            long at = records;
            for (int i = 0; i < count; i++) {
                Call c = checked[i];
                long base = (long) Native.CallRecord.SIZE * i;
                first.write(base + Native.CallRecord.TARGET, c.to, 0, 20);
                byte[] value = Args.uint(c.value, 32, "Call.value");
                first.write(base + Native.CallRecord.VALUE, value, 0, 32);
                if (c.data.length > 0) {
                    first.write(at, c.data, 0, c.data.length);
                    first.setPointer(base + Native.CallRecord.DATA, first.share(at));
                    first.setNativeLong(base + Native.CallRecord.DATA_LEN, Native.len(c.data.length));
                    at += c.data.length;
                }
            }
        }

        com.sun.jna.NativeLong len() {
            return Native.len(count);
        }

        /** Releases the native memory now rather than when the collector gets to it. */
        @Override
        public void close() {
            if (first != null) {
                first.close();
            }
        }
    }
}
