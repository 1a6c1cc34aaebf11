package org.vantor.aa;

import com.sun.jna.Pointer;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.Objects;

/**
 * A user-operation record (aa_userop): made by {@link Account#build} (nonce 0, the account's
 * deployment code, zero gas and fee fields, zero signature) or {@link Account#prepare}. It
 * remembers its EntryPoint (v0.7 for a Tessel account, v0.8 for an EIP-7702 account), copies what
 * it needs and may outlive its account and context. One record must not be used from two threads
 * at once.
 */
public final class UserOperation extends Handle {
    private UserOperation(Pointer ptr) {
        super("user operation", ptr, Native.LIB::aa_userop_destroy);
    }

    static UserOperation own(Pointer ptr) {
        return new UserOperation(ptr);
    }

    /** An operation of account executing calls (aa_userop_build). */
    public static UserOperation build(Account account, List<Call> calls) {
        Objects.requireNonNull(account, "account");
                Pointer[] out = new Pointer[1];
        try (Call.Array array = new Call.Array(calls); Use a = account.use()) {
            Calls.run(() -> Native.LIB.aa_userop_build(a.ptr, array.first, array.len(), out), false,
                    () -> Native.LIB.aa_userop_destroy(out[0]));
        }
        return own(out[0]);
    }

    /**
     * The 32-byte user-operation hash of the record's EntryPoint (v0.7's, or v0.8's EIP-712 hash),
     * bound to the record's chain id; an attached authorization is not part of it.
     */
    public byte[] hash(Account account) {
        Objects.requireNonNull(account, "account");
        byte[] out = new byte[32];
        try (Use u = use(); Use a = account.use()) {
            Calls.run(() -> Native.LIB.aa_userop_hash(u.ptr, a.ptr, out));
        }
        return out;
    }

    /**
     * Signs the hash with the account's signer and stores the signature (the EIP-191 message of the
     * hash for a Tessel account, the plain hash for an EIP-7702 account).
     */
    public void sign(Account account) {
        Objects.requireNonNull(account, "account");
        try (Use u = use(); Use a = account.use()) {
            Calls.net(() -> Native.LIB.aa_userop_sign(u.ptr, a.ptr));
        }
    }

    /** Stores a signature made elsewhere, as given (the library takes 1 to 4096 bytes). */
    public void setSignature(byte[] signature) {
        byte[] s = Args.bytes(signature, "signature");
        try (Use u = use()) {
            Calls.run(() -> Native.LIB.aa_userop_set_signature(u.ptr, s, Native.len(s.length)));
        }
    }

    /**
     * Attaches an authorization to an EntryPoint v0.8 record (of an EIP-7702 account), replacing any
     * attached one; null removes it. The hash is unchanged.
     */
    public void setAuthorization(Authorization authorization) {
        Native.AuthorizationRecord record = authorization == null ? null : authorization.record();
        try (Use u = use()) {
            Calls.run(() -> Native.LIB.aa_userop_set_authorization(u.ptr, record));
        }
    }

    /** The record as compact JSON text, every value a hex string; an attached authorization is the last member. */
    public String toJson() {
        Pointer[] data = new Pointer[1];
        long[] length = new long[1];
        try (Use u = use()) {
            Calls.run(() -> Native.LIB.aa_userop_to_json(u.ptr, data, length), false,
                    () -> Native.LIB.aa_free(data[0]));
        }
        return new String(Native.take(data[0], length[0]), StandardCharsets.UTF_8);
    }

    /** Merges a gas result object (JSON text) into the record. */
    public void applyGasJson(String json) {
        byte[] raw = Args.utf8(json, "json");
        try (Use u = use()) {
            Calls.run(() -> Native.LIB.aa_userop_apply_gas_json(u.ptr, raw, Native.len(raw.length)));
        }
    }

    /** Merges a paymaster result object (JSON text) into paymasterAndData. */
    public void applyPaymasterJson(String json) {
        byte[] raw = Args.utf8(json, "json");
        try (Use u = use()) {
            Calls.run(() -> Native.LIB.aa_userop_apply_paymaster_json(u.ptr, raw, Native.len(raw.length)));
        }
    }

    /** Submits the record as it stands through the account's context; returns its 32-byte hash. */
    public byte[] send(Account account) {
        Objects.requireNonNull(account, "account");
        byte[] out = new byte[32];
        try (Use u = use(); Use a = account.use()) {
            Calls.net(() -> Native.LIB.aa_userop_send(u.ptr, a.ptr, out));
        }
        return out;
    }

    /** The largest bump the library accepts (AA_REPLACE_MAX_BUMP_PERCENT). */
    public static final int MAX_BUMP_PERCENT = 1000;

    /**
     * Submits the replacement of this submitted operation that still waits (aa_userop_replace) and
     * returns its 32-byte hash; on success the record is the replacement, on failure unchanged.
     *
     * @param bumpPercent the least rise of both fees in percent (unsigned 32-bit); 0: the library's
     *     default; at most {@link #MAX_BUMP_PERCENT}
     */
    public byte[] replace(Account account, int bumpPercent) {
        Objects.requireNonNull(account, "account");
        byte[] out = new byte[32];
        try (Use u = use(); Use a = account.use()) {
            Calls.net(() -> Native.LIB.aa_userop_replace(u.ptr, a.ptr, bumpPercent, out));
        }
        return out;
    }

    @Override
    public String toString() {
        return "UserOperation[" + (isClosed() ? "closed" : "open") + "]";
    }
}
