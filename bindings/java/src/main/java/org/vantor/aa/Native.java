package org.vantor.aa;

import com.sun.jna.Callback;
import com.sun.jna.Library;
import com.sun.jna.NativeLibrary;
import com.sun.jna.NativeLong;
import com.sun.jna.Pointer;
import com.sun.jna.Structure;

/**
 * The C interface of libvantor_aa as JNA declarations: the records, the
 * callback types and one method per exported function. size_t is carried as
 * NativeLong (the same width on the platforms the library builds for); out-parameters are
 * one-element arrays, which JNA copies back after the call without a native block of their own.
 * Nothing outside this package talks to it.
 */
final class Native {
    private Native() {}

    /** The release line this binding was written for. */
    static final int VERSION_MAJOR = 0;
    static final int VERSION_MINOR = 2;

    static final String LIBRARY_NAME = "vantor_aa";

    static final Lib LIB;
    static final NativeLibrary LIBRARY;
    static final String LIBRARY_VERSION;

    static {
        // Lengths come back through long[] (size_t*): the platforms the library builds for have a
        // 64-bit size_t.
        if (com.sun.jna.Native.SIZE_T_SIZE != 8) {
            throw new UnsatisfiedLinkError("this binding needs a 64-bit size_t");
        }
        NativeLibrary library = NativeLibrary.getInstance(LIBRARY_NAME);
        Lib lib = com.sun.jna.Native.load(LIBRARY_NAME, Lib.class,
                java.util.Map.of(Library.OPTION_STRING_ENCODING, "UTF-8"));
        String text = lib.aa_version();
        String[] parts = text.split("\\.");
        int major;
        int minor;
        try {
            major = Integer.parseInt(parts[0]);
            minor = Integer.parseInt(parts[1]);
        } catch (RuntimeException e) {
            throw new UnsatisfiedLinkError(library.getFile() + " reports an unreadable version \"" + text + "\"");
        }
        // Same major line, and at least the minor release whose functions are declared here.
        if (major != VERSION_MAJOR || minor < VERSION_MINOR) {
            throw new UnsatisfiedLinkError(library.getFile() + " is libvantor_aa " + text + "; this binding needs "
                    + VERSION_MAJOR + "." + VERSION_MINOR);
        }
        LIB = lib;
        LIBRARY = library;
        LIBRARY_VERSION = text;
    }

    // ---- callbacks ---------------------------------------------------------

    interface GasMiddlewareFn extends Callback {
        int invoke(Pointer ctx, Pointer out);
    }

    interface PaymasterMiddlewareFn extends Callback {
        int invoke(Pointer ctx, Pointer userOpJson, NativeLong userOpJsonLen, String entryPoint, long chainId,
                int isFinal, Pointer out);
    }

    interface HttpTransportFn extends Callback {
        int invoke(Pointer userData, String url, Pointer body, NativeLong bodyLen, Pointer outResponse,
                Pointer outResponseLen);
    }

    interface CancelFn extends Callback {
        int invoke(Pointer userData);
    }

    interface LogFn extends Callback {
        void invoke(Pointer userData, Pointer line);
    }

    interface SignHashFn extends Callback {
        int invoke(Pointer userData, Pointer hash32, Pointer outSig65);
    }

    interface SignMessageFn extends Callback {
        int invoke(Pointer userData, Pointer message, NativeLong messageLen, Pointer outSig65);
    }

    interface GetAddressFn extends Callback {
        void invoke(Pointer userData, Pointer outAddress20);
    }

    // ---- records -----------------------------------------------------------

    @Structure.FieldOrder({"code", "http_status", "method", "message", "data"})
    public static final class RpcErrorRecord extends Structure {
        public long code;
        public int http_status;
        public Pointer method;
        public Pointer message;
        public Pointer data;
    }

    @Structure.FieldOrder({"struct_size", "kind", "entry_point_code", "message", "panic_code", "selector",
            "inner_kind", "inner_message"})
    public static class RevertRecord extends Structure {
        public int struct_size;
        public int kind;
        public byte[] entry_point_code = new byte[5];
        public byte[] message = new byte[512];
        public long panic_code;
        public byte[] selector = new byte[4];
        public int inner_kind;
        public byte[] inner_message = new byte[512];

        public RevertRecord() {
            struct_size = size();
        }

        public static final class ByValue extends RevertRecord implements Structure.ByValue {}
    }

    @Structure.FieldOrder({"struct_size", "success", "user_op_hash", "sender", "nonce", "paymaster",
            "actual_gas_cost", "actual_gas_used", "transaction_hash", "block_number", "revert"})
    public static final class ReceiptRecord extends Structure {
        public int struct_size;
        public int success;
        public byte[] user_op_hash = new byte[32];
        public byte[] sender = new byte[20];
        public byte[] nonce = new byte[32];
        public byte[] paymaster = new byte[20];
        public byte[] actual_gas_cost = new byte[32];
        public byte[] actual_gas_used = new byte[32];
        public byte[] transaction_hash = new byte[32];
        public long block_number;
        public RevertRecord.ByValue revert = new RevertRecord.ByValue();

