package org.vantor.aa;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static org.vantor.aa.Support.str;

import java.io.IOException;
import java.math.BigDecimal;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The offline road through the binding against the independently generated vectors (the file the
 * C tests read), and against the C example host's own output.
 */
class VectorsTest {
    static Stream<Map<String, Object>> executeSingle() {
        return Support.vectors("executeSingle").stream();
    }

    static Stream<Map<String, Object>> executeBatch() {
        // One call is encoded as a single execute; none is refused.
        return Support.vectors("executeBatch").stream().filter(v -> ((List<?>) v.get("calls")).size() > 1);
    }

    static Stream<Map<String, Object>> delegateExecute() {
        return Support.vectors("delegateExecute").stream();
    }

    static Stream<Map<String, Object>> delegateBatch() {
        return Support.vectors("delegateBatch").stream().filter(v -> ((List<?>) v.get("calls")).size() > 1);
    }

    static Stream<Map<String, Object>> authorization() {
        return Support.vectors("authorization").stream();
    }

    static Stream<Map<String, Object>> eip191() {
        return Support.vectors("eip191").stream();
    }

    static Stream<Map<String, Object>> reverts() {
        return Support.vectors("reverts").stream();
    }

    static Stream<Map<String, Object>> validatorArgs() {
        return Support.vectors("validatorArgs").stream();
    }

    private static Call call(Map<String, Object> v) {
        return new Call(Hex.decode(str(v, "target")), new BigInteger(str(v, "value")), Hex.decode(str(v, "data")));
    }

    @SuppressWarnings("unchecked")
    private static List<Call> calls(Map<String, Object> v) {
        List<Call> out = new ArrayList<>();
        for (Object c : (List<Object>) v.get("calls")) {
            out.add(call((Map<String, Object>) c));
        }
        return out;
    }

    private static String callData(Account account, List<Call> calls) {
        try (UserOperation op = account.build(calls)) {
            return str(Support.opJson(op), "callData");
        }
    }

    private static void withTessel(java.util.function.Consumer<Account> body) {
        try (Context ctx = Support.offlineContext(null); Signer signer = Signer.local(Support.TEST_KEY);
                Account account = Account.tessel(ctx, signer, 1, 0)) {
            body.accept(account);
        }
    }

    private static void with7702(java.util.function.Consumer<Account> body) {
        try (Context ctx = Support.offlineContext(null); Signer signer = Signer.local(Support.TEST_KEY);
                Account account = Account.eip7702(ctx, signer)) {
            body.accept(account);
        }
    }

    @ParameterizedTest
    @MethodSource("executeSingle")
    void tesselCallDataOfOneCall(Map<String, Object> v) {
        withTessel(a -> assertEquals(str(v, "encoded"), callData(a, List.of(call(v)))));
    }

    @ParameterizedTest
    @MethodSource("executeBatch")
    void tesselCallDataOfABatch(Map<String, Object> v) {
        withTessel(a -> assertEquals(str(v, "encoded"), callData(a, calls(v))));
    }

    @ParameterizedTest
    @MethodSource("delegateExecute")
    void eip7702CallDataOfOneCall(Map<String, Object> v) {
        with7702(a -> assertEquals(str(v, "encoded"), callData(a, List.of(call(v)))));
    }

    @ParameterizedTest
    @MethodSource("delegateBatch")
    void eip7702CallDataOfABatch(Map<String, Object> v) {
        with7702(a -> assertEquals(str(v, "encoded"), callData(a, calls(v))));
    }

    @ParameterizedTest
    @MethodSource("authorization")
    void authorizationsAreHashedAndSignedAsTheVectors(Map<String, Object> v) {
        long chain = new BigInteger(str(v, "chainId")).longValue();
        long nonce = new BigInteger(str(v, "nonce")).longValue();
        byte[] delegate = Hex.decode(str(v, "address"));
        Authorization unsigned = new Authorization(chain, delegate, nonce);
        assertEquals(str(v, "hash"), Hex.encode(unsigned.hash()));
        try (Context ctx = Context.create(chain, ""); Signer signer = Signer.local(Hex.decode(str(v, "privateKey")))) {
            // None is signed for chain id 0 (valid on every chain) or for nonce 2^64 - 1 (which EIP-7702
            // refuses): the library refuses the account, or the signature; the digest is checked above.
            if (chain == 0) {
                AaException refused = assertThrows(AaException.class, () -> Account.eip7702(ctx, signer, delegate));
                assertEquals(Status.ERR_INVALID_ARGUMENT, refused.statusEnum());
                return;
            }
            try (Account account = Account.eip7702(ctx, signer, delegate)) {
                assertEquals(str(v, "signer"), account.addressHex());
                if (nonce == -1L) {
                    AaException refused = assertThrows(AaException.class, () -> account.signAuthorization(nonce));
                    assertEquals(Status.ERR_INVALID_ARGUMENT, refused.statusEnum());
                    return;
                }
                assertSigned(v, chain, delegate, nonce, unsigned, account.signAuthorization(nonce));
            }
        }
    }

