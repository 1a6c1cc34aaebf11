package org.vantor.aa;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * The built-in client against a local endpoint on 127.0.0.1 that takes the connection and never
 * answers: the request timeout ends the call, and so does the cancel hook, decided by another
 * thread while the call blocks.
 */
class NetworkTest {
    private ServerSocket listener;
    private final List<Socket> held = new ArrayList<>();
    private Thread acceptor;

    @BeforeEach
    void stall() throws IOException {
        listener = new ServerSocket(0, 8, InetAddress.getLoopbackAddress());
        acceptor = new Thread(() -> {
            try {
                while (true) {
                    Socket s = listener.accept();
                    synchronized (held) {
                        held.add(s);
                    }
                }
            } catch (IOException closed) {
                // the test is over
            }
        }, "stalling-endpoint");
        acceptor.setDaemon(true);
        acceptor.start();
    }

    @AfterEach
    void stop() throws Exception {
        listener.close();
        acceptor.join(5000);
        synchronized (held) {
            for (Socket s : held) {
                s.close();
            }
        }
    }

    private String url() {
        return "http://127.0.0.1:" + listener.getLocalPort() + "/";
    }

    @Test
    void theRequestTimeoutEndsABlockedCall() {
        try (Context ctx = Context.create(31337, url()); Signer signer = Signer.local(Support.TEST_KEY);
                Account account = Account.tessel(ctx, signer, 1, 0)) {
            ctx.setHttpOptions(HttpOptions.DEFAULTS.withConnectTimeoutMs(2000).withRequestTimeoutMs(300));
            AaException e = assertThrows(AaException.class, account::nonce);
            assertEquals(Status.ERR_RPC, e.statusEnum());
            assertEquals("getNonce failed: Timeout", e.getMessage());
        }
    }

    @Test
    void anotherThreadStopsABlockedRequestThroughTheCancelHook() throws InterruptedException {
        AtomicBoolean stop = new AtomicBoolean();
        AtomicInteger polls = new AtomicInteger();
        try (Context ctx = Context.create(31337, url()); Signer signer = Signer.local(Support.TEST_KEY);
                Account account = Account.tessel(ctx, signer, 1, 0)) {
            ctx.setHttpOptions(HttpOptions.DEFAULTS.withCancel(() -> {
                polls.incrementAndGet();
                return stop.get();
            }));
            Thread stopper = new Thread(() -> {
                try {
                    Thread.sleep(300);
                } catch (InterruptedException ignored) {
                    // stop now
                }
                stop.set(true);
            });
            stopper.start();
            AaException e = assertThrows(AaException.class, account::nonce);
            stopper.join();
            assertEquals(Status.ERR_CANCELLED, e.statusEnum());
            assertEquals("cancelled by the host", e.getMessage());
            assertTrue(stop.get(), "stopped by the hook, not by anything else");
            assertTrue(polls.get() > 1, "polled while the call blocked");
        }
    }

    @Test
    void aCancelledSignatureCheckAndReceiptWait() {
        try (Context ctx = Context.create(31337, url()); Signer signer = Signer.local(Support.TEST_KEY);
                Account account = Account.tessel(ctx, signer, 1, 0)) {
            AtomicInteger polls = new AtomicInteger();
            ctx.setHttpOptions(HttpOptions.DEFAULTS.withCancel(() -> polls.incrementAndGet() > 2));
            AaException check = assertThrows(AaException.class,
                    () -> ctx.verifySignature(new byte[20], new byte[32], new byte[65]));
            assertEquals(Status.ERR_CANCELLED, check.statusEnum());
            polls.set(0);
            AaException wait = assertThrows(AaException.class, () -> account.waitForReceipt(new byte[32], 60000, 50));
            assertEquals(Status.ERR_CANCELLED, wait.statusEnum());
        }
    }
}
