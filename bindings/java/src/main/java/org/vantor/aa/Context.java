package org.vantor.aa;

import com.sun.jna.Pointer;
import java.lang.ref.WeakReference;
import java.nio.charset.StandardCharsets;
import java.util.Map;
import java.util.Objects;
import java.util.concurrent.ConcurrentHashMap;
import java.util.function.Consumer;

/**
 * One chain and one JSON-RPC endpoint, with the hooks of its operations (aa_context).
 *
 * <p>Close it (try-with-resources) after the accounts made from it; a context closed while
 * accounts still use it is released after the last of them. Hooks and options are set before the
 * context is shared between threads; operations may then run on it from several threads. Every hook
 * handed in is held by the context for as long as the library may call it.
 */
public final class Context extends Handle {
    /** Middlewares get the context pointer only: the Java object is found again through this map. */
    private static final Map<Long, WeakReference<Context>> CONTEXTS = new ConcurrentHashMap<>();

    private final long chainId;
    private final String rpcUrl;
    private final String projectId;

    private Context(long chainId, String rpcUrl, String projectId, Pointer ptr) {
        super("context", ptr, p -> {
            CONTEXTS.remove(Pointer.nativeValue(p));
            Native.LIB.aa_context_destroy(p);
        });
        this.chainId = chainId;
        this.rpcUrl = rpcUrl;
        this.projectId = projectId;
        CONTEXTS.put(Pointer.nativeValue(ptr), new WeakReference<>(this));
    }

    /** A context whose endpoint is rpcUrl (aa_context_create with an RPC URL). */
    public static Context create(long chainId, String rpcUrl) {
        return create(chainId, rpcUrl, "");
    }

    /** A context on the hosted endpoint of projectId. */
    public static Context hosted(long chainId, String projectId) {
        return create(chainId, "", projectId);
    }

    /**
     * aa_context_create: with a non-empty rpcUrl the endpoint is that URL; otherwise the hosted
     * endpoint of projectId. chainId is unsigned 64-bit.
     */
    public static Context create(long chainId, String rpcUrl, String projectId) {
        String url = Args.text(rpcUrl, "rpcUrl");
        String project = Args.text(projectId, "projectId");
        Pointer[] out = new Pointer[1];
        Calls.run(() -> Native.LIB.aa_context_create(project, "", url, chainId, out));
        return new Context(chainId, url, project, out[0]);
    }

    public long chainId() {
        return chainId;
    }

    public String rpcUrl() {
        return rpcUrl;
    }

    public String projectId() {
        return projectId;
    }

    static Context of(Pointer ctx) {
        WeakReference<Context> ref = CONTEXTS.get(Pointer.nativeValue(ctx));
        Context context = ref == null ? null : ref.get();
        if (context == null) {
            throw new IllegalStateException("middleware called for a context this binding does not hold");
        }
        return context;
    }

    // ---- hooks -------------------------------------------------------------

    private static final Native.GasMiddlewareFn GAS_TRAMPOLINE = (ctx, out) -> Calls.callback(() -> {
        Context context = of(ctx);
        GasMiddleware m = (GasMiddleware) context.state.kept.get("gas");
        GasPrice price = Objects.requireNonNull(m.price(context), "the gas middleware returned null");
        Native.GasPriceRecord record = new Native.GasPriceRecord(out);
        record.max_fee_per_gas = price.maxFeePerGas();
        record.max_priority_fee_per_gas = price.maxPriorityFeePerGas();
        record.write();
        return 0;
    }, Status.ERR_RPC.code(), t -> Calls.statusOf(t, Status.ERR_RPC.code()));

    private static final Native.PaymasterMiddlewareFn PAYMASTER_TRAMPOLINE =
            (ctx, json, jsonLen, entryPoint, chainId, isFinal, out) -> Calls.callback(() -> {
                Context context = of(ctx);
                PaymasterMiddleware m = (PaymasterMiddleware) context.state.kept.get("paymaster");
                long n = jsonLen.longValue();
                String op = new String(n == 0 ? new byte[0] : json.getByteArray(0, (int) n), StandardCharsets.UTF_8);
                PaymasterResult result = Objects.requireNonNull(
                        m.sponsor(context, op, entryPoint == null ? "" : entryPoint, chainId, isFinal != 0),
                        "the paymaster middleware returned null");
                byte[] address = result.paymaster();
                byte[] data = result.paymasterData();
                Native.PaymasterResultRecord record = new Native.PaymasterResultRecord(out);
                record.paymaster = address;
                record.paymaster_verification_gas_limit = result.verificationGasLimit();
                record.paymaster_post_op_gas_limit = result.postOpGasLimit();
                // Last, so that nothing can fail once the block is handed over.
                record.paymaster_data = Native.heapCopy(data);
                record.paymaster_data_len = Native.len(data.length);
                record.write();
                return 0;
            }, Status.ERR_PAYMASTER.code(), t -> Calls.statusOf(t, Status.ERR_PAYMASTER.code()));

