"""Revert reasons (decoded offline, and carried by an Error from the failing
thread's last error reply), typed receipts, where an operation stands,
replacing a submitted operation, and a context's logger; through a scripted
transport."""

import gc
import pickle
import threading
import unittest

from support import SENT_HASH, TEST_KEY, ScriptedTransport, aa, offline_context, rpc_error, send_script

TARGET = aa.Call("0x" + "77" * 20, value=1)
GWEI = 10**9


def word(n):
    return "%064x" % n


def abi_string(text):
    raw = text.encode().hex()
    return word(len(text)) + raw + "0" * (-len(raw) % 64)


def error_data(text):
    return "08c379a0" + word(0x20) + abi_string(text)


def receipt_json(**changes):
    receipt = {
        "userOpHash": "0x" + "11" * 32,
        "entryPoint": aa.ENTRY_POINT,
        "sender": "0x" + "22" * 20,
        "nonce": "0x3",
        "paymaster": "0x" + "44" * 20,
        "actualGasCost": "0x5208",
        "actualGasUsed": "0x7530",
        "success": False,
        "logs": [],
        "reason": "0x" + error_data("boom"),
        "receipt": {"transactionHash": "0x" + "66" * 32, "blockNumber": "0x1f", "logs": []},
    }
    for key, value in changes.items():
        if value is None:
            receipt.pop(key)
        else:
            receipt[key] = value
    return receipt


