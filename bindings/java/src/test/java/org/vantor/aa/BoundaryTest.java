package org.vantor.aa;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.math.BigInteger;
import java.util.List;
import java.util.concurrent.atomic.AtomicReference;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestInstance;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.EnumSource;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * What crosses the boundary: byte arrays of the wrong length stop before C with
 * IllegalArgumentException; what C refuses comes back with its status and message unchanged;
 * status names and the version are the library's.
 */
@TestInstance(TestInstance.Lifecycle.PER_CLASS) // the tables' cases use the fixture's handles
class BoundaryTest {
    private Context ctx;
    private Signer signer;
    private Account account;
    private Account delegated;

    @BeforeEach
    void open() {
        ctx = Support.offlineContext(null);
        signer = Signer.local(Support.TEST_KEY);
        account = Account.tessel(ctx, signer, 1, 0);
        delegated = Account.eip7702(ctx, signer);
    }

    @AfterEach
    void close() {
        delegated.close();
        account.close();
        signer.close();
        ctx.close();
    }

    private static byte[] n(int size) {
        return new byte[size];
    }

    /** Each case names the argument and gives the wrong length. */
    Stream<Arguments> wrongLengths() {
        return Stream.of(
                Arguments.of("private key of 31 bytes", (Executable) () -> Signer.local(n(31))),
                Arguments.of("private key of 33 bytes", (Executable) () -> Signer.local(n(33))),
                Arguments.of("rpc signer address", (Executable) () -> Signer.rpc("http://127.0.0.1:9", n(19))),
                Arguments.of("7702 implementation", (Executable) () -> Account.eip7702(ctx, signer, n(21))),
                Arguments.of("call target", (Executable) () -> new Call(n(19), BigInteger.ONE)),
                Arguments.of("call value of 257 bits", (Executable) () -> new Call(n(20), BigInteger.ONE.shiftLeft(256))),
                Arguments.of("negative call value", (Executable) () -> new Call(n(20), BigInteger.valueOf(-1))),
                Arguments.of("authorization address", (Executable) () -> new Authorization(1, n(21), 0)),
                Arguments.of("authorization r", (Executable) () -> new Authorization(1, n(20), 0, 0, n(31), n(32))),
                Arguments.of("authorization s", (Executable) () -> new Authorization(1, n(20), 0, 0, n(32), n(33))),
                Arguments.of("verified address", (Executable) () -> ctx.verifySignature(n(19), n(32), n(65))),
                Arguments.of("verified hash", (Executable) () -> ctx.verifySignature(n(20), n(31), n(65))),
                Arguments.of("status hash", (Executable) () -> account.status(n(33))),
                Arguments.of("receipt hash", (Executable) () -> account.waitForReceipt(n(31), 1, 1)),
                Arguments.of("nonce key bytes", (Executable) () -> account.nonce(n(23))),
                Arguments.of("nonce key number", (Executable) () -> account.nonce(BigInteger.ONE.shiftLeft(192))),
                Arguments.of("send option nonce key", (Executable) () -> SendOptions.DEFAULTS.withNonceKey(n(25))),
                Arguments.of("paymaster address", (Executable) () -> new PaymasterResult(n(19), n(0), 0, 0)),
                Arguments.of("hex text", (Executable) () -> Hex.decode("0x123")),
                Arguments.of("NUL in a URL", (Executable) () -> Context.create(1, "http://127.0.0.1\0/")),
                Arguments.of("negative timeout", (Executable) () -> ctx.setHttpOptions(HttpOptions.DEFAULTS.withRequestTimeoutMs(-1))));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("wrongLengths")
    void wrongLengthsAndRangesStopBeforeC(String what, Executable call) {
        assertThrows(IllegalArgumentException.class, call, what);
    }

    /** The signature a host signer returns is checked when it comes back. */
    @Test
    void aHostSignatureOfTheWrongLengthFailsTheOperationThatAsked() {
        try (Signer host = Signer.custom(new HostSigner() {
            @Override
            public byte[] address() {
                return Hex.decode(Support.TEST_KEY_ADDRESS);
            }

            @Override
            public byte[] signMessage(byte[] message) {
                return n(64);
            }
        }); Account a = Account.tessel(ctx, host, 1, 0); UserOperation op = a.build(Support.TARGET)) {
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> op.sign(a));
            // The library's own failure of the operation rides along.
            AaException c = (AaException) e.getSuppressed()[0];
            assertEquals(Status.ERR_SIGNING, c.statusEnum());
            assertEquals("ECDSA signing failed", c.getMessage());
        }
    }

