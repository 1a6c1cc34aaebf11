// The offline road from Java: an account's address, a user operation built,
// signed and hashed, and its JSON, with no network. It prints the lines of
// the C example host (examples/offline_demo.c) for the same key and calls.
//
// Run with the binding's jar and JNA on the class path and the library on
// jna.library.path, with Java's single-file launcher:
//
//   java -cp vantor-aa-0.2.0.jar:jna-5.19.1.jar -Djna.library.path=/usr/local/lib \
//        bindings/java/examples/OfflineExample.java

import java.math.BigInteger;
import java.util.List;
import org.vantor.aa.Account;
import org.vantor.aa.Call;
import org.vantor.aa.Context;
import org.vantor.aa.Hex;
import org.vantor.aa.Signer;
import org.vantor.aa.UserOperation;

public class OfflineExample {
    public static void main(String[] args) {
        // The first well-known development key of local test chains: never for real funds.
        byte[] key = Hex.decode("0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80");
        List<Call> calls = List.of(
                new Call(Hex.decode("0x" + "55".repeat(20)), BigInteger.ONE),            // 1 wei
                new Call(Hex.decode("0x" + "66".repeat(20)), Hex.decode("0xdeadbeef"))); // call data

        try (Context ctx = Context.create(31337, "http://127.0.0.1:8545");
             Signer signer = Signer.local(key);
             Account account = Account.tessel(ctx, signer, 1, 0);
             UserOperation op = account.build(calls)) {
            op.sign(account);
            System.out.println("account address:   " + account.addressHex());
            System.out.println("user operation hash: " + Hex.encode(op.hash(account)));
            System.out.println("user operation JSON: " + op.toJson());
        }
    }
}
