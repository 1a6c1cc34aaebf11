package org.vantor.aa;

/**
 * The aa_status values of the C interface, AA_ prefix dropped. {@link AaException#status()}
 * carries the number as the library returned it; {@link #of(int)} maps it back.
 */
public enum Status {
    OK(0),
    ERR_NULL_ARGUMENT(1),
    ERR_OUT_OF_MEMORY(3),
    ERR_INVALID_PRIVATE_KEY(4),
    ERR_INVALID_VERSION(5),
    ERR_NULL_CONTEXT(6),
    ERR_NULL_ACCOUNT(7),
    ERR_NULL_USEROP(8),
    ERR_ADDRESS_DERIVATION(9),
    ERR_ENCODING(10),
    ERR_HASH(11),
    ERR_SIGNING(12),
    ERR_RPC(13),
    ERR_GAS_ESTIMATION(14),
    ERR_PAYMASTER(15),
    ERR_INVALID_CALLS(16),
    ERR_JSON_PARSE(18),
    ERR_JSON_SERIALIZE(19),
    ERR_NO_GAS_MIDDLEWARE(20),
    ERR_RECEIPT_TIMEOUT(22),
    ERR_RECEIPT(23),
    ERR_NULL_SIGNER(24),
    ERR_CANCELLED(25),
    ERR_INVALID_ARGUMENT(26),
    ERR_ACCOUNT_CODE(27);

    private final int code;

    Status(int code) {
        this.code = code;
    }

    /** The number the C interface uses. */
    public int code() {
        return code;
    }

    /** The name the library gives this status ("AA_ERR_RPC"), from aa_status_name. */
    public String cName() {
        return VantorAa.statusName(code);
    }

    /** The member of a status number, or null for a number this release does not name. */
    public static Status of(int code) {
        for (Status s : values()) {
            if (s.code == code) {
                return s;
            }
        }
        return null;
    }
}
