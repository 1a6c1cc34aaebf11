package org.vantor.aa;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.math.BigInteger;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Consumer;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestInstance;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Java code the library calls back: the host signer, gas and paymaster middlewares, the transport,
 * the logger and the cancel hook; what they get, what they return, and their exceptions, which never
 * cross into C.
 */
@TestInstance(TestInstance.Lifecycle.PER_CLASS) // the table of failing hooks uses the fixture
class CallbacksTest {
    static final long GWEI = 1_000_000_000L;

    private Support.Scripted transport;
    private Context ctx;
    private Signer signer;
    private Account account;
    private final List<Throwable> uncaught = new ArrayList<>();
    private Thread.UncaughtExceptionHandler previous;

    @BeforeEach
    void open() {
        transport = Support.Scripted.send();
        ctx = Support.offlineContext(transport);
        signer = Signer.local(Support.TEST_KEY);
        account = Account.tessel(ctx, signer, 1, 0);
        previous = Thread.currentThread().getUncaughtExceptionHandler();
        Thread.currentThread().setUncaughtExceptionHandler((t, e) -> uncaught.add(e));
    }

    @AfterEach
    void close() {
        Thread.currentThread().setUncaughtExceptionHandler(previous);
        account.close();
        signer.close();
        ctx.close();
        assertEquals(List.of(), transport.unexpected);
    }

    @SuppressWarnings("unchecked")
    private Map<String, Object> sentOp() {
        return (Map<String, Object>) ((List<Object>) transport.sent("eth_sendUserOperation")).get(0);
    }

    /** A host signer over fixed answers, recording what it was asked. */
    static class Recording implements HostSigner {
        final List<byte[]> messages = new ArrayList<>();
        final List<byte[]> hashes = new ArrayList<>();
        final byte[] signature;
        final boolean withHash;

        Recording(byte[] signature, boolean withHash) {
            this.signature = signature;
            this.withHash = withHash;
        }

        @Override
        public byte[] address() {
            return Hex.decode(Support.TEST_KEY_ADDRESS);
        }

        @Override
        public byte[] signMessage(byte[] message) {
            messages.add(message);
            return signature;
        }

        @Override
        public byte[] signHash(byte[] hash) {
            if (!withHash) {
                return HostSigner.super.signHash(hash);
            }
            hashes.add(hash);
            return signature;
        }
    }

    @Test
    void aJavaSignerSignsATesselOperationsHashAsAMessage() {
        Recording host = new Recording(Hex.decode("0x" + "07".repeat(65)), false);
        try (Signer custom = Signer.custom(host); Account a = Account.tessel(ctx, custom, 1, 0);
                UserOperation op = a.build(Support.demoCalls()); UserOperation reference = account.build(Support.demoCalls())) {
            assertEquals(account.addressHex(), a.addressHex(), "same owner, same account");
            op.sign(a);
            assertEquals(1, host.messages.size());
            assertArrayEquals(op.hash(a), host.messages.get(0));
            assertEquals("0x" + "07".repeat(65), Support.opJson(op).get("signature"));
            assertEquals(Support.opJson(reference).get("initCode"), Support.opJson(op).get("initCode"));
        }
    }

    @Test
    void aJavaSignerSignsAnEip7702OperationsPlainHash() {
        // The local signer's signature of the same operation, handed back with v as 0/1: the library
        // stores it as 27/28.
        try (Account local = Account.eip7702(ctx, signer); UserOperation reference = local.build(Support.demoCalls())) {
            reference.sign(local);
            byte[] signature = Hex.decode((String) Support.opJson(reference).get("signature"));
            byte[] zeroOne = signature.clone();
            zeroOne[64] -= 27;
            Recording host = new Recording(zeroOne, true);
            try (Signer custom = Signer.custom(host); Account a = Account.eip7702(ctx, custom);
                    UserOperation op = a.build(Support.demoCalls())) {
                op.sign(a);
                assertEquals(List.of(), host.messages);
                assertArrayEquals(op.hash(a), host.hashes.get(0));
                assertEquals(Hex.encode(signature), Support.opJson(op).get("signature"));
            }
            try (Signer without = Signer.custom(new Recording(signature, false));
                    Account a = Account.eip7702(ctx, without)) {
                UnsupportedOperationException e = assertThrows(UnsupportedOperationException.class,
                        () -> a.signAuthorization(0));
                assertEquals(Status.ERR_SIGNING, ((AaException) e.getSuppressed()[0]).statusEnum());
            }
        }
    }

