#!/usr/bin/env python3
"""The command-line tool vantor-aa, run as a user runs it.

OfflineTest needs the build only: its endpoints are closed ports and a
scripted JSON-RPC server on 127.0.0.1. DevnetTest sends through the local
devnet with the library built for it.

Environment: VANTOR_CLI (the tool), VANTOR_AA_HEADER (vantor_aa.h, for the
status values), VANTOR_CLI_REFERENCE (prints the library's address for a key,
version and index); DevnetTest also VANTOR_DEVNET_ENV and
VANTOR_DEVNET_LIBRARY_DIR.
"""
import http.server
import itertools
import json
import os
import re
import secrets
import signal
import socket
import subprocess
import tempfile
import threading
import unittest
import urllib.request

TOOL = os.environ["VANTOR_CLI"]
USAGE = 64
NOT_VALID = 100  # verify's verdict on a signature that is not valid
# The first well-known development key of local test chains.
KEY = "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80"
KEY_ADDRESS = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266"
ENTRY_POINT_V08 = "0x4337084d9e255ff0702461cf8895ce9e3b5ff108"
VECTORS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "vectors.json")
HASH = "0x" + "ab" * 32
ADDRESS = "0x" + "5d" * 20
ADDRESS_RE = r"0x[0-9a-f]{40}"
HASH_RE = r"0x[0-9a-f]{64}"


def header_statuses():
    with open(os.environ["VANTOR_AA_HEADER"]) as f:
        text = f.read()
    return {name: int(value) for name, value in re.findall(r"#define (AA_(?:OK|ERR_[A-Z_]+)) (\d+)", text)}


STATUS = header_statuses()


def run(*args, env=None):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, env=env, timeout=120)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class RpcError:
    def __init__(self, code, message, data=None):
        self.code, self.message, self.data = code, message, data


class FakeEndpoint:
    """A JSON-RPC endpoint on 127.0.0.1 answering each method from a table:
    a result, a function of the params giving one, or an RpcError. Other
    methods get -32601. `requests` keeps (method, params) in order."""

    def __init__(self, answers):
        self.answers = answers
        self.requests = []
        endpoint = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                method, params = request["method"], request.get("params", [])
                endpoint.requests.append((method, params))
                answer = endpoint.answers.get(method, RpcError(-32601, "method not found"))
                if callable(answer):
                    answer = answer(params)
                reply = {"jsonrpc": "2.0", "id": request["id"]}
                if isinstance(answer, RpcError):
                    reply["error"] = {"code": answer.code, "message": answer.message}
                    if answer.data is not None:
                        reply["error"]["data"] = answer.data
                else:
                    reply["result"] = answer
                body = json.dumps(reply).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    @property
    def url(self):
        return "http://127.0.0.1:%d/rpc" % self.server.server_address[1]

    def methods(self):
        return [m for m, _ in self.requests]


# What a bundler-side endpoint answers for a send of a fresh account.
GAS_TIERS = {tier: {"maxFeePerGas": "0x77359400", "maxPriorityFeePerGas": "0x3b9aca00"}
             for tier in ("slow", "standard", "fast")}
SEND_ANSWERS = {
    "eth_call": "0x" + "00" * 32,  # the EntryPoint nonce
    "vantor_getUserOperationGasPrice": GAS_TIERS,
    "eth_estimateUserOperationGas": {"preVerificationGas": "0xc350", "verificationGasLimit": "0x30d40",
                                     "callGasLimit": "0x186a0"},
    "eth_sendUserOperation": HASH,
}


