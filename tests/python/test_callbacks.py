"""Python callables the library calls back: the HTTP transport, gas and
paymaster middleware, custom signers and the cancel hook; what they receive,
what they return, and their exceptions, which never cross into C."""

import json
import socket
import sys
import threading
import unittest

from support import (
    ESTIMATE,
    TEST_KEY,
    TEST_KEY_ADDRESS,
    ScriptedTransport,
    aa,
    offline_context,
    result,
    rpc_error,
    send_script,
    serve_json,
)

TARGET = aa.Call("0x" + "22" * 20, 1, b"\x01\x02")
GWEI = 10**9


class Fixture(unittest.TestCase):
    def setUp(self):
        # A callback exception that escaped into ctypes would be reported
        # here instead of being raised by the call.
        self.unraisable = []
        previous, sys.unraisablehook = sys.unraisablehook, self.unraisable.append
        self.addCleanup(setattr, sys, "unraisablehook", previous)
        self.transport = ScriptedTransport(send_script())
        self.ctx = offline_context(self.transport)
        self.account = aa.Account(self.ctx, aa.LocalSigner(TEST_KEY))

    def tearDown(self):
        self.assertEqual(self.unraisable, [])
        self.assertEqual(self.transport.unexpected, [])

    def sent(self, method="eth_sendUserOperation"):
        """The params of the last request of `method`."""
        return [params for _, m, params in self.transport.requests if m == method][-1]


class Middleware(Fixture):
    def test_a_send_through_a_gas_callable_and_the_transport(self):
        seen = []

        def gas(context):
            seen.append(context)
            return aa.GasPrice(3 * GWEI, 2 * GWEI)

        self.ctx.set_gas_middleware(gas)
        prepared = self.account.prepare(TARGET)
        user_op_hash = self.account.send([TARGET])
        self.assertEqual(seen, [self.ctx, self.ctx])
        self.assertEqual(user_op_hash, prepared.hash(self.account))
        self.assertEqual(
            self.transport.methods,
            ["eth_call", "eth_estimateUserOperationGas"] + ["eth_call", "eth_estimateUserOperationGas", "eth_sendUserOperation"],
        )
        self.assertEqual({url for url, _, _ in self.transport.requests}, {self.ctx.rpc_url})
        op = self.sent()[0]
        self.assertEqual((op["maxFeePerGas"], op["maxPriorityFeePerGas"]), (hex(3 * GWEI), hex(2 * GWEI)))
        self.assertEqual(op["sender"], self.account.address)
        self.assertEqual(self.sent()[1], aa.ENTRY_POINT)
        self.assertEqual(prepared.to_dict()["callData"], op["callData"])

    def test_the_built_in_middleware_by_name_and_called_directly(self):
        fast = {"maxFeePerGas": "0x3b9aca00", "maxPriorityFeePerGas": "0x5f5e100"}
        stub = {"paymaster": "0x" + "aa" * 20, "paymasterData": "0xabcd", "paymasterPostOpGasLimit": "0x3039"}
        final = {"paymaster": "0x" + "bb" * 20, "paymasterData": "0xef01"}
        self.transport.answers.update(
            {
                "vantor_getUserOperationGasPrice": {"fast": fast},
                "pm_getPaymasterStubData": stub,
                "pm_getPaymasterData": final,
                "eth_maxPriorityFeePerGas": "0x2",
                "eth_getBlockByNumber": {"baseFeePerGas": "0x10"},
            }
        )
        self.assertEqual(self.ctx.gas_vantor(), (0x3B9ACA00, 0x5F5E100))
        self.assertEqual(self.ctx.gas_node(), aa.GasPrice(2 * 0x10 + 2, 2))
        user_op = self.account.build(TARGET).to_dict()
        got = self.ctx.paymaster_vantor(user_op)
        self.assertEqual(got, aa.PaymasterResult("0x" + "aa" * 20, b"\xab\xcd", 0, 0x3039))
        self.assertEqual(self.sent("pm_getPaymasterStubData"), [user_op, aa.ENTRY_POINT, hex(31337)])
        got = self.ctx.paymaster_vantor(json.dumps(user_op), is_final=True, chain_id=5)
        self.assertEqual(got.paymaster_data, b"\xef\x01")
        self.assertEqual(self.sent("pm_getPaymasterData")[2], "0x5")

        self.ctx.set_gas_middleware("vantor")
        self.ctx.set_paymaster_middleware("vantor")
        self.ctx.set_paymaster_context({"policy": "sponsor-all"})
        self.transport.requests.clear()
        self.account.send(TARGET)
        self.assertEqual(
            self.transport.methods,
            [
                "eth_call",
                "vantor_getUserOperationGasPrice",
                "pm_getPaymasterStubData",
                "eth_estimateUserOperationGas",
                "pm_getPaymasterData",
                "eth_sendUserOperation",
            ],
        )
        self.assertEqual(self.sent("pm_getPaymasterData")[3], {"policy": "sponsor-all"})
        self.assertEqual((self.sent()[0]["paymaster"], self.sent()[0]["paymasterData"]), ("0x" + "bb" * 20, "0xef01"))

        self.ctx.set_paymaster_context(None)
        self.ctx.set_gas_middleware("node")
        self.transport.requests.clear()
        self.account.send(TARGET)
        self.assertEqual(len(self.sent("pm_getPaymasterStubData")), 3)
        self.assertIn("eth_maxPriorityFeePerGas", self.transport.methods)

        self.ctx.set_gas_middleware(None)
        self.ctx.set_paymaster_middleware(None)
        with self.assertRaises(aa.Error) as caught:
            self.account.send(TARGET)
        self.assertEqual(caught.exception.status, aa.Status.ERR_NO_GAS_MIDDLEWARE)

    def test_a_paymaster_callable_gets_both_phases_and_may_wrap_the_built_in(self):
        calls = []

        def sponsor(context, user_op, entry_point, chain_id, is_final):
            calls.append((context, user_op["sender"], entry_point, chain_id, is_final))
            if is_final:
                return aa.PaymasterResult(b"\xcc" * 20, "0x" + "f0" * 3, 0, 0)
            return context.paymaster_vantor(user_op, entry_point, chain_id, is_final)

        self.transport.answers["pm_getPaymasterStubData"] = {"paymaster": "0x" + "aa" * 20, "paymasterData": "0x01"}
        self.ctx.set_gas_middleware(lambda c: (GWEI, GWEI))
        self.ctx.set_paymaster_middleware(sponsor)
        self.account.send(TARGET)
        self.assertEqual(
            calls,
            [
                (self.ctx, self.account.address, aa.ENTRY_POINT, 31337, False),
                (self.ctx, self.account.address, aa.ENTRY_POINT, 31337, True),
            ],
        )
        # Stub from the service, then the callable's final data; the limits in
        # between are the estimate's.
        self.assertEqual(self.sent("eth_estimateUserOperationGas")[0]["paymaster"], "0x" + "aa" * 20)
        op = self.sent()[0]
        self.assertEqual((op["paymaster"], op["paymasterData"]), ("0x" + "cc" * 20, "0x" + "f0" * 3))

    def test_a_gas_callable_may_call_the_library_itself(self):
        self.transport.answers["vantor_getUserOperationGasPrice"] = {
            "fast": {"maxFeePerGas": "0x64", "maxPriorityFeePerGas": "0x32"}
        }
        self.ctx.set_gas_middleware(lambda c: (lambda p: (p.max_fee_per_gas * 2, p.max_priority_fee_per_gas))(c.gas_vantor()))
        self.account.send(TARGET)
        self.assertEqual(self.sent()[0]["maxFeePerGas"], "0xc8")


