package org.vantor.aa;

import java.util.Arrays;

/**
 * A decoded revert reason (aa_revert): why the EntryPoint, an account, a paymaster or a call refused.
 *
 * @param kind the kind's number (see {@link #revertKind()})
 * @param entryPointCode "AA21" and the like when the EntryPoint named one, else ""
 * @param message ERROR: the reason string; PANIC: the code's standard name; CUSTOM: the whole
 *     revert data as "0x" hex; ENTRY_POINT: the EntryPoint's reason, or the code's short meaning
 * @param panicCode PANIC (and an inner panic): the code, unsigned, saturated at 2^64-1
 * @param selector CUSTOM, and the inner selector of FailedOpWithRevert: 4 bytes
 * @param innerKind ENTRY_POINT: the kind of the account's or paymaster's own revert
 * @param innerMessage its message, as message is for that kind
 */
public record Revert(int kind, String entryPointCode, String message, long panicCode, byte[] selector,
        int innerKind, String innerMessage) implements java.io.Serializable {

    public Revert {
        selector = selector.clone();
    }

    @Override
    public byte[] selector() {
        return selector.clone();
    }

    /** The kind as an enum member (null for a number this release does not name). */
    public RevertKind revertKind() {
        return RevertKind.of(kind);
    }

    /** The inner kind as an enum member. */
    public RevertKind innerRevertKind() {
        return RevertKind.of(innerKind);
    }

    /**
     * Decodes ABI revert data offline (aa_decode_revert): Error(string), Panic(uint256), the
     * EntryPoint's FailedOp and FailedOpWithRevert, any other selector as CUSTOM; empty data gives
     * NONE.
     *
     * @throws AaException ERR_INVALID_ARGUMENT for data that is not a whole ABI encoding
     */
    public static Revert decode(byte[] data) {
        byte[] raw = Args.bytes(data, "revert data");
        Native.RevertRecord record = new Native.RevertRecord();
        Calls.run(() -> Native.LIB.aa_decode_revert(raw, Native.len(raw.length), record));
        return of(record);
    }

    /**
     * The calling thread's reason of the last JSON-RPC error reply that carried one
     * (aa_get_last_revert), or null. Every network operation clears it when it starts.
     */
    public static Revert last() {
        Native.RevertRecord record = new Native.RevertRecord();
        if (Native.LIB.aa_get_last_revert(record) == 0) {
            return null;
        }
        return of(record);
    }

    static Revert of(Native.RevertRecord r) {
        return new Revert(r.kind, Native.text(r.entry_point_code), Native.text(r.message), r.panic_code, r.selector,
                r.inner_kind, Native.text(r.inner_message));
    }

    @Override
    public boolean equals(Object o) {
        return o instanceof Revert r && kind == r.kind && entryPointCode.equals(r.entryPointCode)
                && message.equals(r.message) && panicCode == r.panicCode && Arrays.equals(selector, r.selector)
                && innerKind == r.innerKind && innerMessage.equals(r.innerMessage);
    }

    @Override
    public int hashCode() {
        return Arrays.hashCode(new Object[] {kind, entryPointCode, message, panicCode, Arrays.hashCode(selector),
            innerKind, innerMessage});
    }

    /** The reason as one line: the message, and the inner one in parentheses after it. */
    @Override
    public String toString() {
        String text = message;
        if (!entryPointCode.isEmpty() && !text.startsWith(entryPointCode)) {
            text = text.isEmpty() ? entryPointCode : entryPointCode + " " + text;
        }
        if (innerKind != RevertKind.NONE.code() && !innerMessage.isEmpty()) {
            text += " (" + innerMessage + ")";
        }
        return text;
    }
}
