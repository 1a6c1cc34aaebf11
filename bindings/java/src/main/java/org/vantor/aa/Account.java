package org.vantor.aa;

import com.sun.jna.Pointer;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.Objects;

/**
 * A smart account over a context and a signer (aa_account): a Tessel account at its counterfactual
 * address (EntryPoint v0.7), or, made with {@link #eip7702}, the signer's own address as an
 * EIP-7702 account (EntryPoint v0.8).
 *
 * <p>The account keeps its context and signer alive: closing either while the account lives
 * defers their release until the account is closed.
 */
public final class Account extends Handle {
    private final Context context;
    private final Signer signer;
    private final byte[] address;
    private final Integer version;
    private final Integer index;
    private final byte[] implementation;

    private Account(Context context, Signer signer, Pointer ptr, Handle.Use ctxUse, Handle.Use signerUse,
            byte[] address, Integer version, Integer index, byte[] implementation) {
        super("account", ptr, p -> {
            Native.LIB.aa_account_destroy(p);
            signerUse.close();
            ctxUse.close();
        });
        this.context = context;
        this.signer = signer;
        this.address = address;
        this.version = version;
        this.index = index;
        this.implementation = implementation;
    }

    /** A Tessel account of version (0, 1 or 2) and index (unsigned 32-bit) owned by signer. */
    public static Account tessel(Context context, Signer signer, int version, int index) {
        return create(context, signer, version, index, null,
                (c, s, out) -> Native.LIB.aa_account_create(c, s, version, index, out));
    }

    /** The EIP-7702 account of the signer's own address, delegating to Simple7702Account. */
    public static Account eip7702(Context context, Signer signer) {
        return create(context, signer, null, null, Hex.decode(VantorAa.SIMPLE_7702_ACCOUNT),
                (c, s, out) -> Native.LIB.aa_account_create_7702(c, s, null, out));
    }

    /** The EIP-7702 account of the signer's own address, delegating to implementation (20 bytes). */
    public static Account eip7702(Context context, Signer signer, byte[] implementation) {
        byte[] impl = Args.address(implementation, "implementation");
        return create(context, signer, null, null, impl,
                (c, s, out) -> Native.LIB.aa_account_create_7702(c, s, impl, out));
    }

    private interface Create {
        int apply(Pointer ctx, Pointer signer, Pointer[] out);
    }

    private static Account create(Context context, Signer signer, Integer version, Integer index,
            byte[] implementation, Create create) {
        Objects.requireNonNull(context, "context");
        Objects.requireNonNull(signer, "signer");
        // The account counts as a user of its context and signer until it is destroyed.
        Handle.Use ctxUse = context.use();
        Handle.Use borrowed = null;
        try {
            borrowed = signer.use();
        } finally {
            if (borrowed == null) {
                ctxUse.close();
            }
        }
        Handle.Use signerUse = borrowed;
        Pointer[] out = new Pointer[1];
        byte[] raw = new byte[20];
        // Whatever a host callback throws (checked exceptions from Kotlin included), nothing stays
        // borrowed or allocated.
        boolean made = false;
        boolean done = false;
        try {
            Calls.run(() -> create.apply(ctxUse.ptr, signerUse.ptr, out), false,
                    () -> Native.LIB.aa_account_destroy(out[0]));
            made = true;
            Calls.run(() -> Native.LIB.aa_account_get_address(out[0], raw));
            Account account = new Account(context, signer, out[0], ctxUse, signerUse, raw, version, index,
                    implementation);
            done = true;
            return account;
        } finally {
            if (!done) {
                if (made) {
                    Native.LIB.aa_account_destroy(out[0]);
                }
                signerUse.close();
                ctxUse.close();
            }
        }
    }

    public Context context() {
        return context;
    }

    public Signer signer() {
        return signer;
    }

    /** The account's 20-byte address (a copy). */
    public byte[] address() {
        return address.clone();
    }

    /** The address as "0x" + 40 lowercase hex digits. */
    public String addressHex() {
        return Hex.encode(address);
    }

    /** A Tessel account's version, null for an EIP-7702 account. */
    public Integer version() {
        return version;
    }

    /** A Tessel account's index, null for an EIP-7702 account. */
    public Integer index() {
        return index;
    }

    /** An EIP-7702 account's delegate (20 bytes), null for a Tessel account. */
    public byte[] implementation() {
        return implementation == null ? null : implementation.clone();
    }

    public boolean isEip7702() {
        return implementation != null;
    }

    /** The offline record of calls: {@link UserOperation#build}. */
    public UserOperation build(List<Call> calls) {
        return UserOperation.build(this, calls);
    }

    public UserOperation build(Call... calls) {
        return UserOperation.build(this, List.of(calls));
    }

    /**
     * Sends calls in one user operation and returns its 32-byte hash: nonce, encoding, fees,
     * sponsorship, gas estimate, signature and submission in one blocking call (aa_send_userop).
     */
    public byte[] send(List<Call> calls) {
        return send(calls, null);
    }

    public byte[] send(Call... calls) {
        return send(List.of(calls), null);
    }

    /** As {@link #send(List)} with options (aa_send_userop_with); null options: aa_send_userop. */
    public byte[] send(List<Call> calls, SendOptions options) {
                Native.SendOptionsRecord record = options == null ? null : options.record();
        byte[] out = new byte[32];
        try (Call.Array array = new Call.Array(calls); Use u = use()) {
            if (record == null) {
                Calls.net(() -> Native.LIB.aa_send_userop(u.ptr, array.first, array.len(), out));
            } else {
                Calls.net(() -> Native.LIB.aa_send_userop_with(u.ptr, array.first, array.len(), record, out));
            }
        }
        return out;
    }