    /**
     * Where a send takes its fees from: {@link GasMiddleware#VANTOR} and {@link GasMiddleware#NODE}
     * install the library's own functions, any other GasMiddleware runs on the sending thread, null
     * removes it.
     */
    public void setGasMiddleware(GasMiddleware middleware) {
        try (Use u = use()) {
            if (middleware == null) {
                Calls.run(() -> Native.LIB.aa_context_set_gas_middleware(u.ptr, (Pointer) null));
            } else if (middleware == GasMiddleware.VANTOR || middleware == GasMiddleware.NODE) {
                Pointer fn = Native.LIBRARY.getFunction(middleware == GasMiddleware.VANTOR ? "aa_gas_vantor" : "aa_gas_node");
                Calls.run(() -> Native.LIB.aa_context_set_gas_middleware(u.ptr, fn));
            } else {
                state.kept.put("gas", middleware);
                Calls.run(() -> Native.LIB.aa_context_set_gas_middleware(u.ptr, GAS_TRAMPOLINE));
                return;
            }
            state.kept.remove("gas");
        }
    }

    /**
     * Who sponsors a send: {@link PaymasterMiddleware#VANTOR} installs the library's own ERC-7677
     * client, any other PaymasterMiddleware runs on the sending thread, null removes it.
     */
    public void setPaymasterMiddleware(PaymasterMiddleware middleware) {
        try (Use u = use()) {
            if (middleware == null) {
                Calls.run(() -> Native.LIB.aa_context_set_paymaster_middleware(u.ptr, (Pointer) null));
            } else if (middleware == PaymasterMiddleware.VANTOR) {
                Pointer fn = Native.LIBRARY.getFunction("aa_paymaster_vantor");
                Calls.run(() -> Native.LIB.aa_context_set_paymaster_middleware(u.ptr, fn));
            } else {
                state.kept.put("paymaster", middleware);
                Calls.run(() -> Native.LIB.aa_context_set_paymaster_middleware(u.ptr, PAYMASTER_TRAMPOLINE));
                return;
            }
            state.kept.remove("paymaster");
        }
    }

    /** Routes every JSON-RPC request of this context through transport; null restores the built-in client. */
    public void setHttpTransport(HttpTransport transport) {
        Native.HttpTransportFn hook = transport == null ? null
                : (userData, url, body, bodyLen, outResponse, outResponseLen) -> Calls.callback(() -> {
                    long n = bodyLen.longValue();
                    byte[] request = n == 0 ? new byte[0] : body.getByteArray(0, (int) n);
                    byte[] reply = transport.post(url, request);
                    if (reply == null) {
                        return 1;
                    }
                    outResponse.setPointer(0, Native.heapCopy(reply));
                    outResponseLen.setNativeLong(0, Native.len(reply.length));
                    return 0;
                }, 1, t -> 1);
        try (Use u = use()) {
            Calls.run(() -> Native.LIB.aa_context_set_http_transport(u.ptr, hook, null));
            keep("transport", hook);
        }
    }

    /**
     * Sets every HTTP option at once (aa_context_set_http_options); the cancel hook is held until
     * the options are set again.
     *
     * @throws IllegalArgumentException for a negative timeout
     */
    public void setHttpOptions(HttpOptions options) {
        Objects.requireNonNull(options, "options");
        if (options.connectTimeoutMs() < 0 || options.requestTimeoutMs() < 0) {
            throw new IllegalArgumentException("timeouts must not be negative");
        }
        Native.HttpOptionsRecord record = new Native.HttpOptionsRecord();
        record.connect_timeout_ms = options.connectTimeoutMs();
        record.request_timeout_ms = options.requestTimeoutMs();
        record.reuse_connections = options.reuseConnections() ? 1 : 0;
        if (options.cancel() != null) {
            var cancel = options.cancel();
            // A hook that throws stops the operation: it can no longer vouch for it.
            record.cancel = userData -> Calls.callback(() -> cancel.getAsBoolean() ? 1 : 0, 1, t -> 1);
        }
        try (Use u = use()) {
            Calls.run(() -> Native.LIB.aa_context_set_http_options(u.ptr, record));
            keep("cancel", record.cancel);
        }
    }

