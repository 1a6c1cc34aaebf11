package org.vantor.aa;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.math.BigInteger;
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.SecureRandom;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Sends on the local devnet through the binding, with the library built for it: a Tessel
 * account deployed by a sponsored operation, an EIP-7702 account's first send, a refusal with the
 * EntryPoint's decoded reason, and signature checks by the node. Skipped unless the devnet's
 * devnet.env is named by the vantor.devnet.env property or VANTOR_DEVNET_ENV.
 */
class DevnetTest {
    private static Map<String, String> env;
    private static final HttpClient HTTP = HttpClient.newHttpClient();
    private static final SecureRandom RANDOM = new SecureRandom();

    @BeforeAll
    static void devnet() throws IOException {
        String file = System.getProperty("vantor.devnet.env", "");
        if (file.isEmpty()) {
            file = System.getenv().getOrDefault("VANTOR_DEVNET_ENV", "");
        }
        assumeTrue(!file.isEmpty() && Files.exists(Path.of(file)), "devnet not running: no devnet.env");
        env = new HashMap<>();
        for (String line : Files.readAllLines(Path.of(file))) {
            line = line.strip();
            int eq = line.indexOf('=');
            if (!line.isEmpty() && !line.startsWith("#") && eq > 0) {
                env.put(line.substring(0, eq), line.substring(eq + 1));
            }
        }
    }

    private static Object node(String method, Object... params) throws IOException, InterruptedException {
        Map<String, Object> request = new java.util.LinkedHashMap<>();
        request.put("jsonrpc", "2.0");
        request.put("id", 1);
        request.put("method", method);
        request.put("params", List.of(params));
        HttpResponse<String> reply = HTTP.send(HttpRequest.newBuilder(URI.create(env.get("DEVNET_NODE_URL")))
                .header("Content-Type", "application/json").POST(HttpRequest.BodyPublishers.ofString(Json.write(request)))
                .timeout(java.time.Duration.ofSeconds(30)).build(), HttpResponse.BodyHandlers.ofString());
        Map<String, Object> answer = Json.object(reply.body());
        assertFalse(answer.containsKey("error"), reply.body());
        return answer.get("result");
    }

    /** The node sets the balance directly: transfers from one funded account would race for its nonce. */
    private static void fund(Account account) throws IOException, InterruptedException {
        node("anvil_setBalance", account.addressHex(), "0xde0b6b3a7640000");
    }

    private static Context context() {
        Context ctx = Context.hosted(Long.parseLong(env.get("DEVNET_CHAIN_ID")), env.get("DEVNET_PROJECT_ID"));
        ctx.setGasMiddleware(GasMiddleware.VANTOR);
        return ctx;
    }

    private static byte[] randomAddress() {
        byte[] a = new byte[20];
        RANDOM.nextBytes(a);
        return a;
    }

    @Test
    void aSponsoredFirstSendDeploysATesselAccount() throws Exception {
        List<Boolean> phases = new ArrayList<>();
        try (Context ctx = context(); Signer signer = Signer.generate(); Account account = Account.tessel(ctx, signer, 1, 0)) {
            // A Java middleware around the built-in one: both phases pass through the host.
            ctx.setPaymasterMiddleware((c, op, entryPoint, chainId, isFinal) -> {
                phases.add(isFinal);
                return c.paymasterVantor(op, entryPoint, chainId, isFinal);
            });
            assertFalse(account.isDeployed());
            byte[] recipient = randomAddress();
            byte[] hash = account.send(new Call(recipient, BigInteger.ZERO, new byte[0]));
            Receipt receipt = account.waitForReceiptTyped(hash, 30000, 100);
            assertTrue(receipt.success(), receipt.toString());
            assertArrayEquals(hash, receipt.userOpHash());
            assertArrayEquals(account.address(), receipt.sender());
            assertEquals(env.get("DEVNET_PAYMASTER").toLowerCase(), Hex.encode(receipt.paymaster()));
            assertEquals(RevertKind.NONE, receipt.revert().revertKind());
            assertEquals(List.of(false, true), phases);
            assertEquals("0x0", node("eth_getBalance", account.addressHex(), "latest"), "the paymaster paid");
            assertTrue(account.isDeployed());
            assertEquals(BigInteger.ONE, account.nonce());
            assertEquals(OperationStatus.INCLUDED, account.status(hash));
            assertEquals(receipt, Receipt.read(account.waitForReceipt(hash, 30000, 100)));
        }
    }