    /**
     * Runs every step of a send up to the final paymaster data, without signing or submitting
     * (aa_prepare_userop): a record (signature 65 zero bytes) to inspect, sign and send.
     */
    public UserOperation prepare(List<Call> calls, SendOptions options) {
                Native.SendOptionsRecord record = options == null ? null : options.record();
        Pointer[] out = new Pointer[1];
        try (Call.Array array = new Call.Array(calls); Use u = use()) {
            Calls.run(() -> Native.LIB.aa_prepare_userop(u.ptr, array.first, array.len(), record, out), true,
                    () -> Native.LIB.aa_userop_destroy(out[0]));
        }
        return UserOperation.own(out[0]);
    }

    public UserOperation prepare(List<Call> calls) {
        return prepare(calls, null);
    }

    /** The account's EntryPoint nonce for key 0. */
    public BigInteger nonce() {
        return nonce((byte[]) null);
    }

    /** The account's EntryPoint nonce for a 192-bit key. */
    public BigInteger nonce(BigInteger key) {
        return nonce(Args.uint(key, 24, "key"));
    }

    /** The account's EntryPoint nonce for a key of 24 big-endian bytes (null: key 0). */
    public BigInteger nonce(byte[] key24) {
        byte[] key = key24 == null ? null : Args.fixed(key24, 24, "key");
        byte[] out = new byte[32];
        try (Use u = use()) {
            Calls.net(() -> Native.LIB.aa_account_get_nonce(u.ptr, key, out));
        }
        return new BigInteger(1, out);
    }

    /**
     * Whether the account has code at "latest"; for an EIP-7702 account, whether that code is the
     * delegation to its own delegate.
     */
    public boolean isDeployed() {
        int[] out = new int[1];
        try (Use u = use()) {
            Calls.net(() -> Native.LIB.aa_account_is_deployed(u.ptr, out));
        }
        return out[0] != 0;
    }

    /**
     * An EIP-7702 account's authorization of its delegation for the address's transaction nonce
     * (unsigned 64-bit), signed (aa_account_sign_authorization).
     */
    public Authorization signAuthorization(long nonce) {
        Native.AuthorizationRecord record = new Native.AuthorizationRecord();
        try (Use u = use()) {
            Calls.net(() -> Native.LIB.aa_account_sign_authorization(u.ptr, nonce, record));
        }
        return Authorization.of(record);
    }

    /**
     * A Tessel account's signature wrapped for verifiers while the account may not be deployed yet
     * (ERC-6492, aa_account_wrap_signature).
     */
    public byte[] wrapSignature(byte[] signature) {
        byte[] s = Args.bytes(signature, "signature");
        Pointer[] data = new Pointer[1];
        long[] length = new long[1];
        try (Use u = use()) {
            Calls.run(() -> Native.LIB.aa_account_wrap_signature(u.ptr, s, Native.len(s.length), data, length), false,
                    () -> Native.LIB.aa_free(data[0]));
        }
        return Native.take(data[0], length[0]);
    }

    /** Where an operation (its 32-byte hash) stands, asked through the account's context. */
    public OperationStatus status(byte[] userOpHash) {
        byte[] h = Args.hash(userOpHash, "userOpHash");
        int[] out = new int[1];
        try (Use u = use()) {
            Calls.net(() -> Native.LIB.aa_get_user_operation_status(u.ptr, h, out));
        }
        int v = out[0];
        OperationStatus[] all = OperationStatus.values();
        return v >= 0 && v < all.length ? all[v] : OperationStatus.UNKNOWN;
    }

    /**
     * Polls for the receipt of an operation (32-byte hash) and returns it as JSON text; 0 means the
     * library's defaults (aa_wait_for_user_operation_receipt). Times are unsigned 32-bit ms.
     */
    public String waitForReceipt(byte[] userOpHash, int timeoutMs, int pollIntervalMs) {
        return new String(waitRaw(userOpHash, timeoutMs, pollIntervalMs), StandardCharsets.UTF_8);
    }

    /** {@link #waitForReceipt}, read as a {@link Receipt}. */
    public Receipt waitForReceiptTyped(byte[] userOpHash, int timeoutMs, int pollIntervalMs) {
        return Receipt.read(waitRaw(userOpHash, timeoutMs, pollIntervalMs));
    }

    private byte[] waitRaw(byte[] userOpHash, int timeoutMs, int pollIntervalMs) {
        byte[] h = Args.hash(userOpHash, "userOpHash");
        Pointer[] data = new Pointer[1];
        long[] length = new long[1];
        try (Use u = use()) {
            Calls.run(() -> Native.LIB.aa_wait_for_user_operation_receipt(u.ptr, h, timeoutMs, pollIntervalMs, data,
                    length), true, () -> Native.LIB.aa_free(data[0]));
        }
        return Native.take(data[0], length[0]);
    }

    @Override
    public String toString() {
        String kind = implementation != null ? "7702 -> " + Hex.encode(implementation) : "v" + version + "/"
                + Integer.toUnsignedString(index);
        return "Account[" + addressHex() + " " + kind + (isClosed() ? " closed" : "") + "]";
    }
}
