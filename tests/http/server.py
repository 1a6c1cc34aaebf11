#!/usr/bin/env python3
"""Local HTTP and HTTPS servers for the tests of the built-in HTTP client.

Usage: server.py DIR

Listens on 127.0.0.1 only, on ports the OS picks, and writes them to DIR/ports
as "name port" lines once every listener is up:

  http            plain HTTP
  https           TLS with DIR/server.crt (DNS name "localhost", issued by the
                  test CA DIR/ca.crt)
  https_untrusted TLS with DIR/untrusted.crt (self-signed, "localhost")
  tls12           as https, TLS 1.2 only
  tls13           as https, TLS 1.3 only

Every listener serves the same routes, for any method. N is a byte count; the
body of N bytes is pattern(N): byte i is 'a' + (j * j) % 26 with j = i % 4093.

  /echo...                  200; the body is the request exactly as received:
                            request line, header lines, blank line, body
  /sized?size=N             200 with Content-Length and pattern(N)
  /chunked?size=N           200, pattern(N) in chunks of 1000 bytes
  /close?size=N             200 without Content-Length, pattern(N), then close
  /gzip?size=N              pattern(N) with Content-Encoding: gzip
  /deflate?size=N           pattern(N) with Content-Encoding: deflate (zlib)
  /corrupt?encoding=E       Content-Encoding E (gzip or deflate), undecodable data
  /encoded?as=NAME          Content-Encoding NAME, body "abc"
  /redirect/CODE?to=URL     status CODE with Location URL and a short body
  /chain/K                  K > 0: 302 to /chain/K-1; K = 0: as /echo
  /jsonrpc-error            500 with a JSON-RPC error object
  /html                     200 with an HTML page
  /head?size=N[&continue=1] 200 whose head (status line to blank line) is
                            exactly N bytes, body "ok"; with continue=1 a
                            "100 Continue" response comes first
  /interim?count=K&size=N   K interim "100 Continue" heads of N bytes each, then
                            200 with body "ok"
  /te?as=CODINGS            200 with Transfer-Encoding CODINGS and a chunked body
                            (gzip-compressed "abc" when CODINGS names gzip)
  /trailer?status=S[&to=URL] status S, chunked body "trailer body", with Location
                            URL in the head when given; the trailer holds
                            "Location: /echo/after" and a line of one space
  /truncated                Content-Length 100, 10 bytes, then close
  /garbage                  a reply that is not HTTP
  /empty                    closes the connection without a reply

  /silent                   reads the request and never answers (closes after 60 s)
  /drip                     200 with Content-Length 1000, then one byte every 200 ms
  /drop-second              200 "first"; a later request on the same connection is
                            read whole, then the connection closes without a reply
  /close-idle               200 "ok", then the server closes the connection once it
                            has been idle for 100 ms
  /nonce?count=K[&stray=S][&close=1]
                            JSON-RPC: the result is a 32-byte word holding how many
                            requests K has seen, under the request's id. With
                            close=1 the connection is closed right after the reply,
                            unannounced. 100 ms after the reply, stray=response
                            sends an unsolicited second response (the next id,
                            result 0x...dead); stray=goodbye sends "408 Request
                            Timeout" with "Connection: close" and closes;
                            stray=chunk-tail (the reply chunked) sends bytes that
                            belong to no response

Counting: a request whose query has count=K is counted under K, once as a
request and, the first time K is seen on a TCP connection, once as a
connection. GET /counts?key=K answers {"requests":R,"connections":C}.

JSON-RPC, for signers. KEY is an optional path segment that keeps concurrent
tests apart (POST /rpc and GET /last-request share the empty key):

  POST /rpc[/KEY]?result=JSON   {"jsonrpc":"2.0","id":ID,"result":JSON}
  POST /rpc[/KEY]?error=MSG     {"jsonrpc":"2.0","id":ID,"error":{"code":-32000,
                                "message":MSG}}; &code=N sets the code, &data=JSON
                                adds a "data" member
  POST /rpc[/KEY]               result null
       ...&id=JSON              ID is this JSON text instead of the request's id
                                (the request's id, or 1 when it has none)
  GET /last-request[/KEY]       the body last POSTed to /rpc[/KEY]; 404 if none
  POST /bundler                 a bundler and gas service for whole sends, by
                                method: eth_call (nonce 0), vantor_getUserOperation-
                                GasPrice, eth_estimateUserOperationGas,
                                pm_getPaymasterStubData, pm_getPaymasterData,
                                eth_sendUserOperation, eth_getUserOperationReceipt,
                                eth_getTransactionCount (0), eth_getCode (&code=HEX,
                                default "0x");
                                &refuse=METHOD answers METHOD with the error "AA21
                                didn't pay prefund"; &stray=METHOD follows the reply
                                to METHOD with an unsolicited second response under
                                the same id whose result is the hash
                                eth_sendUserOperation answers, written once the
                                next request on the connection has arrived and
                                before its reply (so it always meets a waiting
                                request, however slow the client)
"""