class KeyFiles:
    """Files in a temporary folder, named by the test, readable by their owner
    only (as a key file should be) unless the test gives another mode."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def file(self, name, content, mode=0o600):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(content)
        os.chmod(path, mode)
        return path


class OfflineTest(KeyFiles, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.key_file = self.file("key", KEY)

    def account(self, *extra):
        return ["--key-file", self.key_file, *extra]

    def assertStatus(self, result, name):
        self.assertEqual(result.returncode, STATUS[name], result.stderr)

    def json_of(self, result):
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 1, result.stdout)
        return json.loads(lines[0])

    def test_malformed_command_lines_exit_64(self):
        endpoint = ["--rpc-url", "http://127.0.0.1:%d" % closed_port(), "--chain", "1"]
        to = ["--to", "0x" + "11" * 20]
        send = ["send", *endpoint, "--key-file", self.key_file]
        numbers = itertools.count()
        # Each row its own file: the table is built before the first run.
        calls = lambda content: self.file("calls%d.json" % next(numbers), content)  # noqa: E731
        cases = {
            "no command": [],
            "unknown command": ["frobnicate"],
            "unknown option": ["version", "--verbose"],
            "single-dash option": ["version", "-v"],
            "flag given a value": ["version", "--json=yes"],
            "option of another command": ["gas-price", *endpoint, "--wait"],
            "missing value": ["address", "--key-file"],
            "option where a value belongs": ["address", "--key-file", "--json"],
            "repeated option": ["address", *self.account(), "--index", "1", "--index", "2"],
            "repeated flag": ["version", "--json", "--json"],
            "malformed number": ["address", *self.account(), "--index", "one"],
            "negative number": ["address", *self.account(), "--index", "-1"],
            "index beyond 32 bits": ["address", *self.account(), "--index", "4294967296"],
            "chain 0": ["gas-price", "--rpc-url", "http://127.0.0.1:1", "--chain", "0"],
            "malformed chain": ["gas-price", "--rpc-url", "http://127.0.0.1:1", "--chain", "0x"],
            "short address": [*send, "--to", "0x1234"],
            "address without 0x": [*send, "--to", "11" * 20],
            "odd hex data": [*send, *to, "--data", "0xabc"],
            "data without 0x": [*send, *to, "--data", "abcd"],
            "value 2^256": [*send, *to, "--value", str(2**256)],
            "hex value of 257 bits": [*send, *to, "--value", "0x1" + "0" * 64],
            "malformed value": [*send, *to, "--value", "1e18"],
            "unknown gas source": [*send, *to, "--gas", "fast"],
            "timeout without --wait": [*send, *to, "--timeout-ms", "5"],
            "timeout 0": [*send, *to, "--wait", "--timeout-ms", "0"],
            "neither endpoint": ["gas-price", "--chain", "1"],
            "both endpoints": ["gas-price", *endpoint, "--project", "p"],
            "no chain": ["gas-price", "--rpc-url", "http://127.0.0.1:1"],
            "no key": ["nonce", *endpoint],
            "both keys": ["nonce", *endpoint, *self.account(), "--key-env", "K"],
            "no calls": send,
            "--value without --to": [*send, "--value", "1"],
            "--to and --calls": [*send, *to, "--calls", calls('[{"to": "0x' + "11" * 20 + '"}]')],
            "calls file missing": [*send, "--calls", os.path.join(self.dir.name, "none.json")],
            "calls file not JSON": [*send, "--calls", calls("[{")],
            "calls file empty array": [*send, "--calls", calls("[]")],
            "calls file not an array": [*send, "--calls", calls('{"to": "0x' + "11" * 20 + '"}')],
            "call without to": [*send, "--calls", calls('[{"value": "1"}]')],
            "call with a bad value": [*send, "--calls", calls('[{"to": "0x' + "11" * 20 + '", "value": -1}]')],
            "call with unknown member": [*send, "--calls", calls('[{"to": "0x' + "11" * 20 + '", "target": "x"}]')],
            "calls file of 200,000 open arrays": [*send, "--calls", calls("[" * 200000)],
            "calls file nested 200,000 deep": [*send, "--calls", calls("[" * 200000 + "]" * 200000)],
            "call member nested 100,000 deep": [*send, "--calls", calls('[{"to": ' + '{"a": ' * 100000 + "1"
                                                                        + "}" * 100000 + "}]")],
            "receipt without hash": ["receipt", *endpoint],
            "malformed hash": ["receipt", "0x12", *endpoint],
            "two hashes": ["receipt", HASH, HASH, *endpoint],
            "help on an unknown command": ["help", "frobnicate"],
            "unknown account kind": ["address", *self.account(), "--account", "4337"],
            "--implementation without --account 7702": ["address", *self.account(), "--implementation", "0x" + "11" * 20],
            "--implementation of a Tessel account": [*send, *to, "--account", "tessel", "--implementation",
                                                     "0x" + "11" * 20],
            "malformed implementation": ["address", *self.account(), "--account", "7702", "--implementation", "0x12"],
            "--index with --account 7702": ["nonce", *endpoint, *self.account(), "--account", "7702", "--index", "1"],
            "--account-version with --account 7702": ["address", *self.account(), "--account-version", "1",
                                                      "--account", "7702"],
            "--account of receipt": ["receipt", HASH, *endpoint, "--account", "7702"],
            "verify without values": ["verify", *endpoint],
            "verify without signature": ["verify", ADDRESS, HASH, *endpoint],
            "verify with four values": ["verify", ADDRESS, HASH, "0x1b", "0x1c", *endpoint],
            "verify of a short address": ["verify", "0x1234", HASH, "0x1b", *endpoint],
            "verify of a malformed hash": ["verify", ADDRESS, "0x" + "ab" * 31, "0x1b", *endpoint],
            "verify of hash and address swapped": ["verify", HASH, ADDRESS, "0x1b", *endpoint],
            "verify of an empty signature": ["verify", ADDRESS, HASH, "0x", *endpoint],
            "verify of an odd signature": ["verify", ADDRESS, HASH, "0x1b2", *endpoint],
            "verify of a signature without 0x": ["verify", ADDRESS, HASH, "1b", *endpoint],
            "verify of a signature not hex": ["verify", ADDRESS, HASH, "0x1g", *endpoint],
            "verify without endpoint": ["verify", ADDRESS, HASH, "0x1b", "--chain", "1"],
            "verify without chain": ["verify", ADDRESS, HASH, "0x1b", endpoint[0], endpoint[1]],
            "verify with a key": ["verify", ADDRESS, HASH, "0x1b", *endpoint, *self.account()],
            "verify with --gas": ["verify", ADDRESS, HASH, "0x1b", *endpoint, "--gas", "node"],
            "status without hash": ["status", *endpoint],
            "status of a malformed second hash": ["status", HASH, "0x12", *endpoint],
            "status with a key": ["status", HASH, *endpoint, *self.account()],
            "replace without calls": ["replace", *endpoint, *self.account()],
            "replace with a malformed bump": ["replace", *endpoint, *self.account(), *to, "--bump", "ten"],
            "replace with a bump above 1000": ["replace", *endpoint, *self.account(), *to, "--bump", "1001"],
            "replace with a bump of 2^32-1": ["replace", *endpoint, *self.account(), *to, "--bump", "4294967295"],
            "--bump of send": [*send, *to, "--bump", "10"],
        }
        for name, args in cases.items():
            with self.subTest(name):
                result = run(*args)
                self.assertEqual(result.returncode, USAGE, (args, result.stdout, result.stderr))
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr, r"^vantor-aa: .+\nTry 'vantor-aa help'\.\n$")
                if "deep" in name or "open arrays" in name:
                    self.assertRegex(result.stderr, r"^vantor-aa: --calls \S+calls\d+\.json: nested deeper than ")

    def test_a_key_on_the_command_line_is_refused_and_not_echoed(self):
        for args in (["--key", KEY], ["--key=0x" + KEY], ["--private-key", KEY], [KEY], ["0x" + KEY]):
            with self.subTest(args):
                result = run("address", *args)
                self.assertEqual(result.returncode, USAGE)
                self.assertNotIn(KEY, result.stderr + result.stdout)
                self.assertIn("--key-file", result.stderr)

    def test_help(self):
        for args in (["help"], ["--help"], ["-h"], ["send", "--help"], ["help", "send"], ["receipt", HASH, "-h"],
                     ["verify", ADDRESS, "--help"]):
            with self.subTest(args):
                result = run(*args)
                self.assertEqual(result.returncode, 0)
                self.assertTrue(result.stdout.startswith("Usage: vantor-aa"), result.stdout)
        self.assertIn("--calls FILE", run("help", "send").stdout)
        self.assertIn("--implementation ADDR", run("help", "address").stdout)
        self.assertNotIn("--calls", run("help", "gas-price").stdout)
        verify = run("help", "verify").stdout
        self.assertIn("Usage: vantor-aa verify ADDRESS HASH SIGNATURE ENDPOINT CHAIN", verify)
        self.assertIn("(exit status 100)", verify)
        self.assertRegex(verify, r"(?m)^  --rpc-url URL ")
        self.assertNotRegex(verify, r"(?m)^  --(key-file|account|gas) ")
        self.assertIn("100 when verify", run("help").stdout)

    def test_version(self):
        with open(os.environ["VANTOR_AA_HEADER"]) as f:
            version = re.search(r'#define AA_VERSION_STRING "([^"]+)"', f.read()).group(1)
        result = run("version")
        self.assertEqual(result.stdout, "vantor-aa %s\nlibrary %s\n" % (version, version))
        self.assertEqual(self.json_of(run("version", "--json")), {"tool": version, "library": version})

    def test_address_is_the_librarys(self):
        for version, index in ((0, 0), (1, 0), (1, 7), (2, 4294967295)):
            with self.subTest(version=version, index=index):
                expected = subprocess.run([os.environ["VANTOR_CLI_REFERENCE"], KEY, str(version), str(index)],
                                          capture_output=True, text=True, check=True).stdout.strip()
                self.assertRegex(expected, ADDRESS_RE)
                args = ["--account-version", str(version), "--index", str(index)]
                if (version, index) == (1, 0):
                    args = []  # the defaults
                result = run("address", *self.account(*args))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, expected + "\n")
                self.assertEqual(self.json_of(run("address", *self.account(*args), "--json")), {"address": expected})

    def test_a_7702_account_is_the_keys_own_address(self):
        tessel = run("address", *self.account()).stdout
        for extra in ([], ["--implementation", "0x" + "11" * 20]):
            with self.subTest(extra):
                result = run("address", *self.account("--account", "7702", *extra))
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, KEY_ADDRESS + "\n", ""))
                self.assertEqual(self.json_of(run("address", *self.account("--account=7702", *extra), "--json")),
                                 {"address": KEY_ADDRESS})
        self.assertNotEqual(tessel, KEY_ADDRESS + "\n")
        self.assertEqual(run("address", *self.account("--account", "tessel")).stdout, tessel)

    def test_a_7702_prepare_carries_the_authorization_of_the_vectors(self):
        # A case of tests/fixtures/vectors.json (signed by ethers): the key
        # delegating to `address` on chain 31337 at transaction nonce 127.
        with open(VECTORS) as f:
            v = next(c for c in json.load(f)["authorization"] if c["chainId"] == "31337")
        key_file = self.file("vector-key", v["privateKey"])
        answers = dict(SEND_ANSWERS, eth_getCode="0x", eth_getTransactionCount=hex(int(v["nonce"])))
        with FakeEndpoint(answers) as ep:
            args = ["--rpc-url", ep.url, "--chain", "31337", "--key-file", key_file, "--account", "7702",
                    "--implementation", v["address"], "--to", "0x" + "22" * 20, "--value", "5"]
            prepared = run("prepare", *args, "--json")
            self.assertEqual(prepared.returncode, 0, prepared.stderr)
            sent = run("send", *args)
            self.assertEqual(sent.returncode, 0, sent.stderr)
            submitted = [params for method, params in ep.requests if method == "eth_sendUserOperation"]
        out = self.json_of(prepared)
        op = out["userOperation"]
        self.assertEqual((op["sender"], op["initCode"]), (v["signer"], "0x"))
        self.assertEqual(list(op)[-1], "eip7702Auth")
        self.assertEqual(op["eip7702Auth"], {"chainId": "0x7a69", "address": v["address"], "nonce": hex(int(v["nonce"])),
                                             "yParity": hex(v["yParity"]), "r": v["r"], "s": v["s"]})
        # The send submits the same operation to EntryPoint v0.8, signed, and
        # prints the hash prepare printed.
        self.assertEqual(sent.stdout, out["userOpHash"] + "\n")
        self.assertEqual(len(submitted), 1)
        self.assertEqual(submitted[0][1].lower(), ENTRY_POINT_V08)
        for key in ("sender", "nonce", "callData", "maxFeePerGas", "eip7702Auth"):
            self.assertEqual(submitted[0][0][key], op[key], key)
        self.assertNotIn("factory", submitted[0][0])
        self.assertNotEqual(submitted[0][0]["signature"], "0x" + "00" * 65)

    def test_a_7702_accounts_state_and_foreign_code(self):
        simple = "0xef0100e6cae83bde06e4c305530e199d7217f42808555b"
        with FakeEndpoint(dict(SEND_ANSWERS, eth_getCode=simple, eth_call="0x%064x" % 9)) as ep:
            args = ["--rpc-url", ep.url, "--chain", "31337", *self.account("--account", "7702")]
            self.assertEqual(run("deployed", *args).stdout, "true\n")
            self.assertEqual(run("nonce", *args).stdout, "9\n")
            self.assertEqual(ep.requests[-1][1][0]["to"].lower(), ENTRY_POINT_V08)
            # Already delegated: the operation goes without an authorization.
            prepared = self.json_of(run("prepare", *args, "--to", "0x" + "22" * 20, "--json"))
            self.assertNotIn("eip7702Auth", prepared["userOperation"])
            self.assertNotIn("eth_getTransactionCount", ep.methods())

            for code in ("0x6080604052", "0xef0100" + "11" * 20):
                with self.subTest(code=code):
                    ep.answers["eth_getCode"] = code
                    ep.requests.clear()
                    self.assertEqual(run("deployed", *args).stdout, "false\n")
                    result = run("send", *args, "--to", "0x" + "22" * 20, "--json")
                    self.assertStatus(result, "AA_ERR_ACCOUNT_CODE")
                    self.assertEqual(self.json_of(result)["error"]["name"], "AA_ERR_ACCOUNT_CODE")
                    self.assertRegex(result.stderr, r"^vantor-aa: the EIP-7702 account's address .+ "
                                                    r"\[AA_ERR_ACCOUNT_CODE\]\n$")
                    self.assertNotIn("eth_sendUserOperation", ep.methods())

    def test_key_file_and_variable_forms(self):
        expected = run("address", *self.account()).stdout
        self.assertRegex(expected, ADDRESS_RE)
        for name, text in {"0x": "0x" + KEY, "0X": "0X" + KEY, "upper case": KEY.upper(),
                           "surrounding white space": " \t\n0x" + KEY + "\r\n\n"}.items():
            with self.subTest(name):
                self.assertEqual(run("address", "--key-file", self.file("k", text)).stdout, expected)
                env = dict(os.environ, OWNER_KEY=text)
                self.assertEqual(run("address", "--key-env", "OWNER_KEY", env=env).stdout, expected)

    def test_a_key_file_open_to_others_is_used_with_a_warning(self):
        expected = run("address", *self.account()).stdout
        self.assertRegex(expected, ADDRESS_RE)
        for mode, warned in ((0o600, False), (0o400, False), (0o640, True), (0o604, True), (0o620, True),
                             (0o755, True)):
            path = self.file("key-%o" % mode, KEY, mode)
            warning = ("vantor-aa: warning: key file %s is open to other users (mode %04o); "
                       "make it yours alone: chmod 600 %s\n" % (path, mode, path))
            for extra in ([], ["--json"]):
                with self.subTest(mode=oct(mode), extra=extra):
                    result = run("address", "--key-file", path, *extra)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr, warning if warned else "")
                    if extra:
                        self.assertEqual(self.json_of(result), {"address": expected.strip()})
                    else:
                        self.assertEqual(result.stdout, expected)
        # A pipe is no file the user keeps: not judged.
        piped = subprocess.run([TOOL, "address", "--key-file", "/dev/stdin"], input=KEY, capture_output=True,
                               text=True, timeout=120)
        self.assertEqual((piped.returncode, piped.stdout, piped.stderr), (0, expected, ""))

    def test_unusable_key_is_reported_without_its_text(self):
        cases = {
            "empty": "",
            "63 digits": KEY[:-1],
            "65 digits": KEY + "0",
            "not hex": KEY[:-1] + "g",
            "two keys": KEY + "\n" + KEY,
            "0x only": "0x",
            "zero": "00" * 32,
            "the group order": "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141",
        }
        for name, text in cases.items():
            with self.subTest(name):
                result = run("address", "--key-file", self.file("bad", text))
                self.assertStatus(result, "AA_ERR_INVALID_PRIVATE_KEY")
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr, r"^vantor-aa: .*\[AA_ERR_INVALID_PRIVATE_KEY\]\n$")
                if len(text) > 8:
                    self.assertNotIn(text.strip()[:40], result.stderr)
        missing = run("address", "--key-file", os.path.join(self.dir.name, "missing"))
        self.assertStatus(missing, "AA_ERR_INVALID_PRIVATE_KEY")
        self.assertIn("missing", missing.stderr)
        unset = run("address", "--key-env", "VANTOR_CLI_TEST_UNSET")
        self.assertStatus(unset, "AA_ERR_INVALID_PRIVATE_KEY")
        self.assertIn("VANTOR_CLI_TEST_UNSET", unset.stderr)

    def test_library_failures_become_the_exit_status(self):
        closed = ["--rpc-url", "http://127.0.0.1:%d" % closed_port(), "--chain", "1"]
        cases = [
            (["receipt", HASH, *closed], "AA_ERR_RECEIPT"),
            (["gas-price", *closed], "AA_ERR_RPC"),
            (["gas-price", *closed, "--gas", "node"], "AA_ERR_RPC"),
            (["nonce", *closed, *self.account()], "AA_ERR_RPC"),
            (["send", *closed, *self.account(), "--to", "0x" + "11" * 20], "AA_ERR_RPC"),
            # A project id that is not one path segment fails before any request.
            (["deployed", "--project", "a/b", "--chain", "1", *self.account()], "AA_ERR_RPC"),
            (["address", *self.account("--account-version", "3")], "AA_ERR_INVALID_VERSION"),
            (["verify", ADDRESS, HASH, "0x1b", *closed], "AA_ERR_RPC"),
        ]
        for args, name in cases:
            with self.subTest(args[0], status=name):
                result = run(*args)
                self.assertStatus(result, name)
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr, r"^vantor-aa: .+ \[%s\]\n$" % name)
                error = self.json_of(run(*args, "--json"))["error"]
                self.assertEqual((error["status"], error["name"], error["rpcError"]), (STATUS[name], name, None))
                self.assertEqual("vantor-aa: %s [%s]\n" % (error["message"], name), result.stderr)

    def test_rpc_error_record_is_reported(self):
        # (message, data, the message's and the data's lines on standard error
        # as patterns): a server's control characters (C0, DEL, C1) reach the
        # terminal as \xNN, never raw; --json keeps the texts as they were.
        line = r"\nvantor-aa: vantor_getUserOperationGasPrice answered error -32602 \(HTTP 200\): %s\n"
        cases = [
            ("bad \"params\"", {"reason": "AA24 signature error", "n": [1, 2]},
             line % re.escape("bad \"params\"")
             + re.escape('vantor-aa:   data: {"reason":"AA24 signature error","n":[1,2]}\n')),
            ("x\r\x1b[2K\x1b]0;title\x07y", None,
             line % re.escape(r"x\x0d\x1b[2K\x1b]0;title\x07y") + "$"),
            ("\x01\x1f~\x7f\u0080\u009b\u009f\u00a0é€", "\x1b]0;t\x07\u0085",
             line % re.escape(r"\x01\x1f~\x7f\x80\x9b\x9f" + "\u00a0é€")
             + r'vantor-aa:   data: "\\u001[bB]\]0;t\\u0007\\x85"\n$'),
        ]
        for message, data, shown in cases:
            with self.subTest(message), \
                    FakeEndpoint({"vantor_getUserOperationGasPrice": RpcError(-32602, message, data)}) as ep:
                args = ["gas-price", "--rpc-url", ep.url, "--chain", "1"]
                result = run(*args)
                self.assertStatus(result, "AA_ERR_RPC")
                self.assertRegex(result.stderr, shown)
                self.assertNoRawControls(result.stderr)
                json_result = run(*args, "--json")
                self.assertNoRawControls(json_result.stdout)
                error = self.json_of(json_result)["error"]
                self.assertEqual(error["rpcError"], {"method": "vantor_getUserOperationGasPrice", "code": -32602,
                                                     "httpStatus": 200, "message": message, "data": data})
                self.assertEqual(error["status"], STATUS["AA_ERR_RPC"])

    def assertNoRawControls(self, text):
        """Nothing in `text` a terminal would act on but line ends."""
        self.assertNotRegex(text, "[\x00-\x09\x0b-\x1f\x7f-\x9f]")

    def test_gas_price_from_either_source(self):
        answers = {"vantor_getUserOperationGasPrice": dict(GAS_TIERS, fast={"maxFeePerGas": "0x59682f00",
                                                                            "maxPriorityFeePerGas": "0x3b9aca07"}),
                   "eth_maxPriorityFeePerGas": "0x2",
                   "eth_getBlockByNumber": {"number": "0x1", "baseFeePerGas": "0x7"}}
        with FakeEndpoint(answers) as ep:
            args = ["gas-price", "--rpc-url", ep.url, "--chain", "1"]
            self.assertEqual(run(*args).stdout, "maxFeePerGas 1500000000\nmaxPriorityFeePerGas 1000000007\n")
            self.assertEqual(self.json_of(run(*args, "--json")),
                             {"maxFeePerGas": "0x59682f00", "maxPriorityFeePerGas": "0x3b9aca07"})
            self.assertEqual(run(*args, "--gas", "node").stdout, "maxFeePerGas 16\nmaxPriorityFeePerGas 2\n")

    def test_nonce_and_deployed(self):
        answers = {"eth_call": "0x" + "00" * 8 + "ff" * 16 + "00" * 7 + "05", "eth_getCode": "0x6000"}
        with FakeEndpoint(answers) as ep:
            args = ["--rpc-url", ep.url, "--chain", "1", *self.account()]
            nonce = (2**128 - 1) * 2**64 + 5
            self.assertEqual(run("nonce", *args).stdout, "%d\n" % nonce)
            self.assertEqual(self.json_of(run("nonce", *args, "--json")), {"nonce": hex(nonce)})
            self.assertEqual(run("deployed", *args).stdout, "true\n")
            ep.answers["eth_getCode"] = "0x"
            self.assertEqual(self.json_of(run("deployed", *args, "--json")), {"deployed": False})

    def test_verify_prints_the_verdict_and_exits_100_when_not_valid(self):
        # A case of the validator argument vectors (tests/fixtures/vectors.json,
        # encoded by ethers): what follows the validator's code in the call.
        with open(VECTORS) as f:
            v = next(c for c in json.load(f)["validatorArgs"] if len(c["signature"]) == 2 + 2 * 65)
        cases = [
            ("0x01", 0, "valid", True),
            ("0x00", NOT_VALID, "not valid", False),
            (RpcError(3, "execution reverted", "0x"), NOT_VALID, "not valid", False),
            (RpcError(-32000, "execution reverted"), NOT_VALID, "not valid", False),
        ]
        for answer, status, line, valid in cases:
            with self.subTest(answer=answer), FakeEndpoint({"eth_call": answer}) as ep:
                # Options before, between and after the values.
                args = ["verify", "--chain", "31337", v["signer"], v["hash"].upper().replace("0X", "0x"),
                        "--rpc-url", ep.url, v["signature"]]
                text, json_mode = run(*args), run(*args, "--json")
                self.assertEqual((text.returncode, text.stdout), (status, line + "\n"))
                self.assertEqual(json_mode.returncode, status)
                self.assertEqual(self.json_of(json_mode), {"valid": valid})
                # No failure is reported; the library's own warning line on an
                # error reply may stand there.
                for err in (text.stderr, json_mode.stderr):
                    self.assertRegex(err, r"^(warning: JSON-RPC error \(eth_call\): execution reverted\n)?$")
                self.assertEqual(ep.methods(), ["eth_call", "eth_call"])
                call, block = ep.requests[0][1]
                self.assertEqual((list(call), block), (["data"], "latest"))
                self.assertTrue(call["data"].endswith(v["encoded"][2:]), call["data"][-200:])
                self.assertEqual(ep.requests[1], ep.requests[0])

    def test_verify_fails_as_the_library_does_when_no_verdict_comes(self):
        for answer, message in ((RpcError(-32601, "method not found"), "signature check failed: JsonRpcError"),
                                ("0x0101", "signature check failed: UnexpectedResponse")):
            with self.subTest(answer=answer), FakeEndpoint({"eth_call": answer}) as ep:
                result = run("verify", ADDRESS, HASH, "0x" + "1b" * 65, "--rpc-url", ep.url, "--chain", "1", "--json")
                self.assertStatus(result, "AA_ERR_RPC")
                error = self.json_of(result)["error"]
                self.assertEqual(list(self.json_of(result)), ["error"])
                self.assertEqual((error["name"], error["message"]), ("AA_ERR_RPC", message))
                if isinstance(answer, RpcError):
                    self.assertEqual((error["rpcError"]["method"], error["rpcError"]["code"]), ("eth_call", -32601))
                else:
                    self.assertIsNone(error["rpcError"])

    def test_calls_from_options_and_from_a_file_make_the_same_operation(self):
        to, value, data = "0x" + "7a" * 20, 10**18, "0xa9059cbb00ff"
        with FakeEndpoint(SEND_ANSWERS) as ep:
            base = ["prepare", "--rpc-url", ep.url, "--chain", "31337", *self.account(), "--json"]

            def prepare(*calls):
                result = run(*base, *calls)
                self.assertEqual(result.returncode, 0, result.stderr)
                return self.json_of(result)

            by_options = prepare("--to", to, "--value", str(value), "--data", data)
            hex_value = prepare("--data", data, "--value", hex(value), "--to", to.upper().replace("0X", "0x"))
            calls = [{"to": to, "value": str(value), "data": data}]
            by_file = prepare("--calls", self.file("one.json", json.dumps(calls)))
            by_number = prepare("--calls", self.file("n.json", json.dumps([dict(calls[0], value=value)])))
            batch = prepare("--calls", self.file("two.json", json.dumps(calls + [{"to": to}])))
        self.assertRegex(by_options["userOpHash"], HASH_RE)
        for other in (hex_value, by_file, by_number):
            self.assertEqual(other, by_options)
        self.assertNotEqual(batch["userOperation"]["callData"], by_options["userOperation"]["callData"])
        op = by_options["userOperation"]
        self.assertEqual(op["sender"], run("address", *self.account()).stdout.strip())
        self.assertEqual(op["maxFeePerGas"], "0x77359400")
        self.assertIn(to[2:] + "%064x" % value + data[2:], op["callData"])
        self.assertEqual(op["signature"], "0x" + "00" * 65)

    def test_send_prints_the_hash_then_the_receipt(self):
        receipt = {"userOpHash": None, "success": True, "logs": [], "receipt": {"status": "0x1"}}
        polls = itertools.count()
        # No receipt at the first polls, so the wait shows its progress.
        answers = dict(SEND_ANSWERS, eth_getUserOperationReceipt=lambda params: (
            None if next(polls) < 3 else dict(receipt, userOpHash=params[0])))
        with FakeEndpoint(answers) as ep:
            common = ["--rpc-url", ep.url, "--chain", "31337", *self.account(), "--to", "0x" + "22" * 20]
            prepared = self.json_of(run("prepare", *common, "--json"))
            result = run("send", *common, "--json", "--wait", "--value", "0x10")
            self.assertEqual(result.returncode, 0, result.stderr)
            sent = [params[0] for method, params in ep.requests if method == "eth_sendUserOperation"]
            text = run("send", *common, "--value", "16")
        out = self.json_of(result)
        self.assertNotEqual(out["userOpHash"], prepared["userOpHash"])  # another value
        self.assertEqual(out["receipt"], dict(receipt, userOpHash=out["userOpHash"]))
        self.assertRegex(result.stderr, r"^(waiting for receipt\.\.\. \d+\.\d s\n)+$")
        self.assertEqual(len(sent), 1)
        self.assertEqual(sent[0]["sender"], prepared["userOperation"]["sender"])
        self.assertNotEqual(sent[0]["signature"], "0x" + "00" * 65)
        self.assertEqual(text.stdout, out["userOpHash"] + "\n")

    def test_receipt_waits_until_the_timeout(self):
        with FakeEndpoint({"eth_getUserOperationReceipt": None}) as ep:
            result = run("receipt", HASH, "--rpc-url", ep.url, "--chain", "1", "--timeout-ms", "1500", "--json")
            self.assertStatus(result, "AA_ERR_RECEIPT_TIMEOUT")
            self.assertGreaterEqual(ep.methods().count("eth_getUserOperationReceipt"), 2)
        out = self.json_of(result)
        self.assertEqual(out["userOpHash"], HASH)
        self.assertEqual(out["error"]["name"], "AA_ERR_RECEIPT_TIMEOUT")
        self.assertIn("waiting for receipt... ", result.stderr)

    def test_receipt_prints_the_receipt(self):
        plain = {"userOpHash": HASH, "success": False, "actualGasCost": "0x1"}
        # JSON lets DEL and C1 controls stand raw in a string: printed escaped,
        # the same JSON value.
        controls = dict(plain, reason="\x1b[2J\x7f\u009b2J\u0085\u00a0", logs=[{"data": "\r\x07"}])
        for receipt in (plain, controls):
            with self.subTest(receipt), FakeEndpoint({"eth_getUserOperationReceipt": receipt}) as ep:
                args = ["receipt", HASH, "--rpc-url", ep.url, "--chain", "1"]
                text, json_mode = run(*args), run(*args, "--json")
                self.assertEqual(json.loads(text.stdout), receipt)
                self.assertEqual(self.json_of(json_mode), {"userOpHash": HASH, "receipt": receipt})
                self.assertNoRawControls(text.stdout + json_mode.stdout)

    def test_status_of_each_hash(self):
        hashes = ["0x" + "%02x" % n * 32 for n in (1, 2, 3, 4)]
        receipts = {hashes[0]: {"userOpHash": hashes[0], "success": True}}
        pool = {hashes[1]: {"blockNumber": None}}
        own_word = {hashes[2]: {"status": "submitted"}}
        answers = {
            "eth_getUserOperationReceipt": lambda params: receipts.get(params[0]),
            "eth_getUserOperationByHash": lambda params: pool.get(params[0]),
            "pimlico_getUserOperationStatus": lambda params: own_word.get(params[0], {"status": "not_found"}),
        }
        with FakeEndpoint(answers) as ep:
            args = ["status", *hashes, "--rpc-url", ep.url, "--chain", "1"]
            text, json_mode = run(*args), run(*args, "--json")
        names = ["included", "pending", "pending", "unknown"]
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertEqual(text.stdout, "".join("%s %s\n" % pair for pair in zip(hashes, names)))
        self.assertEqual(self.json_of(json_mode),
                         {"statuses": [{"userOpHash": h, "status": n} for h, n in zip(hashes, names)]})

        # A failure keeps the statuses known before it.
        with FakeEndpoint({"eth_getUserOperationReceipt": lambda params: receipts.get(params[0])
                           if params[0] == hashes[0] else RpcError(-32000, "down")}) as ep:
            result = run("status", hashes[0], hashes[1], "--rpc-url", ep.url, "--chain", "1", "--json")
        self.assertStatus(result, "AA_ERR_RPC")
        out = self.json_of(result)
        self.assertEqual(out["statuses"], [{"userOpHash": hashes[0], "status": "included"}])
        self.assertEqual(out["error"]["rpcError"]["message"], "down")

    def test_replace_raises_the_fees_and_submits(self):
        with FakeEndpoint(SEND_ANSWERS) as ep:
            common = ["--rpc-url", ep.url, "--chain", "31337", *self.account(), "--to", "0x" + "22" * 20]
            prepared = self.json_of(run("prepare", *common, "--json"))
            bumped = run("replace", *common, "--bump", "50", "--json")
            default = run("replace", *common)
            sent = [params[0] for method, params in ep.requests if method == "eth_sendUserOperation"]
        self.assertEqual(bumped.returncode, 0, bumped.stderr)
        # The replacement's own hash: another than the prepared operation's.
        replacement = self.json_of(bumped)["userOpHash"]
        self.assertRegex(replacement, HASH_RE)
        self.assertNotEqual(replacement, prepared["userOpHash"])
        self.assertRegex(default.stdout, "^" + HASH_RE + "\n$")
        self.assertNotIn(default.stdout.strip(), (replacement, prepared["userOpHash"]))
        prepared = prepared["userOperation"]
        self.assertEqual(len(sent), 2)
        for op, percent in zip(sent, (50, 10)):
            for fee in ("maxFeePerGas", "maxPriorityFeePerGas"):
                self.assertEqual(int(op[fee], 16), -(-int(prepared[fee], 16) * (100 + percent) // 100), fee)
            self.assertEqual((op["sender"], op["nonce"], op["callData"]),
                             (prepared["sender"], prepared["nonce"], prepared["callData"]))
            self.assertNotEqual(op["signature"], "0x" + "00" * 65)

    def test_a_failure_shows_the_reason_its_reply_carried(self):
        not_owner = "0x08c379a0" + "%064x" % 32 + "%064x" % 9 + "not owner".encode().hex().ljust(64, "0")
        cases = [
            (RpcError(-32500, "validation reverted: AA21 didn't pay prefund"),
             "vantor-aa: reason: AA21 didn't pay prefund\n",
             {"kind": "entryPoint", "entryPointCode": "AA21", "message": "AA21 didn't pay prefund", "panicCode": 0,
              "selector": "0x00000000", "innerKind": "none", "innerMessage": ""}),
            (RpcError(-32500, "AA23 reverted", not_owner),
             "vantor-aa: reason: AA23 reverted\nvantor-aa:   inner reason: not owner\n",
             {"kind": "entryPoint", "entryPointCode": "AA23", "message": "AA23 reverted", "panicCode": 0,
              "selector": "0x00000000", "innerKind": "error", "innerMessage": "not owner"}),
            (RpcError(-32521, "execution reverted", "0x4e487b71" + "%064x" % 0x11),
             "vantor-aa: reason: arithmetic overflow\n",
             {"kind": "panic", "entryPointCode": "", "message": "arithmetic overflow", "panicCode": 17,
              "selector": "0x00000000", "innerKind": "none", "innerMessage": ""}),
        ]
        for refusal, lines, revert in cases:
            with self.subTest(refusal.message), \
                    FakeEndpoint(dict(SEND_ANSWERS, eth_estimateUserOperationGas=refusal)) as ep:
                args = ["send", "--rpc-url", ep.url, "--chain", "31337", *self.account(), "--to", "0x" + "22" * 20]
                text, json_mode = run(*args), run(*args, "--json")
                self.assertStatus(text, "AA_ERR_GAS_ESTIMATION")
                self.assertTrue(text.stderr.endswith(lines), text.stderr)
                self.assertEqual(self.json_of(json_mode)["error"]["revert"], revert)

        # A failure whose reply carries no reason shows none.
        with FakeEndpoint(dict(SEND_ANSWERS, eth_estimateUserOperationGas=RpcError(-32602, "bad params"))) as ep:
            result = run("send", "--rpc-url", ep.url, "--chain", "31337", *self.account(), "--to", "0x" + "22" * 20,
                         "--json")
        self.assertNotIn("reason:", result.stderr)
        self.assertIsNone(self.json_of(result)["error"]["revert"])

    def test_a_signal_ends_the_wait_as_cancelled(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig.name), FakeEndpoint({"eth_getUserOperationReceipt": None}) as ep:
                tool = subprocess.Popen([TOOL, "receipt", HASH, "--rpc-url", ep.url, "--chain", "1", "--json"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                try:
                    self.assertIn("waiting for receipt", tool.stderr.readline())
                    tool.send_signal(sig)
                    out, err = tool.communicate(timeout=60)
                finally:
                    if tool.poll() is None:
                        tool.kill()
                        tool.wait()
                self.assertEqual(tool.returncode, STATUS["AA_ERR_CANCELLED"], err)
                self.assertEqual(json.loads(out)["error"]["name"], "AA_ERR_CANCELLED")


def devnet_env():
    env = {}
    with open(os.environ["VANTOR_DEVNET_ENV"]) as f:
        for line in f:
            key, sep, value = line.strip().partition("=")
            if sep and not key.startswith("#"):
                env[key] = value
    return env


def rpc(url, method, params):
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode()
    request = urllib.request.Request(url, body, {"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as response:
        reply = json.loads(response.read())
    if "error" in reply:
        raise AssertionError("%s: %s" % (method, reply["error"]))
    return reply["result"]


class DevnetTest(KeyFiles, unittest.TestCase):
    """Sends through the devnet with the library built for it, loaded through
    LD_LIBRARY_PATH ahead of the tool's RUNPATH. Each test uses a fresh owner
    key, so reruns start from undeployed accounts."""

    @classmethod
    def setUpClass(cls):
        cls.env = devnet_env()
        cls.tool_env = dict(os.environ, LD_LIBRARY_PATH=os.environ["VANTOR_DEVNET_LIBRARY_DIR"])

    def setUp(self):
        super().setUp()
        self.key_file = self.file("key", "0x" + secrets.token_hex(32))
        self.index = str(secrets.randbelow(2**32))

    def tool(self, *args):
        result = run(*args, env=self.tool_env)
        self.assertEqual(result.returncode, 0, (args, result.stdout, result.stderr))
        return result

    def account(self):
        return ["--key-file", self.key_file, "--index", self.index]

    def node(self, method, *params):
        return rpc(self.env["DEVNET_NODE_URL"], method, list(params))

    def balance(self, address):
        return int(self.node("eth_getBalance", address, "latest"), 16)

    def address(self):
        return self.tool("address", *self.account()).stdout.strip()

    def test_the_devnet_library_is_the_one_loaded(self):
        regular = run("address", *self.account()).stdout
        self.assertRegex(regular, ADDRESS_RE)
        self.assertNotEqual(self.address() + "\n", regular)

    def test_send_a_batch_and_wait(self):
        address = self.address()
        self.node("anvil_setBalance", address, hex(10**18))
        recipients = ["0x" + secrets.token_hex(20) for _ in range(2)]
        calls = self.file("calls.json", json.dumps([{"to": recipients[0], "value": "7"},
                                                    {"to": recipients[1], "value": "0x9", "data": "0x"}]))
        endpoint = ["--rpc-url", self.env["DEVNET_RPC_URL"], "--chain", self.env["DEVNET_CHAIN_ID"]]
        out = json.loads(self.tool("send", *endpoint, *self.account(), "--calls", calls, "--wait", "--json").stdout)
        self.assertRegex(out["userOpHash"], HASH_RE)
        receipt = out["receipt"]
        self.assertIs(receipt["success"], True, receipt)
        self.assertEqual(receipt["userOpHash"], out["userOpHash"])
        self.assertEqual(receipt["sender"].lower(), address)
        self.assertEqual([self.balance(r) for r in recipients], [7, 9])

        again = json.loads(self.tool("receipt", out["userOpHash"], *endpoint, "--json").stdout)
        self.assertEqual(again, {"userOpHash": out["userOpHash"], "receipt": receipt})
        self.assertEqual(self.tool("nonce", *endpoint, *self.account()).stdout, "1\n")
        self.assertEqual(self.tool("deployed", *endpoint, *self.account()).stdout, "true\n")
        self.assertEqual(self.tool("status", out["userOpHash"], *endpoint).stdout, out["userOpHash"] + " included\n")

    def test_a_send_nobody_pays_for_shows_the_entry_points_reason(self):
        endpoint = ["--rpc-url", self.env["DEVNET_RPC_URL"], "--chain", self.env["DEVNET_CHAIN_ID"]]
        args = ["send", *endpoint, *self.account(), "--to", "0x" + secrets.token_hex(20), "--value", "1"]
        text = run(*args, env=self.tool_env)
        self.assertNotEqual(text.returncode, 0, text.stdout)
        self.assertRegex(text.stderr, r"\nvantor-aa: reason: AA21 [^\n]*\n")
        error = json.loads(run(*args, "--json", env=self.tool_env).stdout)["error"]
        self.assertEqual(error["status"], text.returncode)
        self.assertEqual((error["revert"]["kind"], error["revert"]["entryPointCode"]), ("entryPoint", "AA21"))

    def test_a_7702_account_delegates_with_its_first_send(self):
        account = ["--key-file", self.key_file, "--account", "7702"]
        address = self.tool("address", *account).stdout.strip()
        self.node("anvil_setBalance", address, hex(10**18))
        endpoint = ["--rpc-url", self.env["DEVNET_RPC_URL"], "--chain", self.env["DEVNET_CHAIN_ID"]]
        self.assertEqual(self.tool("deployed", *endpoint, *account).stdout, "false\n")
        recipient = "0x" + secrets.token_hex(20)
        out = json.loads(self.tool("send", *endpoint, *account, "--to", recipient, "--value", "7", "--wait",
                                   "--json").stdout)
        receipt = out["receipt"]
        self.assertIs(receipt["success"], True, receipt)
        self.assertEqual(receipt["sender"].lower(), address)
        self.assertEqual(self.balance(recipient), 7)
        self.assertEqual(self.node("eth_getCode", address, "latest"),
                         "0xef0100" + self.env["DEVNET_SIMPLE_7702_ACCOUNT"][2:].lower())
        self.assertEqual(self.tool("deployed", *endpoint, *account).stdout, "true\n")
        self.assertEqual(self.tool("nonce", *endpoint, *account).stdout, "1\n")

    def test_verify_a_plain_keys_signature(self):
        # A key's plain signature of a digest from the authorization vectors
        # (tests/fixtures/vectors.json, signed by ethers).
        with open(VECTORS) as f:
            v = json.load(f)["authorization"][0]
        signature = v["r"] + v["s"][2:] + "%02x" % (27 + v["yParity"])
        other_hash = "0x" + secrets.token_hex(32)
        stranger = "0x" + secrets.token_hex(20)
        endpoint = ["--rpc-url", self.env["DEVNET_RPC_URL"], "--chain", self.env["DEVNET_CHAIN_ID"]]
        cases = [
            (v["signer"], v["hash"], signature, 0, "valid"),
            (v["signer"], v["hash"], signature[:-2] + "%02x" % v["yParity"], 0, "valid"),
            (v["signer"], other_hash, signature, NOT_VALID, "not valid"),
            (stranger, v["hash"], signature, NOT_VALID, "not valid"),
            (v["signer"], v["hash"], signature[:-2], NOT_VALID, "not valid"),
        ]
        for address, digest, sig, status, line in cases:
            with self.subTest(address=address, hash=digest, signature=sig):
                result = run("verify", address, digest, sig, *endpoint, env=self.tool_env)
                self.assertEqual((result.returncode, result.stdout), (status, line + "\n"), result.stderr)
                self.assertNotIn("vantor-aa:", result.stderr)

    def test_send_sponsored_through_the_hosted_endpoint(self):
        address = self.address()  # never funded: the paymaster pays
        recipient = "0x" + secrets.token_hex(20)
        endpoint = ["--project", self.env["DEVNET_PROJECT_ID"], "--chain", self.env["DEVNET_CHAIN_ID"]]
        self.assertEqual(self.tool("deployed", *endpoint, *self.account()).stdout, "false\n")
        result = self.tool("send", *endpoint, *self.account(), "--to", recipient, "--data", "0x1234",
                           "--paymaster", "--gas", "node", "--wait")
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 2, result.stdout)
        self.assertRegex(lines[0], "^" + HASH_RE + "$")
        receipt = json.loads(lines[1])
        self.assertIs(receipt["success"], True, receipt)
        self.assertEqual(receipt["userOpHash"], lines[0])
        self.assertEqual(receipt["sender"].lower(), address)
        self.assertIn("paymaster", receipt)
        self.assertEqual(self.balance(address), 0)


if __name__ == "__main__":
    unittest.main()