    /**
     * Routes this context's warning lines (one for each JSON-RPC error reply, without its newline)
     * to log instead of standard error; a logger that drops them silences them; null restores
     * standard error. A logger's exception never changes the outcome of the operation it runs in:
     * attached as suppressed to the operation's failure, or, when the operation succeeds, handed to
     * the thread's uncaught-exception handler (its result is returned).
     */
    public void setLog(Consumer<String> log) {
        Native.LogFn hook = log == null ? null
                : (userData, line) -> Calls.logCallback(() -> {
                    log.accept(Native.text(line));
                    return 0;
                });
        try (Use u = use()) {
            Calls.run(() -> Native.LIB.aa_context_set_log(u.ptr, hook, null));
            keep("log", hook);
        }
    }

    /** The ERC-7677 context (one JSON object as text) of the built-in paymaster's requests; null clears it. */
    public void setPaymasterContext(String json) {
        byte[] raw = json == null ? null : Args.utf8(json, "json");
        try (Use u = use()) {
            Calls.run(() -> Native.LIB.aa_context_set_paymaster_context(u.ptr, raw, Native.len(raw == null ? 0 : raw.length)));
        }
    }

    private void keep(String name, Object hook) {
        if (hook == null) {
            state.kept.remove(name);
        } else {
            state.kept.put(name, hook);
        }
    }

    // ---- the built-in middleware, called directly --------------------------

    /** Fees from the endpoint's vantor_getUserOperationGasPrice ("fast"): aa_gas_vantor. */
    public GasPrice gasVantor() {
        Native.GasPriceRecord out = new Native.GasPriceRecord();
        try (Use u = use()) {
            Calls.net(() -> Native.LIB.aa_gas_vantor(u.ptr, out));
        }
        return new GasPrice(out.max_fee_per_gas, out.max_priority_fee_per_gas);
    }

    /** Fees from a standard node: 2 x base fee + tip, and the tip: aa_gas_node. */
    public GasPrice gasNode() {
        Native.GasPriceRecord out = new Native.GasPriceRecord();
        try (Use u = use()) {
            Calls.net(() -> Native.LIB.aa_gas_node(u.ptr, out));
        }
        return new GasPrice(out.max_fee_per_gas, out.max_priority_fee_per_gas);
    }

    /** Stub (isFinal false) or final sponsorship data from the endpoint: aa_paymaster_vantor. */
    public PaymasterResult paymasterVantor(String userOpJson, String entryPoint, long chainId, boolean isFinal) {
        byte[] op = Args.utf8(userOpJson, "userOpJson");
        String ep = Args.text(entryPoint, "entryPoint");
        Native.PaymasterResultRecord out = new Native.PaymasterResultRecord();
        // The data is the caller's to release when its length is not 0 (the pointer is then
        // meaningless); released here on every path.
        Runnable release = () -> {
            if (out.paymaster_data_len.longValue() != 0) {
                Native.LIB.aa_free(out.paymaster_data);
            }
        };
        try (Use u = use()) {
            Calls.run(() -> Native.LIB.aa_paymaster_vantor(u.ptr, op, Native.len(op.length), ep, chainId,
                    isFinal ? 1 : 0, out), true, release);
        }
        long n = out.paymaster_data_len.longValue();
        byte[] data;
        try {
            data = n == 0 ? new byte[0] : out.paymaster_data.getByteArray(0, (int) n);
        } finally {
            release.run();
        }
        return new PaymasterResult(out.paymaster, data, out.paymaster_verification_gas_limit,
                out.paymaster_post_op_gas_limit);
    }

    // ---- signature checks --------------------------------------------------

    /**
     * Whether signature is valid for address (20 bytes) and hash (32 bytes), whatever signs for the
     * address: a plain key, an address with code (ERC-1271), or an account not deployed yet whose
     * signature is wrapped (ERC-6492, {@link Account#wrapSignature}). One eth_call through this
     * context's endpoint: a validator that reverts gives false, a call that does not run throws.
     */
    public boolean verifySignature(byte[] address, byte[] hash, byte[] signature) {
        byte[] a = Args.address(address, "address");
        byte[] h = Args.hash(hash, "hash");
        byte[] s = Args.bytes(signature, "signature");
        int[] valid = new int[1];
        try (Use u = use()) {
            Calls.net(() -> Native.LIB.aa_verify_signature(u.ptr, a, h, s, Native.len(s.length), valid));
        }
        return valid[0] != 0;
    }

    @Override
    public String toString() {
        return "Context[" + (isClosed() ? "closed" : "chainId=" + Long.toUnsignedString(chainId)) + "]";
    }
}