import gzip
import json
import os
import socket
import ssl
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

BLOCK = bytes(ord("a") + (j * j) % 26 for j in range(4093))


def pattern(n):
    return (BLOCK * (n // len(BLOCK) + 1))[:n]


class Recorder:
    """Keeps the header lines the request parser reads."""

    def __init__(self, f):
        self.f = f
        self.lines = []

    def readline(self, *args):
        line = self.f.readline(*args)
        self.lines.append(line)
        return line

    def __getattr__(self, name):
        return getattr(self.f, name)


BUNDLER_RESULTS = {
    "eth_call": '"0x%s"' % ("0" * 64),
    "vantor_getUserOperationGasPrice": '{"slow":{"maxFeePerGas":"0x1","maxPriorityFeePerGas":"0x1"},'
                                       '"standard":{"maxFeePerGas":"0x2","maxPriorityFeePerGas":"0x1"},'
                                       '"fast":{"maxFeePerGas":"0x3b9aca00","maxPriorityFeePerGas":"0x3b9aca00"}}',
    "eth_estimateUserOperationGas": '{"callGasLimit":"0x10000","verificationGasLimit":"0x20000",'
                                    '"preVerificationGas":"0xc000","paymasterVerificationGasLimit":"0x8000",'
                                    '"paymasterPostOpGasLimit":"0x1000"}',
    "pm_getPaymasterStubData": '{"paymaster":"0x%s","paymasterData":"0x00","paymasterPostOpGasLimit":"0x1000"}'
                               % ("77" * 20),
    "pm_getPaymasterData": '{"paymaster":"0x%s","paymasterData":"0x0102"}' % ("77" * 20),
    "eth_sendUserOperation": '"0x%s"' % ("ab" * 32),
    "eth_getUserOperationReceipt": '{"success":true}',
    "eth_getTransactionCount": '"0x0"',
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    rpc_lock = threading.Lock()
    rpc_last = {}
    counts = {}

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()
        self.requests_here = 0
        self.keys_here = set()

    def count(self, key):
        with Handler.rpc_lock:
            entry = Handler.counts.setdefault(key, {"requests": 0, "connections": 0})
            entry["requests"] += 1
            if key not in self.keys_here:
                self.keys_here.add(key)
                entry["connections"] += 1

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))

    def parse_request(self):
        original, recorder = self.rfile, Recorder(self.rfile)
        self.rfile = recorder
        try:
            ok = super().parse_request()
        finally:
            self.rfile = original
        self.raw_head = self.raw_requestline + b"".join(recorder.lines)
        return ok

    def do_GET(self):
        self.dispatch()

    do_POST = do_PUT = do_HEAD = do_DELETE = do_GET

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    def dispatch(self):
        body = self.read_body()
        stray, self.stray_next = getattr(self, "stray_next", None), None
        if stray is not None:
            self.reply(200, stray, [("Content-Type", "application/json")])
        url = urlsplit(self.path)
        path, query = url.path, parse_qs(url.query)

        def arg(name, default=None):
            return query.get(name, [default])[0]

        size = int(arg("size", "0"))
        self.requests_here += 1
        if arg("count") is not None:
            self.count(arg("count"))
        if path == "/counts":
            with Handler.rpc_lock:
                entry = Handler.counts.get(arg("key"), {"requests": 0, "connections": 0})
                answer = json.dumps(entry, separators=(",", ":")).encode()
            self.reply(200, answer, [("Content-Type", "application/json")])
        elif path == "/silent":
            time.sleep(60)
            self.close_connection = True
        elif path == "/drip":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")
            for _ in range(1000):
                self.wfile.write(b"d")
                self.wfile.flush()
                time.sleep(0.2)
            self.close_connection = True
        elif path == "/drop-second":
            if self.requests_here > 1:
                self.close_connection = True
            else:
                self.reply(200, b"first")
        elif path == "/close-idle":
            self.reply(200, b"ok")
            self.wfile.flush()
            self.connection.settimeout(0.1)
        elif path == "/bundler":
            try:
                method = json.loads(body).get("method")
                ident = json.dumps(json.loads(body).get("id", 1))
            except (ValueError, AttributeError):
                method, ident = None, "1"
            if method is not None and method == arg("refuse"):
                tail = '"error":{"code":-32500,"message":"AA21 didn\'t pay prefund"}'
            elif method == "eth_getCode":
                tail = '"result":%s' % json.dumps(arg("code", "0x"))
            else:
                tail = '"result":%s' % BUNDLER_RESULTS.get(method, "null")
            answer = '{"jsonrpc":"2.0","id":%s,%s}' % (ident, tail)
            self.reply(200, answer.encode(), [("Content-Type", "application/json")])
            if method is not None and method == arg("stray"):
                stray = '{"jsonrpc":"2.0","id":%s,"result":%s}' % (ident, BUNDLER_RESULTS["eth_sendUserOperation"])
                self.stray_next = stray.encode()
        elif path == "/nonce":
            self.nonce(body, arg)
        elif path.startswith("/echo"):
            self.reply(200, self.raw_head + body, [("Content-Type", "application/octet-stream")])
        elif path == "/sized":
            self.reply(200, pattern(size))
        elif path == "/chunked":
            data = pattern(size)
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(data), 1000):
                piece = data[i:i + 1000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/close":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.raw(pattern(size))
        elif path == "/gzip":
            self.reply(200, gzip.compress(pattern(size)), [("Content-Encoding", "gzip")])
        elif path == "/deflate":
            self.reply(200, zlib.compress(pattern(size)), [("Content-Encoding", "deflate")])
        elif path == "/corrupt":
            self.reply(200, b"\x1f\x8b\x08\x00garbage" * 8, [("Content-Encoding", arg("encoding", "gzip"))])
        elif path == "/encoded":
            self.reply(200, b"abc", [("Content-Encoding", arg("as", "identity"))])
        elif path.startswith("/redirect/"):
            self.reply(int(path.split("/")[2]), b"redirect body", [("Location", arg("to", "/echo"))])
        elif path.startswith("/chain/"):
            left = int(path.split("/")[2])
            if left > 0:
                self.reply(302, b"", [("Location", "/chain/%d" % (left - 1))])
            else:
                self.reply(200, self.raw_head + body)
        elif path == "/jsonrpc-error":
            error = b'{"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}}'
            self.reply(500, error, [("Content-Type", "application/json")])
        elif path == "/html":
            self.reply(200, b"<!DOCTYPE html><html><body><h1>Not an RPC endpoint</h1></body></html>",
                       [("Content-Type", "text/html")])
        elif path == "/head":
            interim = b"HTTP/1.1 100 Continue\r\n\r\n" if arg("continue") else b""
            start = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Filler: "
            filler = b"f" * (size - len(start) - len(b"\r\n\r\n"))
            self.raw(interim + start + filler + b"\r\n\r\nok")
        elif path == "/interim":
            filler = b"X-Filler: " + b"f" * max(0, size - len(b"HTTP/1.1 100 Continue\r\nX-Filler: \r\n\r\n"))
            interim = b"HTTP/1.1 100 Continue\r\n" + filler + b"\r\n\r\n"
            self.raw(interim * int(arg("count", "1")) + b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        elif path == "/te":
            codings = arg("as", "chunked")
            data = gzip.compress(b"abc") if "gzip" in codings else b"abc"
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: %s\r\n\r\n%x\r\n%s\r\n0\r\n\r\n"
                     % (codings.encode(), len(data), data))
        elif path == "/trailer":
            location = b"Location: %s\r\n" % arg("to").encode() if arg("to") else b""
            body = b"trailer body"
            self.raw(b"HTTP/1.1 %s X\r\n%sTransfer-Encoding: chunked\r\nTrailer: Location\r\n\r\n"
                     % (arg("status", "200").encode(), location)
                     + b"%x\r\n%s\r\n0\r\nLocation: /echo/after\r\n \r\n\r\n" % (len(body), body))
        elif path == "/truncated":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
        elif path == "/garbage":
            self.raw(b"this is not an HTTP response\r\n\r\n")
        elif path == "/empty":
            self.close_connection = True
        elif path == "/rpc" or path.startswith("/rpc/"):
            self.rpc(path[len("/rpc/"):], body, arg)
        elif path == "/last-request" or path.startswith("/last-request/"):
            with Handler.rpc_lock:
                last = Handler.rpc_last.get(path[len("/last-request/"):])
            if last is None:
                self.reply(404, b"no request")
            else:
                self.reply(200, last, [("Content-Type", "application/json")])
        else:
            self.reply(404, b"no such route")

    def nonce(self, body, arg):
        try:
            ident = int(json.loads(body).get("id", 1))
        except (ValueError, AttributeError, TypeError):
            ident = 1
        with Handler.rpc_lock:
            seen = Handler.counts.get(arg("count"), {"requests": 0})["requests"]
        answer = b'{"jsonrpc":"2.0","id":%d,"result":"0x%064x"}' % (ident, seen)
        stray = arg("stray")
        if stray == "chunk-tail":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n%s\r\n0\r\n\r\n"
                             % (len(answer), answer))
        else:
            self.reply(200, answer, [("Content-Type", "application/json")])
        self.wfile.flush()
        if arg("close"):
            self.close_connection = True
            return
        if stray is None:
            return
        time.sleep(0.1)
        if stray == "response":
            late = b'{"jsonrpc":"2.0","id":%d,"result":"0x%064x"}' % (ident + 1, 0xdead)
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(late), late))
        elif stray == "goodbye":
            self.raw(b"HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")
        elif stray == "chunk-tail":
            self.raw(b"5\r\nextra\r\n")
        # The connection stays open for whatever the client does next.
        self.close_connection = stray == "goodbye"

    def rpc(self, key, body, arg):
        with Handler.rpc_lock:
            Handler.rpc_last[key] = body
        ident = arg("id")
        if ident is None:
            try:
                ident = json.dumps(json.loads(body).get("id", 1))
            except (ValueError, AttributeError):
                ident = "1"
        if arg("error") is not None:
            data = ',"data":%s' % arg("data") if arg("data") is not None else ""
            tail = '"error":{"code":%s,"message":%s%s}' % (arg("code", "-32000"), json.dumps(arg("error")), data)
        else:
            tail = '"result":%s' % arg("result", "null")
        answer = '{"jsonrpc":"2.0","id":%s,%s}' % (ident, tail)
        self.reply(200, answer.encode(), [("Content-Type", "application/json")])


def tls_context(directory, name, minimum=ssl.TLSVersion.TLSv1_2, maximum=ssl.TLSVersion.MAXIMUM_SUPPORTED):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(directory, name + ".crt"), os.path.join(directory, name + ".key"))
    ctx.minimum_version = minimum
    ctx.maximum_version = maximum
    return ctx


def main():
    directory = sys.argv[1]
    listeners = {
        "http": None,
        "https": tls_context(directory, "server"),
        "https_untrusted": tls_context(directory, "untrusted"),
        "tls12": tls_context(directory, "server", maximum=ssl.TLSVersion.TLSv1_2),
        "tls13": tls_context(directory, "server", minimum=ssl.TLSVersion.TLSv1_3),
    }
    ports = []
    for name, ctx in listeners.items():
        server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        if ctx is not None:
            server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        ports.append("%s %d\n" % (name, server.server_address[1]))
        threading.Thread(target=server.serve_forever, daemon=True).start()
    tmp = os.path.join(directory, "ports.tmp")
    with open(tmp, "w") as f:
        f.writelines(ports)
    os.replace(tmp, os.path.join(directory, "ports"))
    threading.Event().wait()


if __name__ == "__main__":
    main()
