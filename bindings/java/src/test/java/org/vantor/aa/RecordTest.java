package org.vantor.aa;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** A user-operation record through the binding: merges, signatures, authorizations, its lifetime. */
class RecordTest {
    private Context ctx;
    private Signer signer;
    private Account account;

    @BeforeEach
    void open() {
        ctx = Support.offlineContext(null);
        signer = Signer.local(Support.TEST_KEY);
        account = Account.tessel(ctx, signer, 1, 0);
    }

    @AfterEach
    void close() {
        account.close();
        signer.close();
        ctx.close();
    }

    @Test
    void aFreshRecordAndWhatMergesIntoIt() {
        try (UserOperation op = account.build(Support.demoCalls())) {
            Map<String, Object> d = Support.opJson(op);
            assertEquals(account.addressHex(), d.get("sender"));
            assertEquals("0x0", d.get("nonce"));
            assertEquals("0x", d.get("paymasterAndData"));
            assertEquals("0x" + "00".repeat(65), d.get("signature"));
            byte[] before = op.hash(account);
            op.applyGasJson("{\"callGasLimit\":\"0x10\",\"maxFeePerGas\":\"0x3b9aca00\",\"other\":1}");
            op.applyGasJson("{\"preVerificationGas\":\"0x7\"}");
            String pm = "0x" + "ab".repeat(20);
            op.applyPaymasterJson("{\"paymaster\":\"" + pm + "\",\"paymasterData\":\"0xbeef\","
                    + "\"paymasterVerificationGasLimit\":\"0x1\",\"paymasterPostOpGasLimit\":\"0x2\"}");
            d = Support.opJson(op);
            assertEquals(List.of("0x10", "0x7", "0x3b9aca00"),
                    List.of(d.get("callGasLimit"), d.get("preVerificationGas"), d.get("maxFeePerGas")));
            assertEquals(pm + "0".repeat(31) + "1" + "0".repeat(31) + "2" + "beef", d.get("paymasterAndData"));
            assertFalse(Arrays.equals(before, op.hash(account)));
        }
    }

    @Test
    void signaturesLeaveTheHashAlone() {
        try (UserOperation op = account.build(Support.demoCalls())) {
            byte[] digest = op.hash(account);
            op.sign(account);
            String signature = (String) Support.opJson(op).get("signature");
            assertTrue(signature.matches("0x[0-9a-f]{130}"), signature);
            assertNotEquals("0x" + "00".repeat(65), signature);
            assertArrayEquals(digest, op.hash(account));
            op.setSignature(new byte[] {1, 2});
            assertEquals("0x0102", Support.opJson(op).get("signature"));
        }
    }

    @Test
    void theHashIsBoundToTheChain() {
        try (Context other = Context.create(1, ""); Account a = Account.tessel(other, signer, 1, 0);
                UserOperation mine = account.build(Support.demoCalls()); UserOperation theirs = a.build(Support.demoCalls())) {
            assertEquals(mine.toJson(), theirs.toJson());
            assertFalse(Arrays.equals(mine.hash(account), theirs.hash(a)));
        }
    }

    @Test
    void theRecordOutlivesItsAccountAndContext() {
        UserOperation op = account.build(Support.demoCalls());
        String text = op.toJson();
        account.close();
        ctx.close();
        assertTrue(ctx.isClosed());
        assertEquals(text, op.toJson());
        op.close();
    }

    @Test
    void aContextClosedFirstGoesAfterItsLastAccount() {
        Context c = Support.offlineContext(null);
        Account a = Account.tessel(c, signer, 1, 0);
        c.close();
        assertTrue(c.isClosed());
        assertFalse(c.isReleased(), "its account still uses it");
        assertThrows(IllegalStateException.class, () -> Account.tessel(c, signer, 1, 0));
        // The account still works on it.
        try (UserOperation op = a.build(Support.TARGET)) {
            assertEquals(32, op.hash(a).length);
        }
        a.close();
        assertTrue(c.isReleased());
    }