    @Test
    void aSendThroughAJavaGasMiddlewareAndTheTransport() {
        List<Context> seen = new ArrayList<>();
        ctx.setGasMiddleware(c -> {
            seen.add(c);
            return new GasPrice(3 * GWEI, 2 * GWEI);
        });
        try (UserOperation prepared = account.prepare(List.of(Support.TARGET))) {
            byte[] hash = account.send(Support.TARGET);
            assertEquals(List.of(ctx, ctx), seen);
            assertArrayEquals(prepared.hash(account), hash);
            Map<String, Object> op = sentOp();
            assertEquals("0x" + Long.toHexString(3 * GWEI), op.get("maxFeePerGas"));
            assertEquals("0x" + Long.toHexString(2 * GWEI), op.get("maxPriorityFeePerGas"));
            assertEquals(account.addressHex(), op.get("sender"));
            assertEquals(Support.opJson(prepared).get("callData"), op.get("callData"));
        }
    }

    @Test
    void theBuiltInMiddlewareInstalledAndCalledDirectly() {
        transport.answer("vantor_getUserOperationGasPrice",
                Map.of("fast", Map.of("maxFeePerGas", "0x3b9aca00", "maxPriorityFeePerGas", "0x5f5e100")));
        transport.answer("pm_getPaymasterStubData",
                Map.of("paymaster", "0x" + "aa".repeat(20), "paymasterData", "0xabcd", "paymasterPostOpGasLimit", "0x3039"));
        transport.answer("pm_getPaymasterData", Map.of("paymaster", "0x" + "bb".repeat(20), "paymasterData", "0xef01"));
        assertEquals(new GasPrice(0x3b9aca00L, 0x5f5e100L), ctx.gasVantor());
        try (UserOperation op = account.build(Support.TARGET)) {
            PaymasterResult stub = ctx.paymasterVantor(op.toJson(), VantorAa.ENTRY_POINT, 31337, false);
            assertEquals("0x" + "aa".repeat(20), Hex.encode(stub.paymaster()));
            assertArrayEquals(Hex.decode("0xabcd"), stub.paymasterData());
            assertEquals(0x3039, stub.postOpGasLimit());
        }
        ctx.setGasMiddleware(GasMiddleware.VANTOR);
        ctx.setPaymasterMiddleware(PaymasterMiddleware.VANTOR);
        ctx.setPaymasterContext("{\"policy\":\"sponsor-all\"}");
        transport.clear();
        account.send(Support.TARGET);
        assertEquals(List.of("eth_call", "vantor_getUserOperationGasPrice", "pm_getPaymasterStubData",
                "eth_estimateUserOperationGas", "pm_getPaymasterData", "eth_sendUserOperation"), transport.methods);
        assertEquals(Map.of("policy", "sponsor-all"), ((List<?>) transport.sent("pm_getPaymasterData")).get(3));
        assertEquals("0xef01", sentOp().get("paymasterData"));

        ctx.setGasMiddleware(null);
        ctx.setPaymasterMiddleware(null);
        AaException e = assertThrows(AaException.class, () -> account.send(Support.TARGET));
        assertEquals(Status.ERR_NO_GAS_MIDDLEWARE, e.statusEnum());
    }

