package org.vantor.aa;

import com.sun.net.httpserver.HttpServer;
import java.io.IOException;
import java.math.BigInteger;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Function;

/** Shared by the tests: the vectors, fixed keys, a scripted JSON-RPC transport, a local server. */
final class Support {
    private Support() {}

    /** The first well-known development key of local test chains, and its address. */
    static final byte[] TEST_KEY = Hex.decode("0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80");
    static final String TEST_KEY_ADDRESS = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266";

    static final Call TARGET = new Call(Hex.decode("0x" + "22".repeat(20)), BigInteger.ONE, new byte[] {1, 2});

    /** The example host's two calls: 1 wei to 0x55.., 4 bytes of data to 0x66... */
    static List<Call> demoCalls() {
        return List.of(new Call(Hex.decode("0x" + "55".repeat(20)), BigInteger.ONE),
                new Call(Hex.decode("0x" + "66".repeat(20)), Hex.decode("0xdeadbeef")));
    }

    private static Map<String, Object> vectors;

    static Path fixtures() {
        String dir = System.getProperty("vantor.fixtures.dir");
        if (dir != null && !dir.isEmpty()) {
            return Path.of(dir);
        }
        return Path.of(System.getProperty("user.dir")).resolve("../../tests/fixtures").normalize();
    }

    @SuppressWarnings("unchecked")
    static synchronized List<Map<String, Object>> vectors(String section) {
        if (vectors == null) {
            try {
                vectors = Json.object(Files.readString(fixtures().resolve("vectors.json")));
            } catch (IOException e) {
                throw new java.io.UncheckedIOException(e);
            }
        }
        return (List<Map<String, Object>>) vectors.get(section);
    }

    static String str(Map<String, Object> v, String key) {
        return (String) v.get(key);
    }

    static Map<String, Object> result(Object value, Object id) {
        Map<String, Object> m = new java.util.LinkedHashMap<>();
        m.put("jsonrpc", "2.0");
        m.put("id", id);
        m.put("result", value);
        return m;
    }

    static Map<String, Object> rpcError(long code, String message, Object data, Object id) {
        Map<String, Object> error = new java.util.LinkedHashMap<>();
        error.put("code", code);
        error.put("message", message);
        if (data != null) {
            error.put("data", data);
        }
        Map<String, Object> m = new java.util.LinkedHashMap<>();
        m.put("jsonrpc", "2.0");
        m.put("id", id);
        m.put("error", error);
        return m;
    }

    static Map<String, Object> estimate() {
        Map<String, Object> m = new java.util.LinkedHashMap<>();
        m.put("callGasLimit", "0xa");
        m.put("verificationGasLimit", "0x9");
        m.put("preVerificationGas", "0x4");
        m.put("paymasterVerificationGasLimit", "0x0");
        m.put("paymasterPostOpGasLimit", "0x0");
        return m;
    }

    /** A receipt as a bundler answers eth_getUserOperationReceipt, every required member present. */
    static Map<String, Object> receipt(String userOpHash) {
        Map<String, Object> inner = new java.util.LinkedHashMap<>();
        inner.put("transactionHash", "0x" + "78".repeat(32));
        inner.put("blockNumber", "0x9");
        Map<String, Object> m = new java.util.LinkedHashMap<>();
        m.put("userOpHash", userOpHash);
        m.put("sender", "0x" + "34".repeat(20));
        m.put("nonce", "0x0");
        m.put("actualGasCost", "0x100");
        m.put("actualGasUsed", "0x80");
        m.put("success", true);
        m.put("logs", List.of());
        m.put("receipt", inner);
        return m;
    }

    static final String SENT_HASH = "0x" + "99".repeat(32);

    /**
     * A transport answering JSON-RPC requests from a table: method to a result value, or to a
     * function of the params giving the whole reply (a Map, or null for "no response"). Records
     * every request; an unscripted method is answered with an error and recorded as unexpected.
     */
    static final class Scripted implements HttpTransport {
        final Map<String, Object> answers = new HashMap<>();
        final List<String> methods = new ArrayList<>();
        final List<Object> params = new ArrayList<>();
        final List<String> unexpected = new ArrayList<>();

        Scripted answer(String method, Object value) {
            answers.put(method, value);
            return this;
        }

        static Scripted send() {
            return new Scripted().answer("eth_call", "0x" + "00".repeat(32))
                    .answer("eth_estimateUserOperationGas", estimate())
                    .answer("eth_sendUserOperation", SENT_HASH);
        }

        @Override
        @SuppressWarnings("unchecked")
        public synchronized byte[] post(String url, byte[] body) {
            Map<String, Object> request = Json.object(new String(body, StandardCharsets.UTF_8));
            String method = (String) request.get("method");
            Object id = request.get("id");
            methods.add(method);
            params.add(request.get("params"));
            Object reply;
            if (!answers.containsKey(method)) {
                unexpected.add(method);
                reply = rpcError(-32601, "unscripted " + method, null, id);
            } else if (answers.get(method) instanceof Function<?, ?> f) {
                reply = ((Function<Object, Object>) f).apply(request.get("params"));
                if (reply == null) {
                    return null;
                }
                if (reply instanceof Map<?, ?> m && m.containsKey("jsonrpc")) {
                    ((Map<String, Object>) m).put("id", id);
                }
            } else {
                reply = result(answers.get(method), id);
            }
            return Json.write(reply).getBytes(StandardCharsets.UTF_8);
        }

        synchronized void clear() {
            methods.clear();
            params.clear();
        }

        /** The params of the last request of method. */
        synchronized Object sent(String method) {
            for (int k = methods.size() - 1; k >= 0; k--) {
                if (methods.get(k).equals(method)) {
                    return params.get(k);
                }
            }
            throw new AssertionError("no " + method + " request");
        }
    }

    /** A context whose endpoint nobody listens on; with a transport, all requests go to it. */
    static Context offlineContext(HttpTransport transport) {
        Context ctx = Context.create(31337, "http://127.0.0.1:9/rpc");
        if (transport != null) {
            ctx.setHttpTransport(transport);
        }
        return ctx;
    }

    /** An HTTP server on 127.0.0.1 answering each POST with handler(body); stop it with stop(0). */
    static HttpServer serve(Function<byte[], byte[]> handler) throws IOException {
        HttpServer server = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 16);
        server.createContext("/", exchange -> {
            byte[] body = exchange.getRequestBody().readAllBytes();
            byte[] reply = handler.apply(body);
            exchange.getResponseHeaders().set("Content-Type", "application/json");
            exchange.sendResponseHeaders(200, reply.length);
            exchange.getResponseBody().write(reply);
            exchange.close();
        });
        server.setExecutor(java.util.concurrent.Executors.newCachedThreadPool(r -> {
            Thread t = new Thread(r, "test-server");
            t.setDaemon(true);
            return t;
        }));
        server.start();
        return server;
    }

    static String url(HttpServer server) {
        return "http://127.0.0.1:" + server.getAddress().getPort() + "/";
    }

    @SuppressWarnings("unchecked")
    static Map<String, Object> opJson(UserOperation op) {
        return Json.object(op.toJson());
    }
}