class Failures(Fixture):
    def test_exceptions_of_callables_reach_the_caller_and_nothing_sticks(self):
        class Boom(Exception):
            pass

        boom = Boom("from the callable")

        def raising(*_args):
            raise boom

        good_gas = lambda c: (GWEI, GWEI)  # noqa: E731
        sign_with = lambda fn: aa.CustomSigner(TEST_KEY_ADDRESS, fn)  # noqa: E731
        cases = [
            ("gas raises", dict(gas=raising), Boom),
            ("gas shape", dict(gas=lambda c: 5), TypeError),
            ("gas range", dict(gas=lambda c: (2**64, 1)), ValueError),
            ("paymaster raises", dict(paymaster=raising), Boom),
            ("paymaster shape", dict(paymaster=lambda *a: {"paymaster": "0x"}), TypeError),
            ("transport raises", dict(transport=raising), Boom),
            ("transport reply", dict(transport=lambda url, body: 42), TypeError),
            ("signer raises", dict(signer=sign_with(raising)), Boom),
            ("signature size", dict(signer=sign_with(lambda m: b"\x00" * 64)), ValueError),
            ("interrupt", dict(gas=lambda c: (_ for _ in ()).throw(KeyboardInterrupt())), KeyboardInterrupt),
        ]
        for name, hooks, expected in cases:
            with self.subTest(name):
                self.ctx.set_gas_middleware(hooks.get("gas", good_gas))
                self.ctx.set_paymaster_middleware(hooks.get("paymaster"))
                self.ctx.set_http_transport(hooks.get("transport", self.transport))
                account = aa.Account(self.ctx, hooks.get("signer", aa.LocalSigner(TEST_KEY)))
                with self.assertRaises(expected) as caught:
                    account.send(TARGET)
                if expected is Boom:
                    self.assertIs(caught.exception, boom)
                # The same context and account work again.
                self.ctx.set_gas_middleware(good_gas)
                self.ctx.set_paymaster_middleware(None)
                self.ctx.set_http_transport(self.transport)
                if "signer" not in hooks:
                    self.assertEqual(len(account.send(TARGET)), 32)

    def test_a_library_error_raised_in_a_callable_keeps_its_status_and_record(self):
        self.transport.answers["vantor_getUserOperationGasPrice"] = lambda params: rpc_error(-32001, "unknown project")
        self.ctx.set_gas_middleware(lambda c: c.gas_vantor())
        with self.assertRaises(aa.Error) as caught:
            self.account.send(TARGET)
        e = caught.exception
        self.assertEqual(e.status, aa.Status.ERR_RPC)
        self.assertIn("vantor_getUserOperationGasPrice", e.message)
        self.assertEqual(e.rpc_error["method"], "vantor_getUserOperationGasPrice")

    def test_a_failing_reply_fills_the_rpc_error(self):
        self.ctx.set_gas_middleware(lambda c: (GWEI, GWEI))
        self.transport.answers["eth_estimateUserOperationGas"] = lambda params: rpc_error(
            -32500, "AA21 didn't pay prefund", data={"reason": "funds"}
        )
        with self.assertRaises(aa.Error) as caught:
            self.account.send(TARGET)
        e = caught.exception
        self.assertEqual(e.status, aa.Status.ERR_GAS_ESTIMATION)
        self.assertTrue(e.message.startswith("eth_estimateUserOperationGas failed"), e.message)
        self.assertEqual(
            e.rpc_error,
            {
                "code": -32500,
                "http_status": 0,
                "method": "eth_estimateUserOperationGas",
                "message": "AA21 didn't pay prefund",
                "data": '{"reason":"funds"}',
            },
        )
        self.assertEqual(aa.last_rpc_error(), e.rpc_error)

    def test_a_transport_without_a_reply(self):
        self.ctx.set_http_transport(lambda url, body: None)
        with self.assertRaises(aa.Error) as caught:
            self.account.nonce()
        self.assertEqual(caught.exception.status, aa.Status.ERR_RPC)
        self.assertTrue(caught.exception.message.startswith("getNonce failed"))
        self.assertIsNone(caught.exception.rpc_error)

    def test_a_signer_address_callable_that_raises_leaves_no_account(self):
        def address():
            raise LookupError("no key plugged in")

        signer = aa.CustomSigner(address, lambda m: b"\x00" * 65)
        with self.assertRaises(LookupError):
            aa.Account(self.ctx, signer)
        # Neither handle is still borrowed: both go at once when closed.
        signer.close()
        self.assertIsNone(signer._ptr)
        self.assertEqual(aa.Account(self.ctx, aa.CustomSigner(lambda: TEST_KEY_ADDRESS, lambda m: b"")).address,
                         self.account.address)


