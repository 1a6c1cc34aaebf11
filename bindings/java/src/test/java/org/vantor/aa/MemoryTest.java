package org.vantor.aa;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * A leak across the boundary (a buffer not released with aa_free, a handle never destroyed) shows
 * as resident memory that grows with the number of operations: 100,000 offline operations (build,
 * hash, sign, JSON, close) must leave it flat once the first ones have warmed everything up.
 */
class MemoryTest {
    static final int OPERATIONS = 100_000;
    static final int WARM_UP = 10_000;
    /** Generous: a leak of one JSON text (~1.5 KiB) per operation would be ~130 MiB. */
    static final long BOUND_KIB = 48 * 1024;

    private static long residentKib() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        throw new IllegalStateException("no VmRSS in /proc/self/status");
    }

    @Test
    void residentMemoryStaysFlatOverOneHundredThousandOperations() throws IOException {
        assumeTrue(Files.exists(Path.of("/proc/self/status")), "needs /proc");
        List<Call> calls = Support.demoCalls();
        long baseline = 0;
        int jsonLength = 0;
        try (Context ctx = Support.offlineContext(null); Signer signer = Signer.local(Support.TEST_KEY);
                Account account = Account.tessel(ctx, signer, 1, 0)) {
            for (int i = 0; i < OPERATIONS; i++) {
                try (UserOperation op = account.build(calls)) {
                    op.hash(account);
                    op.sign(account);
                    jsonLength += op.toJson().length() > 0 ? 1 : 0;
                }
                if (i == WARM_UP) {
                    System.gc();
                    baseline = residentKib();
                }
            }
            System.gc();
        }
        long end = residentKib();
        System.out.println("resident memory: " + baseline + " KiB after " + WARM_UP + " operations, " + end + " KiB after "
                + OPERATIONS);
        assertEquals(OPERATIONS, jsonLength);
        assertTrue(end - baseline < BOUND_KIB,
                "resident memory grew from " + baseline + " KiB to " + end + " KiB over " + (OPERATIONS - WARM_UP)
                        + " operations");
    }
}