    /** Failures of C: the status, its name and the thread's message, unchanged. */
    Stream<Arguments> refusals() {
        return Stream.of(
                Arguments.of((Executable) () -> Signer.local(n(32)), Status.ERR_INVALID_PRIVATE_KEY),
                Arguments.of((Executable) () -> Signer.local(Hex.decode("0x" + "ff".repeat(32))),
                        Status.ERR_INVALID_PRIVATE_KEY),
                Arguments.of((Executable) () -> Account.tessel(ctx, signer, 3, 0), Status.ERR_INVALID_VERSION),
                Arguments.of((Executable) () -> account.nonce(), Status.ERR_RPC),
                Arguments.of((Executable) () -> account.build(List.of()), Status.ERR_INVALID_CALLS),
                Arguments.of((Executable) () -> account.build(Support.TARGET).setSignature(n(0)),
                        Status.ERR_INVALID_ARGUMENT),
                Arguments.of((Executable) () -> account.build(Support.TARGET).applyGasJson("{"), Status.ERR_JSON_PARSE),
                Arguments.of((Executable) () -> account.build(Support.TARGET).applyPaymasterJson("[1]"),
                        Status.ERR_JSON_PARSE),
                Arguments.of((Executable) () -> account.signAuthorization(0), Status.ERR_INVALID_ARGUMENT),
                Arguments.of((Executable) () -> account.build(Support.TARGET).setAuthorization(
                        delegated.signAuthorization(0)), Status.ERR_INVALID_ARGUMENT),
                Arguments.of((Executable) () -> delegated.wrapSignature(n(65)), Status.ERR_INVALID_ARGUMENT),
                Arguments.of((Executable) () -> ctx.verifySignature(n(20), n(32), n(0)), Status.ERR_INVALID_ARGUMENT),
                Arguments.of((Executable) () -> Receipt.read("{}"), Status.ERR_JSON_PARSE),
                Arguments.of((Executable) () -> ctx.setPaymasterContext("[]"), Status.ERR_JSON_PARSE),
                Arguments.of((Executable) () -> Revert.decode(n(3)), Status.ERR_INVALID_ARGUMENT));
    }

    @ParameterizedTest
    @MethodSource("refusals")
    void aFailureOfCIsTheExceptionWithItsStatusAndMessage(Executable call, Status status) {
        AaException e = assertThrows(AaException.class, call);
        assertEquals(status.code(), e.status());
        assertEquals(status, e.statusEnum());
        assertEquals("AA_" + status.name(), e.statusName());
        assertEquals(VantorAa.lastError(), e.getMessage(), "the message the library recorded, unchanged");
        assertTrue(e.toString().contains(e.statusName()), e.toString());
    }

    @Test
    void anEmptyCallListLeavesTheEarlierMessageAsCDoes() {
        assertThrows(AaException.class, () -> Signer.local(n(32)));
        String earlier = VantorAa.lastError();
        AaException e = assertThrows(AaException.class, () -> account.build(List.of()));
        assertEquals(earlier, e.getMessage());
        assertNull(e.rpcError());
    }

    @Test
    void theMessageIsTheFailingThreads() throws InterruptedException {
        AtomicReference<AaException> other = new AtomicReference<>();
        Thread t = new Thread(() -> other.set(assertThrows(AaException.class, () -> Account.tessel(ctx, signer, 7, 0))));
        AaException mine = assertThrows(AaException.class, () -> account.build(Support.TARGET).setSignature(n(0)));
        t.start();
        t.join();
        assertEquals(Status.ERR_INVALID_VERSION, other.get().statusEnum());
        assertEquals(VantorAa.lastError(), mine.getMessage(), "another thread's failure leaves this thread's message");
    }

    @ParameterizedTest
    @EnumSource(Status.class)
    void statusNamesAreTheLibrarys(Status status) {
        assertEquals("AA_" + status.name(), status.cName());
        assertEquals(status, Status.of(status.code()));
    }

    @Test
    void unknownStatusesAndTheVersion() {
        assertEquals("AA_ERR_UNKNOWN", VantorAa.statusName(2));
        assertEquals("AA_ERR_UNKNOWN", VantorAa.statusName(-1));
        assertNull(Status.of(2));
        assertTrue(VantorAa.version().matches("0\\.2\\.\\d+"), VantorAa.version());
        assertTrue(VantorAa.libraryPath().contains("vantor_aa"), VantorAa.libraryPath());
    }

    /** Every function the header exports is declared to JNA, and nothing else. */
    @Test
    void everyFunctionOfTheHeaderIsDeclared() throws java.io.IOException {
        String header = java.nio.file.Files.readString(Support.fixtures().resolve("../../include/vantor_aa.h"));
        java.util.Set<String> exported = new java.util.TreeSet<>();
        java.util.regex.Matcher m = java.util.regex.Pattern.compile("AA_API[^;(]*?\\b(aa_\\w+)\\s*\\(").matcher(header);
        while (m.find()) {
            exported.add(m.group(1));
        }
        java.util.Set<String> declared = new java.util.TreeSet<>();
        for (java.lang.reflect.Method method : Native.Lib.class.getDeclaredMethods()) {
            declared.add(method.getName());
        }
        assertTrue(exported.size() > 40, exported.toString());
        assertEquals(exported, declared);
    }

    @Test
    void aClosedHandleRefusesWorkAndClosingTwiceIsNothing() {
        UserOperation op = account.build(Support.TARGET);
        op.close();
        op.close();
        assertTrue(op.isClosed());
        assertThrows(IllegalStateException.class, op::toJson);
        Signer s = Signer.generate();
        s.close();
        assertThrows(IllegalStateException.class, () -> Account.tessel(ctx, s, 1, 0));
    }
}