    @Test
    void anEip7702AccountDelegatesWithItsFirstSend() throws Exception {
        try (Context ctx = context(); Signer signer = Signer.generate(); Account account = Account.eip7702(ctx, signer)) {
            assertEquals("0x", node("eth_getCode", account.addressHex(), "latest"));
            fund(account);
            byte[] recipient = randomAddress();
            for (int value : new int[] {5, 6}) {
                byte[] hash = account.send(new Call(recipient, BigInteger.valueOf(value)));
                Receipt receipt = account.waitForReceiptTyped(hash, 30000, 100);
                assertTrue(receipt.success(), receipt.toString());
                assertArrayEquals(account.address(), receipt.sender());
                // The first send delegated the address; the second went without an authorization.
                assertEquals("0xef0100" + env.get("DEVNET_SIMPLE_7702_ACCOUNT").substring(2).toLowerCase(),
                        node("eth_getCode", account.addressHex(), "latest"));
            }
            assertEquals("0xb", node("eth_getBalance", Hex.encode(recipient), "latest"));
            assertTrue(account.isDeployed());
            assertEquals(BigInteger.TWO, account.nonce());
        }
    }

    @Test
    void aSendNobodyPaysForIsRefusedWithItsDecodedReason() {
        try (Context ctx = context(); Signer signer = Signer.generate(); Account account = Account.tessel(ctx, signer, 1, 0)) {
            List<String> lines = new ArrayList<>();
            ctx.setLog(lines::add);
            AaException e = org.junit.jupiter.api.Assertions.assertThrows(AaException.class,
                    () -> account.send(new Call(randomAddress(), BigInteger.ONE)));
            assertNotNull(e.revert(), e.toString());
            assertEquals(RevertKind.ENTRY_POINT, e.revert().revertKind());
            assertEquals("AA21", e.revert().entryPointCode());
            assertTrue(e.revert().message().contains("AA21"), e.revert().message());
            assertNotNull(e.rpcError());
            assertEquals(e.getMessage(), VantorAa.lastError());
            assertFalse(lines.isEmpty(), "the error reply was logged to the host");
        }
    }

    static Stream<Arguments> signatures() {
        // An authorization's signature is the key's plain signature of the authorization's digest.
        try (Context ctx = Context.create(31337, ""); Signer signer = Signer.generate();
                Signer stranger = Signer.generate(); Account account = Account.eip7702(ctx, signer);
                Account other = Account.eip7702(ctx, stranger)) {
            Authorization auth = account.signAuthorization(1);
            byte[] digest = auth.hash();
            byte[] signature = new byte[65];
            System.arraycopy(auth.r(), 0, signature, 0, 32);
            System.arraycopy(auth.s(), 0, signature, 32, 32);
            signature[64] = (byte) (27 + auth.yParity());
            byte[] zeroOne = signature.clone();
            zeroOne[64] = (byte) auth.yParity();
            byte[] otherV = signature.clone();
            otherV[64] = (byte) (28 - auth.yParity());
            byte[] flipped = digest.clone();
            flipped[0] ^= 1;
            return Stream.of(Arguments.of("valid", account.address(), digest, signature, true),
                    Arguments.of("v as 0/1", account.address(), digest, zeroOne, true),
                    Arguments.of("another address", other.address(), digest, signature, false),
                    Arguments.of("another digest", account.address(), flipped, signature, false),
                    Arguments.of("the other v", account.address(), digest, otherV, false),
                    Arguments.of("no v", account.address(), digest, java.util.Arrays.copyOf(signature, 64), false));
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("signatures")
    void aPlainKeysSignatureIsValidForItsAddressAndDigestOnly(String name, byte[] address, byte[] hash,
            byte[] signature, boolean valid) {
        try (Context ctx = context()) {
            assertEquals(valid, ctx.verifySignature(address, hash, signature), name);
        }
    }
}