        public ReceiptRecord() {
            struct_size = size();
        }
    }

    @Structure.FieldOrder({"max_fee_per_gas", "max_priority_fee_per_gas"})
    public static final class GasPriceRecord extends Structure {
        public long max_fee_per_gas;
        public long max_priority_fee_per_gas;

        public GasPriceRecord() {}

        public GasPriceRecord(Pointer p) {
            super(p);
        }
    }

    @Structure.FieldOrder({"paymaster", "paymaster_verification_gas_limit", "paymaster_post_op_gas_limit",
            "paymaster_data", "paymaster_data_len"})
    public static final class PaymasterResultRecord extends Structure {
        public byte[] paymaster = new byte[20];
        public long paymaster_verification_gas_limit;
        public long paymaster_post_op_gas_limit;
        public Pointer paymaster_data;
        public NativeLong paymaster_data_len = new NativeLong(0);

        public PaymasterResultRecord() {}

        public PaymasterResultRecord(Pointer p) {
            super(p);
        }
    }

    @Structure.FieldOrder({"struct_size", "connect_timeout_ms", "request_timeout_ms", "reuse_connections",
            "cancel", "cancel_user_data"})
    public static final class HttpOptionsRecord extends Structure {
        public int struct_size;
        public int connect_timeout_ms;
        public int request_timeout_ms;
        public int reuse_connections;
        public CancelFn cancel;
        public Pointer cancel_user_data;

        public HttpOptionsRecord() {
            struct_size = size();
        }
    }

    @Structure.FieldOrder({"sign_hash", "sign_message", "sign_typed_data_hash", "get_address"})
    public static final class SignerCallbacksRecord extends Structure {
        public SignHashFn sign_hash;
        public SignMessageFn sign_message;
        public SignHashFn sign_typed_data_hash;
        public GetAddressFn get_address;
    }

    /**
     * aa_call. Arrays of it are written straight into one block (Call.Array) at the offsets JNA
     * computes here once, rather than through a Structure per call.
     */
    @Structure.FieldOrder({"target", "value", "data", "data_len"})
    public static class CallRecord extends Structure {
        public byte[] target = new byte[20];
        public byte[] value = new byte[32];
        public Pointer data;
        public NativeLong data_len = new NativeLong(0);

        static final int SIZE;
        static final int TARGET;
        static final int VALUE;
        static final int DATA;
        static final int DATA_LEN;

        static {
            CallRecord layout = new CallRecord();
            SIZE = layout.size();
            TARGET = layout.fieldOffset("target");
            VALUE = layout.fieldOffset("value");
            DATA = layout.fieldOffset("data");
            DATA_LEN = layout.fieldOffset("data_len");
        }
    }

    @Structure.FieldOrder({"struct_size", "nonce_key", "call_gas_limit", "verification_gas_limit",
            "pre_verification_gas", "max_fee_per_gas", "max_priority_fee_per_gas", "gas_buffer_percent"})
    public static final class SendOptionsRecord extends Structure {
        public int struct_size;
        public byte[] nonce_key = new byte[24];
        public long call_gas_limit;
        public long verification_gas_limit;
        public long pre_verification_gas;
        public long max_fee_per_gas;
        public long max_priority_fee_per_gas;
        public int gas_buffer_percent;

        public SendOptionsRecord() {
            struct_size = size();
        }
    }

    @Structure.FieldOrder({"struct_size", "chain_id", "address", "nonce", "y_parity", "r", "s"})
    public static final class AuthorizationRecord extends Structure {
        public int struct_size;
        public long chain_id;
        public byte[] address = new byte[20];
        public long nonce;
        public byte y_parity;
        public byte[] r = new byte[32];
        public byte[] s = new byte[32];

        public AuthorizationRecord() {
            struct_size = size();
        }
    }

    // ---- functions ---------------------------------------------------------

    interface Lib extends Library {
        String aa_version();

        String aa_status_name(int status);

        Pointer aa_get_last_error();

        int aa_get_last_rpc_error(RpcErrorRecord out);

        int aa_decode_revert(byte[] data, NativeLong dataLen, RevertRecord out);

        int aa_get_last_revert(RevertRecord out);

        void aa_free(Pointer ptr);

        int aa_context_create(String projectId, String reserved, String rpcUrl, long chainId,
                Pointer[] outContext);

        int aa_context_destroy(Pointer ctx);

        int aa_context_set_gas_middleware(Pointer ctx, GasMiddlewareFn middleware);

        int aa_context_set_gas_middleware(Pointer ctx, Pointer builtin);

        int aa_context_set_paymaster_middleware(Pointer ctx, PaymasterMiddlewareFn middleware);

        int aa_context_set_paymaster_middleware(Pointer ctx, Pointer builtin);

        int aa_context_set_http_transport(Pointer ctx, HttpTransportFn transport, Pointer userData);

        int aa_context_set_paymaster_context(Pointer ctx, byte[] json, NativeLong jsonLen);

