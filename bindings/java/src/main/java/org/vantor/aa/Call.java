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

    /** The aa_call array of calls and the memory of their data, released by close(). */
    static final class Array implements AutoCloseable {
        final Native.CallRecord first;
        final int count;
        @SuppressWarnings("unused") // the data the records point at
        private final Memory[] buffers;

        Array(List<Call> calls) {
            Objects.requireNonNull(calls, "calls");
            count = calls.size();
            buffers = new Memory[count];
            if (count == 0) {
                // A null array: the library refuses it with its own status.
                first = null;
                return;
            }
            first = new Native.CallRecord();
            Native.CallRecord[] records = (Native.CallRecord[]) first.toArray(count);
            for (int i = 0; i < count; i++) {
                Call c = Objects.requireNonNull(calls.get(i), "calls[" + i + "]");
                Native.CallRecord r = records[i];
                r.target = c.to;
                r.value = Args.uint(c.value, 32, "Call.value");
                if (c.data.length > 0) {
                    buffers[i] = new Memory(c.data.length);
                    buffers[i].write(0, c.data, 0, c.data.length);
                    r.data = buffers[i];
                    r.data_len = Native.len(c.data.length);
                }
                r.write();
            }
        }

        com.sun.jna.NativeLong len() {
            return Native.len(count);
        }

        /** Releases the native memory now rather than when the collector gets to it. */
        @Override
        public void close() {
            for (Memory m : buffers) {
                if (m != null) {
                    m.close();
                }
            }
            if (first != null && first.getPointer() instanceof Memory m) {
                m.close();
            }
        }
    }
}