    @Test
    void anEip7702RecordCarriesTheAttachedAuthorizationLast() {
        try (Account delegated = Account.eip7702(ctx, signer); UserOperation op = delegated.build(Support.demoCalls())) {
            assertEquals(Support.TEST_KEY_ADDRESS, delegated.addressHex());
            assertEquals(VantorAa.SIMPLE_7702_ACCOUNT, Hex.encode(delegated.implementation()));
            String plain = op.toJson();
            byte[] digest = op.hash(delegated);
            Authorization auth = delegated.signAuthorization(0x12c);
            assertEquals(31337, auth.chainId());
            op.setAuthorization(auth);
            Map<String, Object> d = Support.opJson(op);
            assertEquals("eip7702Auth", new ArrayList<>(d.keySet()).get(d.size() - 1));
            @SuppressWarnings("unchecked")
            Map<String, Object> member = (Map<String, Object>) d.get("eip7702Auth");
            assertEquals(Map.of("chainId", "0x7a69", "address", VantorAa.SIMPLE_7702_ACCOUNT, "nonce", "0x12c",
                    "yParity", "0x" + auth.yParity(), "r", Hex.encode(auth.r()), "s", Hex.encode(auth.s())), member);
            assertArrayEquals(digest, op.hash(delegated), "the authorization is not hashed");
            op.setAuthorization(null);
            assertEquals(plain, op.toJson());
        }
    }

    @Test
    void aWrappedSignatureEndsWithTheMagicAndHoldsTheSignature() {
        byte[] signature = Hex.decode("0x" + "ab".repeat(70));
        byte[] wrapped = account.wrapSignature(signature);
        assertEquals("6492".repeat(16), Hex.encode(Arrays.copyOfRange(wrapped, wrapped.length - 32, wrapped.length))
                .substring(2));
        assertTrue(Hex.encode(wrapped).contains(Hex.encode(signature).substring(2)));
        try (UserOperation op = account.build(Support.TARGET)) {
            String initCode = (String) Support.opJson(op).get("initCode");
            assertTrue(Hex.encode(wrapped).contains(initCode.substring(42)), "the factory data is inside");
        }
    }

    @Test
    void receiptsReadAsTypedValues() {
        String json = "{\"userOpHash\":\"0x" + "12".repeat(32) + "\",\"sender\":\"0x" + "34".repeat(20)
                + "\",\"nonce\":\"0x5\",\"actualGasCost\":\"0x100\",\"actualGasUsed\":\"0x80\",\"success\":false,"
                + "\"paymaster\":\"0x" + "56".repeat(20) + "\",\"reason\":\"0x4e487b710000000000000000000000000000000000000000"
                + "000000000000000000000011\",\"receipt\":{\"transactionHash\":\"0x" + "78".repeat(32)
                + "\",\"blockNumber\":\"0x9\"}}";
        Receipt r = Receipt.read(json);
        assertFalse(r.success());
        assertEquals("0x" + "12".repeat(32), Hex.encode(r.userOpHash()));
        assertEquals("0x" + "34".repeat(20), Hex.encode(r.sender()));
        assertEquals(5, r.nonce().intValue());
        assertEquals(0x100, r.actualGasCost().intValue());
        assertEquals(0x80, r.actualGasUsed().intValue());
        assertTrue(r.sponsored());
        assertEquals("0x" + "78".repeat(32), Hex.encode(r.transactionHash()));
        assertEquals(9, r.blockNumber());
        assertEquals(RevertKind.PANIC, r.revert().revertKind());
        assertEquals(0x11, r.revert().panicCode());
        AaException e = assertThrows(AaException.class, () -> Receipt.read(json.replace("\"sender\"", "\"Sender\"")));
        assertEquals(Status.ERR_JSON_PARSE, e.statusEnum());
        assertTrue(e.getMessage().contains("sender"), e.getMessage());
    }
}