class DecodeRevert(unittest.TestCase):
    def test_each_kind(self):
        failed_op = "220266b6" + word(3) + word(0x40) + abi_string("AA24 signature error")
        inner = error_data("not owner")
        with_revert = (
            "65c8fd4d" + word(0) + word(0x60) + word(0xA0) + abi_string("AA23 reverted")
            + word(len(inner) // 2) + inner + "0" * (-len(inner) % 64)
        )
        K = aa.RevertKind
        cases = [
            ("", aa.Revert(K.NONE)),
            (error_data("insufficient balance"), aa.Revert(K.ERROR, message="insufficient balance")),
            ("4e487b71" + word(0x11), aa.Revert(K.PANIC, message="arithmetic overflow", panic_code=0x11)),
            ("deadbeef" + word(7), aa.Revert(K.CUSTOM, message="0xdeadbeef" + word(7), selector=b"\xde\xad\xbe\xef")),
            (failed_op, aa.Revert(K.ENTRY_POINT, "AA24", "AA24 signature error")),
            (with_revert, aa.Revert(K.ENTRY_POINT, "AA23", "AA23 reverted", selector=bytes.fromhex("08c379a0"),
                                    inner_kind=K.ERROR, inner_message="not owner")),
        ]
        for data, want in cases:
            with self.subTest(data=data[:8]):
                self.assertEqual(aa.decode_revert(bytes.fromhex(data)), want)
                self.assertEqual(aa.decode_revert("0x" + data), want)
        self.assertIs(aa.Revert.ENTRY_POINT, K.ENTRY_POINT)
        self.assertEqual(str(aa.decode_revert("0x" + with_revert)), "AA23 reverted (not owner)")

    def test_data_that_is_no_whole_encoding_is_refused(self):
        for data in ("0x08c379", "0x08c379a0" + word(0x20) + word(40)):
            with self.subTest(data=data):
                with self.assertRaises(aa.Error) as caught:
                    aa.decode_revert(data)
                self.assertEqual(caught.exception.status, aa.Status.ERR_INVALID_ARGUMENT)
                self.assertTrue(caught.exception.message)
        self.assertRaises(ValueError, aa.decode_revert, "08c379a0")
        self.assertRaises(TypeError, aa.decode_revert, 5)


class ErrorRevert(unittest.TestCase):
    def setUp(self):
        self.transport = ScriptedTransport(send_script())
        self.ctx = offline_context(self.transport)
        self.ctx.set_log(lambda line: None)
        self.ctx.set_gas_middleware(lambda c: (GWEI, GWEI))
        self.account = aa.Account(self.ctx, aa.LocalSigner(TEST_KEY))

    def refuse(self, message):
        self.transport.answers["eth_estimateUserOperationGas"] = lambda params: rpc_error(-32500, message)

    def test_a_refused_send_carries_its_decoded_reason(self):
        self.refuse("validation reverted: AA21 didn't pay prefund")
        with self.assertRaises(aa.Error) as caught:
            self.account.send(TARGET)
        e = caught.exception
        self.assertEqual(e.status, aa.Status.ERR_GAS_ESTIMATION)
        self.assertEqual(e.revert.kind, aa.Revert.ENTRY_POINT)
        self.assertEqual(e.revert.entry_point_code, "AA21")
        self.assertEqual(e.revert.message, "AA21 didn't pay prefund")
        self.assertEqual(aa.last_revert(), e.revert)
        self.assertIn("reason: AA21 didn't pay prefund", str(e))
        self.assertEqual(pickle.loads(pickle.dumps(e)).revert, e.revert)

        # A failure whose reply carries no reason has none, and the earlier
        # error keeps its own.
        self.refuse("gas too low")
        with self.assertRaises(aa.Error) as caught:
            self.account.send(TARGET)
        self.assertIsNone(caught.exception.revert)
        self.assertIsNone(aa.last_revert())
        self.assertEqual(e.revert.entry_point_code, "AA21")

    def test_the_reason_is_the_failing_threads(self):
        self.refuse("AA25 invalid account nonce")
        self.account.nonce()  # clears this thread's record
        caught = []

        def fail():
            try:
                self.account.send(TARGET)
            except aa.Error as e:
                caught.append((e, aa.last_revert()))

        thread = threading.Thread(target=fail)
        thread.start()
        thread.join()
        (e, there), = caught
        self.assertEqual(e.revert.entry_point_code, "AA25")
        self.assertEqual(there, e.revert)
        self.assertIsNone(aa.last_revert(), "this thread made no request")

    def test_an_offline_failure_reads_no_reason(self):
        self.refuse("AA21 didn't pay prefund")
        self.assertRaises(aa.Error, self.account.send, TARGET)
        with self.assertRaises(aa.Error) as caught:
            aa.Account(self.ctx, aa.LocalSigner(TEST_KEY), version=3)
        self.assertIsNone(caught.exception.revert)
        self.assertIsNotNone(aa.last_revert())


class Receipts(unittest.TestCase):
    def test_read_gives_typed_fields(self):
        want = aa.Receipt(
            success=False,
            user_op_hash=b"\x11" * 32,
            sender="0x" + "22" * 20,
            nonce=3,
            paymaster="0x" + "44" * 20,
            actual_gas_cost=0x5208,
            actual_gas_used=0x7530,
            transaction_hash=b"\x66" * 32,
            block_number=0x1F,
            revert=aa.Revert(aa.RevertKind.ERROR, message="boom"),
        )
        import json

        receipt = receipt_json()
        for given in (receipt, json.dumps(receipt), json.dumps(receipt).encode()):
            with self.subTest(type=type(given).__name__):
                self.assertEqual(aa.Receipt.read(given), want)
        plain = aa.Receipt.read(receipt_json(paymaster=None, reason=None, success=True))
        self.assertIsNone(plain.paymaster)
        self.assertEqual(plain.revert.kind, aa.RevertKind.NONE)
        self.assertIs(plain.success, True)

    def test_a_missing_member_is_named(self):
        with self.assertRaises(aa.Error) as caught:
            aa.Receipt.read(receipt_json(sender=None))
        self.assertEqual(caught.exception.status, aa.Status.ERR_JSON_PARSE)
        self.assertIn("sender", caught.exception.message)
        self.assertRaises(TypeError, aa.Receipt.read, 7)

    def test_the_wait_gives_the_dict_or_the_typed_receipt(self):
        transport = ScriptedTransport({"eth_getUserOperationReceipt": receipt_json()})
        account = aa.Account(offline_context(transport), aa.LocalSigner(TEST_KEY))
        as_dict = account.wait_for_receipt(b"\x11" * 32, timeout_ms=1000, poll_interval_ms=10)
        self.assertEqual(as_dict, receipt_json())
        typed = account.wait_for_receipt_typed("0x" + "11" * 32, timeout_ms=1000, poll_interval_ms=10)
        self.assertEqual(typed, aa.Receipt.read(as_dict))
        self.assertEqual(typed.revert.message, "boom")


class Status(unittest.TestCase):
    def test_where_an_operation_stands(self):
        S = aa.OperationStatus
        no_method = lambda params: rpc_error(-32601, "no such method")  # noqa: E731
        cases = [
            (receipt_json(), None, {"status": "not_found"}, S.INCLUDED),
            (None, {"blockNumber": None}, {"status": "not_found"}, S.PENDING),
            (None, {"blockNumber": "0x5"}, {"status": "not_found"}, S.INCLUDED),
            (None, None, {"status": "submitted"}, S.PENDING),
            (None, None, {"status": "rejected"}, S.UNKNOWN),
            (None, None, no_method, S.UNKNOWN),
        ]
        for receipt, by_hash, pool, want in cases:
            with self.subTest(receipt=receipt is not None, by_hash=by_hash, pool=pool):
                transport = ScriptedTransport(
                    {
                        "eth_getUserOperationReceipt": receipt,
                        "eth_getUserOperationByHash": by_hash,
                        "pimlico_getUserOperationStatus": pool,
                    }
                )
                ctx = offline_context(transport)
                ctx.set_log(lambda line: None)
                account = aa.Account(ctx, aa.LocalSigner(TEST_KEY))
                got = account.status(SENT_HASH)
                self.assertIs(got, want)

    def test_a_failed_request_raises(self):
        transport = ScriptedTransport({"eth_getUserOperationReceipt": lambda params: None})
        account = aa.Account(offline_context(transport), aa.LocalSigner(TEST_KEY))
        with self.assertRaises(aa.Error) as caught:
            account.status(SENT_HASH)
        self.assertEqual(caught.exception.status, aa.Status.ERR_RPC)
        self.assertRaises(ValueError, account.status, b"\x01" * 31)


class Replace(unittest.TestCase):
    def test_the_replacement_raises_the_fees_and_is_signed_again(self):
        transport = ScriptedTransport(send_script())
        ctx = offline_context(transport)
        ctx.set_gas_middleware(lambda c: (7 * GWEI, 3 * GWEI))
        account = aa.Account(ctx, aa.LocalSigner(TEST_KEY))
        op = account.prepare(TARGET)
        op.sign(account)
        op.send(account)
        before = op.to_dict()

        new_hash = op.replace(account, bump_percent=50)
        after = op.to_dict()
        self.assertEqual(new_hash, op.hash(account))
        self.assertEqual(int(after["maxFeePerGas"], 16), 7 * GWEI * 3 // 2)
        self.assertEqual(int(after["maxPriorityFeePerGas"], 16), 3 * GWEI * 3 // 2)
        self.assertNotEqual(after["signature"], before["signature"])
        for key in ("sender", "nonce", "callData", "callGasLimit"):
            self.assertEqual(after[key], before[key], key)
        submitted = [params for _, m, params in transport.requests if m == "eth_sendUserOperation"]
        for key in ("maxFeePerGas", "maxPriorityFeePerGas", "signature"):
            self.assertEqual(submitted[-1][0][key], after[key], key)

        # Refused: the record stays as it was.
        transport.answers["eth_sendUserOperation"] = lambda params: rpc_error(-32602, "replacement underpriced")
        ctx.set_log(lambda line: None)
        with self.assertRaises(aa.Error) as caught:
            op.replace(account)
        self.assertEqual(caught.exception.status, aa.Status.ERR_RPC)
        self.assertEqual(op.to_dict(), after)
        self.assertRaises(ValueError, op.replace, account, -1)
        self.assertRaises(TypeError, op.replace, "account")


class Log(unittest.TestCase):
    def setUp(self):
        self.transport = ScriptedTransport({"eth_call": lambda params: rpc_error(-32601, "no eth_call here")})
        self.ctx = offline_context(self.transport)
        self.account = aa.Account(self.ctx, aa.LocalSigner(TEST_KEY))

    def fail(self):
        with self.assertRaises(aa.Error) as caught:
            self.account.nonce()
        return caught.exception

    def test_the_lines_go_to_the_callable_which_the_context_keeps(self):
        lines = []
        self.ctx.set_log(lambda line: lines.append(line))
        gc.collect()
        self.fail()
        self.assertEqual(lines, ["warning: JSON-RPC error (eth_call): no eth_call here"])

        self.ctx.set_log(None)
        self.fail()
        self.assertEqual(len(lines), 1)
        self.assertRaises(TypeError, self.ctx.set_log, "stderr")

    def test_an_exception_of_the_logger_is_raised_by_the_operation(self):
        boom = LookupError("log sink gone")

        def log(line):
            raise boom

        self.ctx.set_log(log)
        with self.assertRaises(LookupError) as caught:
            self.account.nonce()
        self.assertIs(caught.exception, boom)
        self.ctx.set_log(lambda line: None)
        self.assertEqual(self.fail().status, aa.Status.ERR_RPC)

    def test_a_raising_logger_loses_no_buffer_of_a_receipt_wait(self):
        # The first poll is an error reply (a warning line, which the logger
        # refuses), the second the receipt the library hands over.
        receipt = {"userOpHash": "0x" + "12" * 32, "success": True}
        replies = iter([rpc_error(-32000, "not yet"), {"jsonrpc": "2.0", "id": 0, "result": receipt}])
        self.transport.answers["eth_getUserOperationReceipt"] = lambda params: next(replies)
        boom = LookupError("log sink gone")

        def log(line):
            raise boom

        freed = []
        real_free = aa._native.lib.aa_free

        def free(pointer):
            freed.append(pointer)
            real_free(pointer)

        self.ctx.set_log(log)
        aa._native.lib.aa_free = free
        try:
            with self.assertRaises(LookupError) as caught:
                self.account.wait_for_receipt("0x" + "12" * 32, timeout_ms=5000, poll_interval_ms=1)
        finally:
            aa._native.lib.aa_free = real_free
        self.assertIs(caught.exception, boom)
        self.assertEqual(len(freed), 1)


if __name__ == "__main__":
    unittest.main()
