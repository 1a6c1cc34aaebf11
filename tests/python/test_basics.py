"""Version, status names, the error object, and arguments refused before the
library is called."""

import os
import re
import unittest

from support import ROOT, ScriptedTransport, aa, offline_context, send_script, TEST_KEY

HEADER = os.path.join(ROOT, "include", "vantor_aa.h")


def header_text():
    with open(HEADER) as f:
        return f.read()


class VersionAndStatus(unittest.TestCase):
    def test_loaded_library_is_the_headers_release(self):
        version = re.search(r'#define AA_VERSION_STRING "([^"]+)"', header_text()).group(1)
        self.assertEqual(aa.version(), version)

    def test_status_values_and_names_are_the_headers(self):
        defined = {name: int(value) for name, value in re.findall(r"#define AA_(OK|ERR_\w+) (\d+)", header_text())}
        self.assertEqual({s.name: int(s) for s in aa.Status}, defined)
        for status in aa.Status:
            self.assertEqual(aa.status_name(status), "AA_" + status.name)
        for other in (2, 17, 21, 28, -1, 2**31 - 1):
            self.assertEqual(aa.status_name(other), "AA_ERR_UNKNOWN", other)
        self.assertRaises(TypeError, aa.status_name, "13")
        self.assertRaises(ValueError, aa.status_name, 2**31)


class Coverage(unittest.TestCase):
    def test_every_function_of_the_header_has_a_prototype(self):
        from vantor_aa import _native

        declared = set(re.findall(r"AA_API[^;(]*?\b(aa_\w+)\s*\(", header_text()))
        self.assertGreater(len(declared), 30)
        self.assertEqual(declared, set(_native._PROTOTYPES))


class Errors(unittest.TestCase):
    def test_library_failures_carry_status_name_and_message(self):
        ctx = offline_context()
        signer = aa.LocalSigner(TEST_KEY)
        cases = [
            (lambda: aa.LocalSigner(bytes(32)), aa.Status.ERR_INVALID_PRIVATE_KEY),
            (lambda: aa.LocalSigner(b"\xff" * 32), aa.Status.ERR_INVALID_PRIVATE_KEY),
            (lambda: aa.Account(ctx, signer, version=3), aa.Status.ERR_INVALID_VERSION),
            (lambda: aa.Account(ctx, signer).nonce(), aa.Status.ERR_RPC),
        ]
        for make, status in cases:
            with self.subTest(status=status.name):
                with self.assertRaises(aa.Error) as caught:
                    make()
                e = caught.exception
                self.assertEqual(e.status, status)
                self.assertIsInstance(e.status, int)
                self.assertEqual(e.status_name, "AA_" + status.name)
                self.assertTrue(e.message, "the library recorded a message")
                self.assertEqual(e.message, aa.last_error())
                self.assertIn(e.status_name, str(e))
                self.assertIsNone(e.rpc_error)

    def test_the_message_is_the_failing_threads(self):
        import threading

        seen = {}

        def fail_here(name, make):
            try:
                make()
            except aa.Error as e:
                seen[name] = (e.message, aa.last_error())

        other = threading.Thread(target=fail_here, args=("other", lambda: aa.LocalSigner(bytes(32))))
        other.start()
        other.join()
        fail_here("main", lambda: aa.Account(offline_context(), aa.LocalSigner(TEST_KEY), version=7))
        self.assertEqual(seen["other"][0], seen["other"][1])
        self.assertEqual(seen["main"][0], seen["main"][1])
        self.assertNotEqual(seen["other"][0], seen["main"][0])


