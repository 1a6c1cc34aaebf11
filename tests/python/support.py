"""Shared by the Python binding's tests: the package on the path, a scripted
JSON-RPC transport, and the fixed values of the offline checks."""

import http.server
import json
import os
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BINDING = os.path.join(ROOT, "bindings", "python")
if BINDING not in sys.path:
    sys.path.insert(0, BINDING)

import vantor_aa as aa  # noqa: E402

# The first well-known development key of local test chains (as in the C
# example hosts) and its address.
TEST_KEY = bytes.fromhex("ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80")
TEST_KEY_ADDRESS = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266"

VECTORS = os.path.join(ROOT, "tests", "fixtures", "vectors.json")


def vectors(section):
    with open(VECTORS) as f:
        return json.load(f)[section]


def result(value, id_=1):
    return {"jsonrpc": "2.0", "id": id_, "result": value}


def rpc_error(code, message, data=None, id_=1):
    error = {"code": code, "message": message}
    if data is not None:
        error["data"] = data
    return {"jsonrpc": "2.0", "id": id_, "error": error}


ESTIMATE = {
    "callGasLimit": "0xa",
    "verificationGasLimit": "0x9",
    "preVerificationGas": "0x4",
    "paymasterVerificationGasLimit": "0x0",
    "paymasterPostOpGasLimit": "0x0",
}
SENT_HASH = "0x" + "99" * 32


class ScriptedTransport:
    """A transport callable answering JSON-RPC requests from a table.

    answers: method -> a result value, or a callable(params) returning the
    whole reply (a dict, bytes, or None for "no response"). Every request is
    recorded as (url, method, params); an unscripted method fails the test
    that looks at `unexpected`.
    """

    def __init__(self, answers=None):
        self.answers = dict(answers or {})
        self.requests = []
        self.unexpected = []

    def __call__(self, url, body):
        request = json.loads(body)
        method, params = request["method"], request["params"]
        self.requests.append((url, method, params))
        if method not in self.answers:
            self.unexpected.append(method)
            return rpc_error(-32601, "unscripted " + method, id_=request["id"])
        answer = self.answers[method]
        if callable(answer):
            reply = answer(params)
            if isinstance(reply, dict) and "jsonrpc" in reply:
                reply["id"] = request["id"]
            return reply
        return result(answer, request["id"])

    @property
    def methods(self):
        return [method for _, method, _ in self.requests]


def send_script(**extra):
    """Answers for a whole send: nonce 0, the estimate, the submission."""
    answers = {
        "eth_call": "0x" + "00" * 32,
        "eth_estimateUserOperationGas": ESTIMATE,
        "eth_sendUserOperation": SENT_HASH,
    }
    answers.update(extra)
    return answers


def offline_context(transport=None, chain_id=31337):
    """A context whose endpoint nobody listens on; with a transport, all its
    requests go to that callable."""
    ctx = aa.Context(chain_id, rpc_url="http://127.0.0.1:9/rpc")
    if transport is not None:
        ctx.set_http_transport(transport)
    return ctx


def serve_json(test, answer):
    """Starts a JSON endpoint on 127.0.0.1 for the length of `test`: each POST
    is answered with the JSON of answer(path, body) (body as bytes), on the
    server's thread. Returns the endpoint's URL."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers["Content-Length"]))
            reply = json.dumps(answer(self.path, body)).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    test.addCleanup(thread.join)
    test.addCleanup(server.server_close)
    test.addCleanup(server.shutdown)
    return "http://127.0.0.1:%d/" % server.server_address[1]