    private static void assertSigned(Map<String, Object> v, long chain, byte[] delegate, long nonce,
            Authorization unsigned, Authorization signed) {
        Authorization want = new Authorization(chain, delegate, nonce, ((BigDecimal) v.get("yParity")).intValue(),
                Hex.decode(str(v, "r")), Hex.decode(str(v, "s")));
        assertEquals(want, signed);
        assertEquals(Hex.encode(unsigned.hash()), Hex.encode(signed.hash()));
    }

    @ParameterizedTest
    @MethodSource("eip191")
    void anEip7702AccountIsItsKeysAddress(Map<String, Object> v) {
        try (Context ctx = Support.offlineContext(null); Signer signer = Signer.local(Hex.decode(str(v, "privateKey")));
                Account account = Account.eip7702(ctx, signer)) {
            assertEquals(str(v, "address"), account.addressHex());
        }
    }

    @ParameterizedTest
    @MethodSource("reverts")
    void revertDataDecodesAsTheVectors(Map<String, Object> v) {
        byte[] data = Hex.decode(str(v, "data"));
        if (v.containsKey("refusal")) {
            AaException e = org.junit.jupiter.api.Assertions.assertThrows(AaException.class, () -> Revert.decode(data));
            assertEquals(Status.ERR_INVALID_ARGUMENT, e.statusEnum(), str(v, "name"));
            assertEquals("AA_ERR_INVALID_ARGUMENT", e.statusName());
            assertEquals(data.length < 4 ? "revert data is shorter than a 4-byte selector"
                    : "revert data is not a whole ABI encoding of its selector's arguments: " + str(v, "refusal"),
                    e.getMessage());
            assertEquals(VantorAa.lastError(), e.getMessage(), "the thread's message, read right after the call");
            return;
        }
        Revert r = Revert.decode(data);
        assertEquals(((BigDecimal) v.get("kind")).intValue(), r.kind(), str(v, "name"));
        assertEquals(str(v, "entryPointCode"), r.entryPointCode());
        assertEquals(str(v, "message"), r.message());
        assertEquals(new BigInteger(str(v, "panicCode")), new BigInteger(Long.toUnsignedString(r.panicCode())));
        assertEquals(str(v, "selector"), Hex.encode(r.selector()));
        assertEquals(((BigDecimal) v.get("innerKind")).intValue(), r.innerKind());
        assertEquals(str(v, "innerMessage"), r.innerMessage());
    }

    @ParameterizedTest
    @MethodSource("validatorArgs")
    @SuppressWarnings("unchecked")
    void aSignatureCheckCarriesTheVectorsEncoding(Map<String, Object> v) {
        Support.Scripted transport = new Support.Scripted().answer("eth_call", "0x01");
        try (Context ctx = Support.offlineContext(transport)) {
            assertTrue(ctx.verifySignature(Hex.decode(str(v, "signer")), Hex.decode(str(v, "hash")),
                    Hex.decode(str(v, "signature"))));
            assertEquals(List.of("eth_call"), transport.methods);
            List<Object> params = (List<Object>) transport.sent("eth_call");
            Map<String, Object> call = (Map<String, Object>) params.get(0);
            assertEquals(List.of("data"), new ArrayList<>(call.keySet()), "no \"to\": the call deploys the code");
            String data = str(call, "data");
            assertTrue(data.endsWith(str(v, "encoded").substring(2)), data);
        }
    }

    /** The C example host (offline_demo) prints the address, hash and JSON of the same operation. */
    @Test
    void theSameAddressHashSignatureAndJsonAsFromC() throws IOException, InterruptedException {
        String demo = System.getProperty("vantor.offline.demo", "");
        assumeTrue(!demo.isEmpty(), "vantor.offline.demo (the offline_demo program) not given");
        Process p = new ProcessBuilder(demo).redirectErrorStream(false).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor());
        Map<String, String> lines = new HashMap<>();
        for (String line : out.split("\n")) {
            int colon = line.indexOf(':');
            if (colon > 0) {
                lines.put(line.substring(0, colon), line.substring(colon + 1).trim());
            }
        }
        try (Context ctx = Context.create(31337, "http://127.0.0.1:8545"); Signer signer = Signer.local(Support.TEST_KEY);
                Account account = Account.tessel(ctx, signer, 1, 0); UserOperation op = account.build(Support.demoCalls())) {
            op.sign(account);
            assertEquals(lines.get("account address"), account.addressHex());
            assertEquals(lines.get("user operation hash"), Hex.encode(op.hash(account)));
            assertEquals(lines.get("user operation JSON"), op.toJson());
        }
    }

    @Test
    void theOwnerInTheDeploymentCodeIsTheKeysAddress() {
        withTessel(a -> {
            try (UserOperation op = a.build(Support.demoCalls())) {
                Map<String, Object> json = Support.opJson(op);
                assertEquals(a.addressHex(), json.get("sender"));
                assertNotNull(json.get("initCode"));
                assertTrue(str(json, "initCode").contains(Support.TEST_KEY_ADDRESS.substring(2)));
            }
        });
    }
}