        int aa_context_set_log(Pointer ctx, LogFn fn, Pointer userData);

        int aa_context_set_http_options(Pointer ctx, HttpOptionsRecord options);

        int aa_signer_local(byte[] privateKey, Pointer[] outSigner);

        int aa_signer_generate(Pointer[] outSigner);

        int aa_signer_rpc(String url, byte[] address, Pointer[] outSigner);

        int aa_signer_custom(SignerCallbacksRecord callbacks, Pointer userData, Pointer[] outSigner);

        void aa_signer_destroy(Pointer signer);

        int aa_account_create(Pointer ctx, Pointer signer, int version, int index, Pointer[] out);

        int aa_account_create_7702(Pointer ctx, Pointer signer, byte[] implementation20, Pointer[] out);

        int aa_account_get_address(Pointer account, byte[] outAddress20);

        int aa_account_get_nonce(Pointer account, byte[] nonceKey24, byte[] outNonce32);

        int aa_account_is_deployed(Pointer account, int[] outDeployed);

        int aa_account_destroy(Pointer account);

        int aa_userop_build(Pointer account, Pointer calls, NativeLong callsLen, Pointer[] out);

        int aa_userop_destroy(Pointer userop);

        int aa_userop_hash(Pointer userop, Pointer account, byte[] outHash);

        int aa_userop_sign(Pointer userop, Pointer account);

        int aa_userop_set_signature(Pointer userop, byte[] sig, NativeLong sigLen);

        int aa_userop_to_json(Pointer userop, Pointer[] outJson, long[] outJsonLen);

        int aa_userop_apply_gas_json(Pointer userop, byte[] json, NativeLong jsonLen);

        int aa_userop_apply_paymaster_json(Pointer userop, byte[] json, NativeLong jsonLen);

        int aa_authorization_hash(AuthorizationRecord auth, byte[] outHash32);

        int aa_account_sign_authorization(Pointer account, long nonce, AuthorizationRecord outAuth);

        int aa_userop_set_authorization(Pointer userop, AuthorizationRecord auth);

        int aa_verify_signature(Pointer ctx, byte[] address20, byte[] hash32, byte[] signature, NativeLong signatureLen,
                int[] outValid);

        int aa_account_wrap_signature(Pointer account, byte[] signature, NativeLong signatureLen,
                Pointer[] out, long[] outLen);

        int aa_gas_vantor(Pointer ctx, GasPriceRecord out);

        int aa_gas_node(Pointer ctx, GasPriceRecord out);

        int aa_paymaster_vantor(Pointer ctx, byte[] userOpJson, NativeLong userOpJsonLen, String entryPoint,
                long chainId, int isFinal, PaymasterResultRecord out);

        int aa_send_userop(Pointer account, Pointer calls, NativeLong callsLen, byte[] outHash);

        int aa_send_userop_with(Pointer account, Pointer calls, NativeLong callsLen, SendOptionsRecord options,
                byte[] outHash);

        int aa_prepare_userop(Pointer account, Pointer calls, NativeLong callsLen, SendOptionsRecord options,
                Pointer[] out);

        int aa_userop_send(Pointer userop, Pointer account, byte[] outHash);

        int aa_userop_replace(Pointer userop, Pointer account, int bumpPercent, byte[] outHash);

        int aa_wait_for_user_operation_receipt(Pointer account, byte[] userOpHash, int timeoutMs, int pollIntervalMs,
                Pointer[] outJson, long[] outLen);

        int aa_receipt_read(byte[] json, NativeLong jsonLen, ReceiptRecord out);

        int aa_get_user_operation_status(Pointer account, byte[] userOpHash, int[] outStatus);
    }

    // ---- helpers -----------------------------------------------------------

    static NativeLong len(long n) {
        return new NativeLong(n);
    }

    /** The bytes of a buffer the library handed over; released with aa_free whatever happens. */
    static byte[] take(Pointer buffer, long length) {
        try {
            return buffer == null || length == 0 ? new byte[0] : buffer.getByteArray(0, (int) length);
        } finally {
            LIB.aa_free(buffer);
        }
    }

    /** A C-heap (malloc) copy of data for the library to release with free(); null for empty data. */
    static Pointer heapCopy(byte[] data) {
        if (data.length == 0) {
            return null;
        }
        long peer = com.sun.jna.Native.malloc(data.length);
        if (peer == 0) {
            throw new OutOfMemoryError("malloc(" + data.length + ") failed");
        }
        Pointer block = new Pointer(peer);
        block.write(0, data, 0, data.length);
        return block;
    }

    /** NUL-terminated UTF-8 text at p ("" for null). */
    static String text(Pointer p) {
        return p == null ? "" : p.getString(0, "UTF-8");
    }

    /** NUL-terminated UTF-8 text in a fixed char array. */
    static String text(byte[] chars) {
        int n = 0;
        while (n < chars.length && chars[n] != 0) {
            n++;
        }
        return new String(chars, 0, n, java.nio.charset.StandardCharsets.UTF_8);
    }
}