class Cancel(Fixture):
    def setUp(self):
        super().setUp()
        self.ctx.set_gas_middleware(lambda c: (GWEI, GWEI))

    def test_the_hook_is_asked_and_may_stop_an_operation(self):
        asked = []
        self.ctx.set_http_options(cancel=lambda: asked.append(1) and False, request_timeout_ms=5000)
        self.account.send(TARGET)
        self.assertTrue(asked)

        self.ctx.set_http_options(cancel=lambda: True)
        with self.assertRaises(aa.Error) as caught:
            self.account.send(TARGET)
        self.assertEqual(caught.exception.status, aa.Status.ERR_CANCELLED)
        self.assertEqual(caught.exception.message, "cancelled by the host")

    def test_a_hook_that_raises_stops_the_operation_and_is_raised(self):
        def hook():
            raise OSError("hook broke")

        self.ctx.set_http_options(cancel=hook, reuse_connections=True)
        with self.assertRaises(OSError):
            self.account.send(TARGET)
        self.ctx.set_http_options()
        self.account.send(TARGET)

    def test_another_thread_stops_a_blocked_request(self):
        # A listener that takes the connection and never answers: the request
        # blocks in the built-in client until the hook says stop, which
        # another thread decides while the library holds no lock of Python's.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        self.addCleanup(listener.close)
        ctx = aa.Context(31337, rpc_url="http://127.0.0.1:%d/" % listener.getsockname()[1])
        account = aa.Account(ctx, aa.LocalSigner(TEST_KEY))
        stop = threading.Event()
        polls = []
        ctx.set_http_options(cancel=lambda: polls.append(1) or stop.is_set())
        timer = threading.Timer(0.3, stop.set)
        timer.start()
        self.addCleanup(timer.join)
        with self.assertRaises(aa.Error) as caught:
            account.nonce()
        self.assertEqual(caught.exception.status, aa.Status.ERR_CANCELLED)
        self.assertTrue(stop.is_set())
        self.assertGreater(len(polls), 1)