class ArgumentsAreCheckedFirst(unittest.TestCase):
    """Wrong types raise TypeError and wrong values ValueError, and no request
    leaves the binding."""

    def setUp(self):
        self.transport = ScriptedTransport(send_script())
        self.ctx = offline_context(self.transport)
        self.ctx.set_gas_middleware(lambda _ctx: (1, 1))
        self.signer = aa.LocalSigner(TEST_KEY)
        self.account = aa.Account(self.ctx, self.signer)
        self.call = aa.Call("0x" + "22" * 20, 1)

    def tearDown(self):
        self.assertEqual(self.transport.requests, [])

    def test_table(self):
        a, ctx, call = self.account, self.ctx, self.call
        cases = [
            (TypeError, lambda: aa.Call(123)),
            (ValueError, lambda: aa.Call("0x1234")),
            (ValueError, lambda: aa.Call("22" * 20)),
            (ValueError, lambda: aa.Call("0x" + "zz" * 20)),
            (ValueError, lambda: aa.Call(b"\x01" * 19)),
            (ValueError, lambda: aa.Call(call.to, -1)),
            (ValueError, lambda: aa.Call(call.to, 2**256)),
            (TypeError, lambda: aa.Call(call.to, 1.0)),
            (TypeError, lambda: aa.Call(call.to, "1")),
            (TypeError, lambda: aa.Call(call.to, True)),
            (TypeError, lambda: aa.Call(call.to, 0, 1234)),
            (ValueError, lambda: aa.Call(call.to, 0, "0xabc")),
            (TypeError, lambda: aa.Context("1")),
            (ValueError, lambda: aa.Context(-1)),
            (ValueError, lambda: aa.Context(2**64)),
            (TypeError, lambda: aa.Context(1, rpc_url=b"http://127.0.0.1:9")),
            (ValueError, lambda: aa.Context(1, project_id="a\0b")),
            (ValueError, lambda: aa.LocalSigner(b"\x01" * 31)),
            (ValueError, lambda: aa.LocalSigner(bytearray(33))),
            (TypeError, lambda: aa.LocalSigner(1)),
            (ValueError, lambda: aa.RpcSigner("http://127.0.0.1:9", "0x12")),
            (TypeError, lambda: aa.CustomSigner("0x" + "11" * 20, sign_message=b"not callable")),
            (TypeError, lambda: aa.Account(ctx, "signer")),
            (TypeError, lambda: aa.Account("ctx", self.signer)),
            (ValueError, lambda: aa.Account(ctx, self.signer, version=-1)),
            (ValueError, lambda: aa.Account(ctx, self.signer, index=2**32)),
            (TypeError, lambda: a.send("0x" + "22" * 20)),
            (TypeError, lambda: a.send([("0x" + "22" * 20, 1)])),
            (TypeError, lambda: a.send(call, bogus=1)),
            (ValueError, lambda: a.send(call, max_fee_per_gas=2**64)),
            (ValueError, lambda: a.send(call, gas_buffer_percent=-1)),
            (TypeError, lambda: a.send(call, call_gas_limit=1.5)),
            (ValueError, lambda: a.send(call, nonce_key=2**192)),
            (ValueError, lambda: a.send(call, nonce_key=b"\x00" * 32)),
            (TypeError, lambda: a.prepare(call, nonce_key="0")),
            (ValueError, lambda: a.nonce(key=-1)),
            (ValueError, lambda: a.wait_for_receipt(b"\x00" * 31)),
            (ValueError, lambda: a.wait_for_receipt(b"\x00" * 32, timeout_ms=2**32)),
            (TypeError, lambda: a.build(None)),
            (TypeError, lambda: aa.UserOperation.build("account", [call])),
            (TypeError, lambda: aa.UserOperation()),
            (TypeError, lambda: a.build(call).apply_gas_json(42)),
            (TypeError, lambda: a.build(call).hash(None)),
            (ValueError, lambda: ctx.set_gas_middleware("fastest")),
            (ValueError, lambda: ctx.set_paymaster_middleware("node")),
            (TypeError, lambda: ctx.set_http_transport("http://127.0.0.1:9")),
            (TypeError, lambda: ctx.set_http_options(cancel=5)),
            (ValueError, lambda: ctx.set_http_options(request_timeout_ms=2**32)),
            (TypeError, lambda: ctx.set_http_options(5000)),
            (TypeError, lambda: ctx.set_paymaster_context(["not", "an", "object"])),
            (TypeError, lambda: aa.Account.eip7702(ctx, "signer")),
            (TypeError, lambda: aa.Account.eip7702("ctx", self.signer)),
            (ValueError, lambda: aa.Account.eip7702(ctx, self.signer, implementation="0x12")),
            (TypeError, lambda: aa.Account.eip7702(ctx, self.signer, implementation=0x12)),
            (ValueError, lambda: aa.Account.eip7702(ctx, self.signer).sign_authorization(2**64)),
            (TypeError, lambda: aa.Account.eip7702(ctx, self.signer).sign_authorization("1")),
            (TypeError, lambda: a.build(call).set_authorization({"chainId": "0x1"})),
            (TypeError, lambda: aa.Authorization("1", call.to, 0)),
            (ValueError, lambda: aa.Authorization(2**64, call.to, 0)),
            (ValueError, lambda: aa.Authorization(1, "0x12", 0)),
            (ValueError, lambda: aa.Authorization(1, call.to, -1)),
            (ValueError, lambda: aa.Authorization(1, call.to, 0, 256)),
            (TypeError, lambda: aa.Authorization(1, call.to, 0, True)),
            (ValueError, lambda: aa.Authorization(1, call.to, 0, 0, b"\x01" * 31)),
            (TypeError, lambda: aa.Authorization(1, call.to, 0, 0, bytes(32), 5)),
            (ValueError, lambda: ctx.verify_signature("0x12", bytes(32), b"\x1b" * 65)),
            (TypeError, lambda: ctx.verify_signature(None, bytes(32), b"\x1b" * 65)),
            (ValueError, lambda: ctx.verify_signature(call.to, bytes(31), b"\x1b" * 65)),
            (ValueError, lambda: ctx.verify_signature(call.to, "42" * 32, b"\x1b" * 65)),
            (ValueError, lambda: ctx.verify_signature(call.to, bytes(32), "0xabc")),
            (TypeError, lambda: ctx.verify_signature(call.to, bytes(32), 27)),
            (ValueError, lambda: a.wrap_signature("1b" * 65)),
            (TypeError, lambda: a.wrap_signature(None)),
        ]
        for i, (error, make) in enumerate(cases):
            with self.subTest(case=i):
                self.assertRaises(error, make)

    def test_a_call_changed_after_construction_is_checked_as_at_construction(self):
        cases = [
            ("to", b"\x01", ValueError),
            ("to", b"\x01" * 21, ValueError),
            ("to", "0x" + "66" * 19, ValueError),
            ("to", "66" * 20, ValueError),
            ("to", 0x66, TypeError),
            ("to", None, TypeError),
            ("value", -1, ValueError),
            ("value", 2**256, ValueError),
            ("value", "1", TypeError),
            ("value", 1.0, TypeError),
            ("value", True, TypeError),
            ("data", "0xabc", ValueError),
            ("data", "abcd", ValueError),
            ("data", 5, TypeError),
            ("data", None, TypeError),
        ]
        for field, bad, error in cases:
            with self.subTest(field=field, value=bad):
                c = aa.Call(self.call.to, 1, b"\x01")
                with self.assertRaises(error):
                    setattr(c, field, bad)
                    self.account.build(c)
                    self.account.send([self.call, c])

    def test_calls_are_checked_again_where_they_become_the_c_record(self):
        class Unchecked(aa.Call):
            """Keeps its fields in plain attributes, past Call's checks."""

            to = value = data = None

        for field, bad, error in [("to", b"\x01", ValueError), ("to", "0x" + "66" * 20, None),
                                  ("value", 2**256, ValueError), ("data", 7, TypeError)]:
            with self.subTest(field=field, value=bad):
                c = Unchecked(self.call.to, 1, b"\x01")
                setattr(c, field, bad)
                if error is None:
                    self.assertEqual(self.account.build(c).to_dict(), self.account.build(aa.Call(bad, 1, b"\x01")).to_dict())
                    continue
                with self.assertRaises(error):
                    self.account.build(c)

    def test_a_call_changed_after_construction_holds_what_construction_would(self):
        target = bytearray(b"\x66" * 20)
        changes = [
            ("to", "0x" + "66" * 20),
            ("to", "0x" + "66" * 20),
            ("to", target),
            ("value", 2**256 - 1),
            ("data", "0xdeadbeef"),
            ("data", bytearray.fromhex("deadbeef")),
        ]
        expected = aa.Call(b"\x66" * 20, 2**256 - 1, bytes.fromhex("deadbeef"))
        c = aa.Call(self.call.to)
        for field, value in changes:
            setattr(c, field, value)
        target[0] = 0  # a copy was taken, as at construction
        self.assertEqual((c.to, c.value, c.data), (expected.to, expected.value, expected.data))
        self.assertEqual((type(c.to), type(c.data)), (bytes, bytes))
        self.assertEqual(c, expected)
        self.assertEqual(repr(c), repr(expected))
        self.assertEqual(self.account.build(c).to_dict(), self.account.build(expected).to_dict())

    def test_an_authorization_holds_its_fields_normalised_and_checked_when_set(self):
        auth = aa.Authorization(1, b"\xab" * 20, 2, 1, "0x" + "11" * 32, bytearray(b"\x22" * 32))
        self.assertEqual(auth, aa.Authorization(1, "0x" + "AB" * 20, 2, 1, b"\x11" * 32, "0x" + "22" * 32))
        self.assertEqual((auth.address, type(auth.r), type(auth.s)), ("0x" + "ab" * 20, bytes, bytes))
        for field, bad, error in [("chain_id", -1, ValueError), ("address", b"\x01", ValueError),
                                  ("nonce", 1.0, TypeError), ("y_parity", 256, ValueError), ("r", "0x11", ValueError)]:
            with self.subTest(field=field):
                with self.assertRaises(error):
                    setattr(auth, field, bad)
        self.assertEqual(auth, aa.Authorization(1, b"\xab" * 20, 2, 1, b"\x11" * 32, b"\x22" * 32))
        self.assertNotEqual(auth, aa.Authorization(1, b"\xab" * 20, 3, 1, b"\x11" * 32, b"\x22" * 32))

    def test_calls_as_one_or_many(self):
        other = aa.Call(b"\x33" * 20, value=2**256 - 1, data="0xdeadbeef")
        single = self.account.build(self.call).to_dict()
        self.assertEqual(single, self.account.build([self.call]).to_dict())
        self.assertNotEqual(single["callData"], self.account.build((self.call, other)).to_dict()["callData"])
        self.assertEqual(other, aa.Call("0x" + "33" * 20, 2**256 - 1, bytes.fromhex("deadbeef")))
        self.assertEqual(aa.Call("0x" + "AB" * 20).to, b"\xab" * 20)

    def test_an_empty_call_list_is_the_librarys_to_refuse(self):
        for make in (lambda: self.account.build([]), lambda: self.account.send([])):
            with self.assertRaises(aa.Error) as caught:
                make()
            self.assertEqual(caught.exception.status, aa.Status.ERR_INVALID_CALLS)


if __name__ == "__main__":
    unittest.main()