    @Test
    void aJavaPaymasterGetsBothPhasesAndItsDataIsSubmitted() {
        List<String> phases = new ArrayList<>();
        ctx.setGasMiddleware(c -> new GasPrice(GWEI, GWEI));
        ctx.setPaymasterMiddleware((c, op, entryPoint, chainId, isFinal) -> {
            assertSame(ctx, c);
            assertEquals(account.addressHex(), Json.object(op).get("sender"));
            phases.add(entryPoint + "/" + chainId + "/" + isFinal);
            return new PaymasterResult(Hex.decode("0x" + "cc".repeat(20)), isFinal ? Hex.decode("0xf0f0f0") : new byte[0],
                    0, 0);
        });
        account.send(Support.TARGET);
        assertEquals(List.of(VantorAa.ENTRY_POINT + "/31337/false", VantorAa.ENTRY_POINT + "/31337/true"), phases);
        assertEquals("0x" + "cc".repeat(20), sentOp().get("paymaster"));
        assertEquals("0xf0f0f0", sentOp().get("paymasterData"));
    }

    static final class Boom extends RuntimeException {
        private static final long serialVersionUID = 1L;

        Boom() {
            super("from the callback");
        }
    }

    /** Each hook that throws: the send throws that very exception, and the context works again. */
    Stream<Arguments> failingHooks() {
        Boom boom = new Boom();
        Function<HostSigner, Signer> custom = Signer::custom;
        return Stream.of(
                Arguments.of("gas throws", (Consumer<Context>) c -> c.setGasMiddleware(x -> {
                    throw boom;
                }), null, boom),
                Arguments.of("paymaster throws", (Consumer<Context>) c -> c.setPaymasterMiddleware((x, o, e, i, f) -> {
                    throw boom;
                }), null, boom),
                Arguments.of("transport throws", (Consumer<Context>) c -> c.setHttpTransport((u, b) -> {
                    throw boom;
                }), null, boom),
                Arguments.of("cancel throws", (Consumer<Context>) c -> c.setHttpOptions(
                        HttpOptions.DEFAULTS.withCancel(() -> {
                            throw boom;
                        })), null, boom),
                Arguments.of("signer throws", null, custom.apply(new Recording(null, false) {
                    @Override
                    public byte[] signMessage(byte[] message) {
                        throw boom;
                    }
                }), boom),
                Arguments.of("an Error", (Consumer<Context>) c -> c.setGasMiddleware(x -> {
                    throw new StackOverflowError("deep");
                }), null, null));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("failingHooks")
    void anExceptionOfAHookIsThrownByTheOperationAndNothingSticks(String name, Consumer<Context> install,
            Signer hostSigner, Throwable expected) {
        ctx.setGasMiddleware(c -> new GasPrice(GWEI, GWEI));
        if (install != null) {
            install.accept(ctx);
        }
        try (Signer s = hostSigner; Account a = hostSigner == null ? null : Account.tessel(ctx, hostSigner, 1, 0)) {
            Account sender = a == null ? account : a;
            Throwable t = assertThrows(Throwable.class, () -> sender.send(Support.TARGET));
            if (expected != null) {
                assertSame(expected, t);
            } else {
                assertInstanceOf(StackOverflowError.class, t);
            }
            // The library's failure of the operation is kept with it.
            assertInstanceOf(AaException.class, t.getSuppressed()[0]);
        }
        ctx.setGasMiddleware(c -> new GasPrice(GWEI, GWEI));
        ctx.setPaymasterMiddleware(null);
        ctx.setHttpTransport(transport);
        ctx.setHttpOptions(HttpOptions.DEFAULTS);
        assertEquals(32, account.send(Support.TARGET).length);
        assertEquals(List.of(), uncaught);
    }

    @Test
    void anAaExceptionOfAMiddlewareEndsTheSendWithItsStatus() {
        transport.answer("vantor_getUserOperationGasPrice",
                (Function<Object, Object>) p -> Support.rpcError(-32001, "unknown project", null, 1));
        ctx.setGasMiddleware(Context::gasVantor);
        ctx.setLog(line -> { });
        AaException e = assertThrows(AaException.class, () -> account.send(Support.TARGET));
        assertEquals(Status.ERR_RPC, e.statusEnum());
        assertTrue(e.getMessage().contains("vantor_getUserOperationGasPrice"), e.getMessage());
        assertEquals("vantor_getUserOperationGasPrice", e.rpcError().method());
        // C returned the middleware's status: the same one rides along.
        assertEquals(Status.ERR_RPC, ((AaException) e.getSuppressed()[0]).statusEnum());
    }

    @Test
    void aFailingReplyFillsTheRpcErrorAndItsReason() {
        ctx.setGasMiddleware(c -> new GasPrice(GWEI, GWEI));
        List<String> lines = new ArrayList<>();
        ctx.setLog(lines::add);
        transport.answer("eth_estimateUserOperationGas", (Function<Object, Object>) p -> Support.rpcError(-32500,
                "AA21 didn't pay prefund", Map.of("reason", "funds"), 1));
        AaException e = assertThrows(AaException.class, () -> account.send(Support.TARGET));
        assertEquals(Status.ERR_GAS_ESTIMATION, e.statusEnum());
        assertTrue(e.getMessage().startsWith("eth_estimateUserOperationGas failed"), e.getMessage());
        assertEquals(new RpcError(-32500, 0, "eth_estimateUserOperationGas", "AA21 didn't pay prefund",
                "{\"reason\":\"funds\"}"), e.rpcError());
        assertEquals(RevertKind.ENTRY_POINT, e.revert().revertKind());
        assertEquals("AA21", e.revert().entryPointCode());
        assertEquals(e.rpcError(), VantorAa.lastRpcError());
        assertEquals(e.revert(), VantorAa.lastRevert());
        assertEquals(1, lines.size());
        assertTrue(lines.get(0).contains("eth_estimateUserOperationGas"), lines.get(0));
    }

    @Test
    void aLoggerThatThrowsLosesNoResult() {
        RuntimeException fromLogger = new IllegalStateException("logger broke");
        ctx.setLog(line -> {
            throw fromLogger;
        });
        // A receipt wait goes on after an error reply (logged) and returns the receipt.
        AtomicInteger polls = new AtomicInteger();
        Map<String, Object> receipt = Support.receipt("0x" + "00".repeat(32));
        transport.answer("eth_getUserOperationReceipt", (Function<Object, Object>) p -> polls.incrementAndGet() == 1
                ? Support.rpcError(-32603, "try later", null, 1) : Support.result(receipt, 1));
        assertEquals(receipt, Json.object(account.waitForReceipt(new byte[32], 5000, 1)));
        assertEquals(List.of(fromLogger), uncaught, "handed to the thread's handler, not thrown");
        uncaught.clear();

        // A failing operation keeps its own failure; the logger's rides along.
        transport.answer("eth_call", (Function<Object, Object>) p -> Support.rpcError(-32000, "boom", null, 1));
        AaException e = assertThrows(AaException.class, () -> account.nonce());
        assertEquals(Status.ERR_RPC, e.statusEnum());
        assertSame(fromLogger, e.getSuppressed()[0]);
        assertEquals(List.of(), uncaught);
    }

    @Test
    void aTransportWithoutAReply() {
        ctx.setHttpTransport((url, body) -> null);
        AaException e = assertThrows(AaException.class, () -> account.nonce());
        assertEquals(Status.ERR_RPC, e.statusEnum());
        assertTrue(e.getMessage().startsWith("getNonce failed"), e.getMessage());
        assertNull(e.rpcError());
    }

    @SuppressWarnings("unchecked")
    private static <T extends Throwable> RuntimeException sneaky(Throwable t) throws T {
        throw (T) t;
    }

    /** Kotlin code throws checked exceptions without declaring them: they come through as well. */
    static Stream<Throwable> addressFailures() {
        return Stream.of(new Boom(), new java.io.IOException("no key plugged in"));
    }

    @ParameterizedTest
    @MethodSource("addressFailures")
    void aSignerAddressThatThrowsLeavesNoAccount(Throwable failure) throws InterruptedException {
        Signer broken = Signer.custom(new Recording(new byte[65], false) {
            @Override
            public byte[] address() {
                throw sneaky(failure);
            }
        });
        Throwable t = assertThrows(Throwable.class, () -> Account.tessel(ctx, broken, 1, 0));
        assertSame(failure, t);
        // Nothing borrows the signer or the context: both go at once.
        broken.close();
        assertTrue(broken.isReleased());
        Context other = Support.offlineContext(null);
        try (Signer again = Signer.custom(new Recording(new byte[65], false) {
            @Override
            public byte[] address() {
                throw sneaky(failure);
            }
        })) {
            assertThrows(Throwable.class, () -> Account.eip7702(other, again));
        }
        other.close();
        assertTrue(other.isReleased());
    }

    @Test
    void hooksStayReachableForAsLongAsTheLibraryMayCallThem() throws InterruptedException {
        AtomicInteger asked = new AtomicInteger();
        ctx.setGasMiddleware(c -> {
            asked.incrementAndGet();
            return new GasPrice(GWEI, GWEI);
        });
        Support.Scripted fresh = Support.Scripted.send();
        ctx.setHttpTransport((url, body) -> fresh.post(url, body)); // held by the context only
        ctx.setLog(line -> { });
        ctx.setHttpOptions(HttpOptions.DEFAULTS.withCancel(() -> false));
        Signer custom = Signer.custom(new Recording(Hex.decode("0x" + "07".repeat(65)), false));
        Account a = Account.tessel(ctx, custom, 2, 9);
        custom = null; // the account holds it
        for (int i = 0; i < 5; i++) {
            System.gc();
            Thread.sleep(20);
        }
        assertEquals(32, a.send(Support.TARGET).length);
        assertEquals(1, asked.get());
        a.close();
    }

    @Test
    void anAccountClosedFromAHookOfItsOwnSendGoesWhenTheSendReturns() {
        Account a = Account.tessel(ctx, signer, 1, 0);
        ctx.setGasMiddleware(c -> {
            a.close();
            return new GasPrice(GWEI, GWEI);
        });
        assertEquals(32, a.send(Support.TARGET).length, "the send finishes as if nothing happened");
        assertTrue(a.isReleased());
        assertThrows(IllegalStateException.class, () -> a.send(Support.TARGET));
        // The context and signer are free again: nothing borrows them but the fixture's account.
        ctx.setGasMiddleware(c -> new GasPrice(GWEI, GWEI));
        assertEquals(32, account.send(Support.TARGET).length);
    }

    @Test
    void theCancelHookIsAskedAndMayStopAnOperation() {
        ctx.setGasMiddleware(c -> new GasPrice(GWEI, GWEI));
        AtomicInteger asked = new AtomicInteger();
        ctx.setHttpOptions(HttpOptions.DEFAULTS.withRequestTimeoutMs(5000).withCancel(() -> {
            asked.incrementAndGet();
            return false;
        }));
        account.send(Support.TARGET);
        assertTrue(asked.get() > 0);
        ctx.setHttpOptions(HttpOptions.DEFAULTS.withCancel(() -> true));
        AaException e = assertThrows(AaException.class, () -> account.send(Support.TARGET));
        assertEquals(Status.ERR_CANCELLED, e.statusEnum());
        assertEquals("cancelled by the host", e.getMessage());
    }

    @Test
    void sendOptionsNoncesAndReceipts() {
        List<Context> gasCalls = new ArrayList<>();
        ctx.setGasMiddleware(c -> {
            gasCalls.add(c);
            return new GasPrice(GWEI, GWEI);
        });
        transport.answer("eth_getCode", "0x");
        account.send(List.of(Support.TARGET), SendOptions.DEFAULTS.withFees(5, 4).withCallGasLimit(1000)
                .withGasBufferPercent(50).withNonceKey(BigInteger.valueOf(3)));
        assertEquals(List.of(), gasCalls, "both fees given: no middleware");
        Map<String, Object> op = sentOp();
        assertEquals("0x5", op.get("maxFeePerGas"));
        assertEquals("0x3e8", op.get("callGasLimit"));
        assertEquals("0x" + Integer.toHexString(9 + 9 * 50 / 100), op.get("verificationGasLimit"));
        assertTrue(transport.methods.contains("eth_getCode"));

        BigInteger key = BigInteger.valueOf(7).shiftLeft(64).or(BigInteger.ONE);
        transport.answer("eth_call", "0x" + "0".repeat(62) + "2a");
        assertEquals(BigInteger.valueOf(42), account.nonce(key));
        assertEquals(BigInteger.valueOf(42), account.nonce());

        for (String[] c : new String[][] {{"0x", "false"}, {"0x6080", "true"}}) {
            transport.answer("eth_getCode", c[0]);
            assertEquals(Boolean.parseBoolean(c[1]), account.isDeployed());
        }

        Map<String, Object> receipt = Support.receipt("0x" + "12".repeat(32));
        transport.answer("eth_getUserOperationReceipt", receipt);
        assertEquals(receipt, Json.object(account.waitForReceipt(Hex.decode("0x" + "12".repeat(32)), 5000, 1)));
        Receipt typed = account.waitForReceiptTyped(Hex.decode("0x" + "12".repeat(32)), 5000, 1);
        assertEquals("0x" + "12".repeat(32), Hex.encode(typed.userOpHash()));
        assertEquals(9, typed.blockNumber());
        assertEquals(List.of("0x" + "12".repeat(32)), transport.sent("eth_getUserOperationReceipt"));
        transport.answer("eth_getUserOperationReceipt", null);
        AaException e = assertThrows(AaException.class,
                () -> account.waitForReceipt(Hex.decode("0x" + "12".repeat(32)), 20, 5));
        assertEquals(Status.ERR_RECEIPT_TIMEOUT, e.statusEnum());
    }

    @Test
    void prepareSignAndSubmitApartThenReplace() {
        ctx.setGasMiddleware(c -> new GasPrice(GWEI, GWEI));
        try (UserOperation op = account.prepare(List.of(Support.TARGET, Support.TARGET),
                SendOptions.DEFAULTS.withCallGasLimit(77))) {
            Map<String, Object> d = Support.opJson(op);
            assertEquals("0x" + "00".repeat(65), d.get("signature"));
            assertEquals("0x4d", d.get("callGasLimit"));
            op.sign(account);
            String signature = (String) Support.opJson(op).get("signature");
            assertArrayEquals(op.hash(account), op.send(account));
            assertEquals(signature, sentOp().get("signature"));
            byte[] before = op.hash(account);
            byte[] replaced = op.replace(account, 0);
            assertFalse(java.util.Arrays.equals(before, op.hash(account)), "the record is the replacement");
            assertEquals(32, replaced.length);
            long fee = Long.decode((String) sentOp().get("maxFeePerGas"));
            assertTrue(fee > GWEI, "fees rose: " + fee);
        }
    }

    @Test
    void personalSignThroughARpcSigner() throws Exception {
        List<Map<String, Object>> requests = new ArrayList<>();
        String signature = "0x" + "5a".repeat(65);
        var server = Support.serve(body -> {
            Map<String, Object> request = Json.object(new String(body, java.nio.charset.StandardCharsets.UTF_8));
            synchronized (requests) {
                requests.add(request);
            }
            return Json.write(Support.result(signature, request.get("id"))).getBytes(java.nio.charset.StandardCharsets.UTF_8);
        });
        try (Context c = Context.create(31337, ""); Signer rpc = Signer.rpc(Support.url(server),
                Hex.decode(Support.TEST_KEY_ADDRESS)); Account a = Account.tessel(c, rpc, 1, 0);
                UserOperation op = a.build(Support.TARGET)) {
            assertEquals(account.addressHex(), a.addressHex());
            op.sign(a);
            assertEquals(signature, Support.opJson(op).get("signature"));
            assertEquals("personal_sign", requests.get(0).get("method"));
            assertEquals(List.of(Hex.encode(op.hash(a)), Support.TEST_KEY_ADDRESS), requests.get(0).get("params"));
        } finally {
            server.stop(0);
        }
    }
}