class AccountState(Fixture):
    def test_nonce_deployment_and_receipts(self):
        key = (7 << 64) | 1
        self.transport.answers["eth_call"] = "0x" + "%064x" % 42
        self.assertEqual(self.account.nonce(), 42)
        self.assertEqual(self.account.nonce(key=key), 42)
        self.assertEqual(self.account.nonce(key=key.to_bytes(24, "big")), 42)
        data = self.sent("eth_call")[0]["data"]
        self.assertIn("%048x" % key, data)

        for code, deployed in (("0x", False), ("0x6080", True)):
            self.transport.answers["eth_getCode"] = code
            self.assertIs(self.account.is_deployed(), deployed)

        receipt = {"userOpHash": "0x" + "12" * 32, "success": True, "logs": []}
        replies = iter([None, None, receipt])
        self.transport.answers["eth_getUserOperationReceipt"] = lambda params: result(next(replies))
        self.assertEqual(self.account.wait_for_receipt("0x" + "12" * 32, timeout_ms=5000, poll_interval_ms=1), receipt)
        self.assertEqual(self.sent("eth_getUserOperationReceipt"), ["0x" + "12" * 32])

        self.transport.answers["eth_getUserOperationReceipt"] = None
        with self.assertRaises(aa.Error) as caught:
            self.account.wait_for_receipt(b"\x12" * 32, timeout_ms=20, poll_interval_ms=5)
        self.assertEqual(caught.exception.status, aa.Status.ERR_RECEIPT_TIMEOUT)

    def test_send_options_reach_the_operation(self):
        gas_calls = []
        self.ctx.set_gas_middleware(lambda c: gas_calls.append(c) or (GWEI, GWEI))
        self.transport.answers["eth_getCode"] = "0x"
        self.account.send(TARGET, max_fee_per_gas=5, max_priority_fee_per_gas=4, call_gas_limit=1000, gas_buffer_percent=50,
                          nonce_key=3)
        self.assertEqual(gas_calls, [], "both fees given: no middleware")
        op = self.sent()[0]
        self.assertEqual((op["maxFeePerGas"], op["maxPriorityFeePerGas"]), ("0x5", "0x4"))
        self.assertEqual(op["callGasLimit"], "0x3e8")
        self.assertEqual(op["verificationGasLimit"], hex(9 + 9 * 50 // 100))
        self.assertIn("eth_getCode", self.transport.methods)

        self.account.send(TARGET, max_fee_per_gas=7)
        self.assertEqual(len(gas_calls), 1)
        self.assertEqual(self.sent()[0]["maxFeePerGas"], "0x7")
        self.assertEqual(self.sent()[0]["verificationGasLimit"], hex(9 + 9 // 5))

    def test_prepare_sign_and_submit_apart(self):
        self.ctx.set_gas_middleware(lambda c: (GWEI, GWEI))
        op = self.account.prepare([TARGET, TARGET], call_gas_limit=77)
        d = op.to_dict()
        self.assertEqual(d["signature"], "0x" + "00" * 65)
        self.assertEqual(d["callGasLimit"], hex(77))
        self.assertEqual(d["verificationGasLimit"], hex(int(ESTIMATE["verificationGasLimit"], 16) * 12 // 10))
        op.sign(self.account)
        signed = op.to_dict()
        self.assertEqual(op.send(self.account), op.hash(self.account))
        sent = self.sent()[0]
        self.assertEqual(sent["signature"], signed["signature"])
        self.assertEqual(sent["factory"] + sent["factoryData"][2:], signed["initCode"])
        for key in ("sender", "nonce", "callData", "callGasLimit", "verificationGasLimit", "maxFeePerGas"):
            self.assertEqual(sent[key], signed[key], key)


class SignerEndpoint(unittest.TestCase):
    """The JSON-RPC signer against a local endpoint."""

    def test_personal_sign_through_the_endpoint(self):
        requests = []
        signature = "0x" + "5a" * 65

        def answer(path, body):
            request = json.loads(body)
            requests.append(request)
            return result(signature, request["id"])

        url = serve_json(self, answer)
        signer = aa.RpcSigner(url, TEST_KEY_ADDRESS)
        self.assertEqual(signer.address, TEST_KEY_ADDRESS)
        with aa.Context(31337) as ctx:
            account = aa.Account(ctx, signer)
            self.assertEqual(account.address, aa.Account(ctx, aa.LocalSigner(TEST_KEY)).address)
            op = account.build(TARGET)
            op.sign(account)
            self.assertEqual(op.to_dict()["signature"], signature)
            self.assertEqual(len(requests), 1)
            self.assertEqual(requests[0]["method"], "personal_sign")
            self.assertEqual(requests[0]["params"], ["0x" + op.hash(account).hex(), TEST_KEY_ADDRESS])


if __name__ == "__main__":
    unittest.main()
