package org.vantor.aa;

/** The AA_REVERT_* kinds of a decoded reason. */
public enum RevertKind {
    /** no revert data */
    NONE(0),
    /** Error(string) */
    ERROR(1),
    /** Panic(uint256) */
    PANIC(2),
    /** any other selector: selector and raw arguments */
    CUSTOM(3),
    /** the EntryPoint's FailedOp / FailedOpWithRevert, or an "AAnn" reason */
    ENTRY_POINT(4);

    private final int code;

    RevertKind(int code) {
        this.code = code;
    }

    public int code() {
        return code;
    }

    /** The kind of a number, or null for one this release does not name. */
    public static RevertKind of(int code) {
        for (RevertKind k : values()) {
            if (k.code == code) {
                return k;
            }
        }
        return null;
    }
}
