"""The offline road through the binding agrees with the C library used from C
(the example host) and with the independently generated vectors; EIP-7702
accounts offline and through a scripted transport; signature checks through
a scripted transport, and the wrapped signatures of accounts."""

import json
import os
import subprocess
import unittest

from support import (
    TEST_KEY,
    TEST_KEY_ADDRESS,
    ScriptedTransport,
    aa,
    offline_context,
    result,
    rpc_error,
    send_script,
    vectors,
)

DEMO = os.environ.get("VANTOR_OFFLINE_DEMO")


def demo_calls():
    # The example host's two calls: 1 wei to 0x55.., 4 bytes of data to 0x66...
    return [aa.Call("0x" + "55" * 20, 1), aa.Call(b"\x66" * 20, data=bytes.fromhex("deadbeef"))]


class SameAsFromC(unittest.TestCase):
    @unittest.skipUnless(DEMO, "VANTOR_OFFLINE_DEMO (the offline_demo program) not given")
    def test_address_hash_signature_and_json_of_the_example_host(self):
        out = subprocess.run([DEMO], check=True, capture_output=True, text=True).stdout
        lines = dict(line.split(":", 1) for line in out.splitlines())
        with aa.Context(31337, rpc_url="http://127.0.0.1:8545") as ctx:
            account = aa.Account(ctx, aa.LocalSigner(TEST_KEY), version=1, index=0)
            op = aa.UserOperation.build(account, demo_calls())
            op.sign(account)
            self.assertEqual(account.address, lines["account address"].strip())
            self.assertEqual("0x" + op.hash(account).hex(), lines["user operation hash"].strip())
            self.assertEqual(op.to_json(), lines["user operation JSON"].strip())

    def test_the_owner_in_the_deployment_code_is_the_keys_address(self):
        with aa.Context(1) as ctx:
            account = aa.Account(ctx, aa.LocalSigner(TEST_KEY))
            self.assertRegex(account.address, r"^0x[0-9a-f]{40}$")
            self.assertEqual(account.address_bytes.hex(), account.address[2:])
            init_code = account.build(demo_calls()).to_dict()["initCode"]
            self.assertIn(TEST_KEY_ADDRESS[2:], init_code)


class CallData(unittest.TestCase):
    def setUp(self):
        self.ctx = offline_context()
        self.account = aa.Account(self.ctx, aa.LocalSigner(TEST_KEY))

    def test_single_calls_match_the_vectors(self):
        for v in vectors("executeSingle"):
            with self.subTest(target=v["target"], value=v["value"]):
                call = aa.Call(v["target"], int(v["value"]), v["data"])
                self.assertEqual(self.account.build(call).to_dict()["callData"], v["encoded"])

    def test_batches_match_the_vectors(self):
        for v in vectors("executeBatch"):
            if len(v["calls"]) < 2:
                continue  # one call is encoded as a single execute; none is refused
            with self.subTest(n=len(v["calls"])):
                calls = [aa.Call(c["target"], int(c["value"]), c["data"]) for c in v["calls"]]
                self.assertEqual(self.account.build(calls).to_dict()["callData"], v["encoded"])


class Record(unittest.TestCase):
    def setUp(self):
        self.ctx = offline_context()
        self.account = aa.Account(self.ctx, aa.LocalSigner(TEST_KEY))
        self.op = self.account.build(demo_calls())

    def test_fresh_record(self):
        d = self.op.to_dict()
        self.assertEqual(d["sender"], self.account.address)
        self.assertEqual(d["nonce"], "0x0")
        for key in ("callGasLimit", "verificationGasLimit", "preVerificationGas", "maxFeePerGas", "maxPriorityFeePerGas"):
            self.assertEqual(d[key], "0x0", key)
        self.assertEqual(d["paymasterAndData"], "0x")
        self.assertEqual(d["signature"], "0x" + "00" * 65)

    def test_gas_and_paymaster_results_merge_into_the_record(self):
        before = self.op.hash(self.account)
        self.op.apply_gas_json({"callGasLimit": "0x10", "maxFeePerGas": "0x3b9aca00", "other": 1})
        self.op.apply_gas_json('{"preVerificationGas":"0x7"}')
        self.op.apply_gas_json(b'{"verificationGasLimit":"0x8"}')
        pm = "0x" + "ab" * 20
        self.op.apply_paymaster_json(
            {"paymaster": pm, "paymasterData": "0xbeef", "paymasterVerificationGasLimit": "0x1", "paymasterPostOpGasLimit": "0x2"}
        )
        d = self.op.to_dict()
        self.assertEqual(
            [d["callGasLimit"], d["verificationGasLimit"], d["preVerificationGas"], d["maxFeePerGas"]],
            ["0x10", "0x8", "0x7", "0x3b9aca00"],
        )
        self.assertEqual(d["paymasterAndData"], pm + "%032x" % 1 + "%032x" % 2 + "beef")
        self.assertNotEqual(self.op.hash(self.account), before)

    def test_malformed_json_is_the_librarys_error(self):
        for apply in (self.op.apply_gas_json, self.op.apply_paymaster_json):
            for text in ("{", "[1]", b"\xff"):
                with self.subTest(apply=apply.__name__, text=text):
                    with self.assertRaises(aa.Error) as caught:
                        apply(text)
                    self.assertEqual(caught.exception.status, aa.Status.ERR_JSON_PARSE)

    def test_signatures_leave_the_hash_alone(self):
        digest = self.op.hash(self.account)
        self.op.sign(self.account)
        signature = self.op.to_dict()["signature"]
        self.assertRegex(signature, r"^0x[0-9a-f]{130}$")
        self.assertNotEqual(signature, "0x" + "00" * 65)
        self.assertEqual(self.op.hash(self.account), digest)
        self.op.set_signature(b"\x01\x02")
        self.assertEqual(self.op.to_dict()["signature"], "0x0102")
        self.op.set_signature("0x" + "cd" * 70)
        self.assertEqual(self.op.to_dict()["signature"], "0x" + "cd" * 70)
        with self.assertRaises(aa.Error) as caught:
            self.op.set_signature(b"")
        self.assertEqual(caught.exception.status, aa.Status.ERR_INVALID_ARGUMENT)
        self.assertTrue(caught.exception.message)

    def test_a_custom_signer_signs_the_hash_as_a_message(self):
        seen = []

        def sign_message(message):
            seen.append(message)
            return b"\x07" * 65

        signer = aa.CustomSigner(TEST_KEY_ADDRESS, sign_message)
        account = aa.Account(self.ctx, signer)
        self.assertEqual(account.address, self.account.address, "same owner, same account")
        op = account.build(demo_calls())
        op.sign(account)
        self.assertEqual(seen, [op.hash(account)])
        self.assertEqual(op.to_dict()["signature"], "0x" + "07" * 65)
        self.assertEqual(op.to_dict()["initCode"], self.op.to_dict()["initCode"])

    def test_the_hash_is_bound_to_the_chain(self):
        with aa.Context(1) as other:
            account = aa.Account(other, aa.LocalSigner(TEST_KEY))
            op = account.build(demo_calls())
            self.assertEqual(op.to_json(), self.op.to_json())
            self.assertNotEqual(op.hash(account), self.op.hash(self.account))

    def test_the_record_outlives_its_account_and_context(self):
        text = self.op.to_json()
        self.account.close()
        self.ctx.close()
        self.assertEqual(self.op.to_json(), text)
        self.op.apply_gas_json({"callGasLimit": "0x1"})
        with self.op:
            self.assertEqual(self.op.to_dict()["callGasLimit"], "0x1")
        self.assertTrue(self.op.closed)
        self.assertRaises(ValueError, self.op.to_json)
        self.op.close()  # once is enough; again is nothing


def auth_member(auth):
    """The eip7702Auth member the record's JSON carries for `auth`."""
    return {
        "chainId": hex(auth.chain_id),
        "address": auth.address,
        "nonce": hex(auth.nonce),
        "yParity": hex(auth.y_parity),
        "r": "0x" + auth.r.hex(),
        "s": "0x" + auth.s.hex(),
    }


class Eip7702(unittest.TestCase):
    def setUp(self):
        self.ctx = offline_context()
        self.account = aa.Account.eip7702(self.ctx, aa.LocalSigner(TEST_KEY))

    def test_authorizations_match_the_vectors(self):
        for v in vectors("authorization"):
            with self.subTest(chain=v["chainId"], nonce=v["nonce"]):
                chain, nonce = int(v["chainId"]), int(v["nonce"])
                unsigned = aa.Authorization(chain, v["address"], nonce)
                self.assertEqual("0x" + unsigned.hash().hex(), v["hash"])
                with aa.Context(chain) as ctx:
                    # None is signed for chain id 0 (valid on every chain) or
                    # nonce 2^64 - 1 (which EIP-7702 refuses).
                    if chain == 0:
                        with self.assertRaises(aa.Error) as caught:
                            aa.Account.eip7702(ctx, aa.LocalSigner(v["privateKey"]), implementation=v["address"])
                        self.assertEqual(caught.exception.status, aa.Status.ERR_INVALID_ARGUMENT)
                        continue
                    account = aa.Account.eip7702(ctx, aa.LocalSigner(v["privateKey"]), implementation=v["address"])
                    self.assertEqual(account.address, v["signer"])
                    self.assertEqual(account.implementation, v["address"])
                    if nonce == 2**64 - 1:
                        with self.assertRaises(aa.Error) as caught:
                            account.sign_authorization(nonce)
                        self.assertEqual(caught.exception.status, aa.Status.ERR_INVALID_ARGUMENT)
                        continue
                    signed = account.sign_authorization(nonce)
                want = aa.Authorization(chain, v["address"], nonce, v["yParity"], v["r"], v["s"])
                self.assertEqual(signed, want)
                self.assertEqual(signed.hash(), unsigned.hash())

    def test_the_account_is_the_keys_address_delegating_to_simple_7702_account(self):
        self.assertEqual(self.account.address, TEST_KEY_ADDRESS)
        self.assertEqual((self.account.version, self.account.index), (None, None))
        self.assertEqual(self.account.implementation, aa.SIMPLE_7702_ACCOUNT)
        auth = self.account.sign_authorization(3)
        self.assertEqual((auth.chain_id, auth.address, auth.nonce), (31337, aa.SIMPLE_7702_ACCOUNT, 3))
        self.assertIn(aa.SIMPLE_7702_ACCOUNT, repr(self.account))
        op = self.account.build(demo_calls()).to_dict()
        self.assertEqual((op["sender"], op["initCode"]), (TEST_KEY_ADDRESS, "0x"))

    def test_the_record_carries_the_attached_authorization_last(self):
        op = self.account.build(demo_calls())
        plain, digest = op.to_json(), op.hash(self.account)
        self.assertNotIn("eip7702Auth", plain)
        auth = self.account.sign_authorization(0x12C)
        op.set_authorization(auth)
        text = op.to_json()
        self.assertEqual(text, plain[:-1] + ',"eip7702Auth":' + json.dumps(auth_member(auth), separators=(",", ":")) + "}")
        self.assertEqual(list(op.to_dict())[-1], "eip7702Auth")
        self.assertEqual(op.hash(self.account), digest, "the authorization is not hashed")

        # One made elsewhere, from "0x" texts, replaces it; None removes it.
        elsewhere = aa.Authorization(
            31337, "0x" + "AB" * 20, 2**64 - 2, 1, "0x80" + "00" * 30 + "01", b"\x00" * 31 + b"\x02"
        )
        op.set_authorization(elsewhere)
        self.assertEqual(op.to_dict()["eip7702Auth"], {
            "chainId": "0x7a69", "address": "0x" + "ab" * 20, "nonce": "0xfffffffffffffffe", "yParity": "0x1",
            "r": "0x80" + "00" * 30 + "01", "s": "0x" + "00" * 31 + "02"})
        # It is checked as a signed one: the record's chain, a nonce below 2^64 - 1.
        for chain, nonce in ((1, 5), (0, 5), (31337, 2**64 - 1)):
            with self.assertRaises(aa.Error) as caught:
                op.set_authorization(aa.Authorization(chain, elsewhere.address, nonce, 1, elsewhere.r, elsewhere.s))
            self.assertEqual(caught.exception.status, aa.Status.ERR_INVALID_ARGUMENT)
        self.assertEqual(op.to_dict()["eip7702Auth"]["nonce"], "0xfffffffffffffffe")
        op.set_authorization(None)
        self.assertEqual(op.to_json(), plain)

    def test_the_record_is_hashed_for_entry_point_v08_and_signed_plainly(self):
        # The local signer's signature of the same operation, handed back by
        # a custom signer with v as 0/1: the library stores it as 27/28.
        reference = self.account.build(demo_calls())
        reference.sign(self.account)
        signature = bytes.fromhex(reference.to_dict()["signature"][2:])
        self.assertIn(signature[64], (27, 28))
        digests, messages = [], []

        def sign_hash(digest):
            digests.append(digest)
            return signature[:64] + bytes([signature[64] - 27])

        def sign_message(message):
            messages.append(message)
            return signature

        account = aa.Account.eip7702(self.ctx, aa.CustomSigner(TEST_KEY_ADDRESS, sign_message, sign_hash))
        op = account.build(demo_calls())
        tessel = aa.Account(self.ctx, aa.LocalSigner(TEST_KEY))
        self.assertNotEqual(op.hash(account), tessel.build(demo_calls()).hash(tessel))
        self.assertEqual(op.hash(account), reference.hash(self.account), "same key, same operation")
        op.sign(account)
        self.assertEqual((digests, messages), ([op.hash(account)], []))
        self.assertEqual(op.to_dict()["signature"], "0x" + signature.hex())

        without = aa.Account.eip7702(self.ctx, aa.CustomSigner(TEST_KEY_ADDRESS, sign_message))
        with self.assertRaises(NotImplementedError):
            without.sign_authorization(0)

    def test_what_the_library_refuses(self):
        tessel = aa.Account(self.ctx, aa.LocalSigner(TEST_KEY))
        auth = self.account.sign_authorization(0)
        unsigned = aa.Authorization(31337, aa.SIMPLE_7702_ACCOUNT, 0)
        op = self.account.build(demo_calls())
        cases = [
            (lambda: tessel.sign_authorization(0), "an authorization is signed for an EIP-7702 account only"),
            (lambda: tessel.build(demo_calls()).set_authorization(auth),
             "an authorization goes with an EntryPoint v0.8 operation only"),
            (lambda: op.set_authorization(unsigned), "authorization r and s must not be zero"),
            (lambda: op.set_authorization(aa.Authorization(1, auth.address, 0, 2, auth.r, auth.s)),
             "authorization y_parity must be 0 or 1"),
        ]
        for make, message in cases:
            with self.subTest(message):
                with self.assertRaises(aa.Error) as caught:
                    make()
                self.assertEqual(caught.exception.status, aa.Status.ERR_INVALID_ARGUMENT)
                self.assertEqual(caught.exception.message, message)
        self.assertNotIn("eip7702Auth", op.to_json())


def delegation(implementation):
    return "0xef0100" + implementation[2:]


class Eip7702Sends(unittest.TestCase):
    """Sends of an EIP-7702 account through a scripted transport."""

    def setUp(self):
        self.transport = ScriptedTransport(send_script(eth_getCode="0x", eth_getTransactionCount="0x7"))
        self.ctx = offline_context(self.transport)
        self.ctx.set_gas_middleware(lambda _ctx: (2, 1))
        self.account = aa.Account.eip7702(self.ctx, aa.LocalSigner(TEST_KEY))

    def tearDown(self):
        self.assertEqual(self.transport.unexpected, [])

    def sent(self, method):
        return [params for _, m, params in self.transport.requests if m == method][-1]

    def test_the_first_send_carries_the_authorization_for_the_transaction_nonce(self):
        seen = []

        def sponsor(context, user_op, entry_point, chain_id, is_final):
            seen.append((entry_point, user_op.get("eip7702Auth")))
            return aa.PaymasterResult("0x" + "aa" * 20, b"\x01", 0, 0)

        self.ctx.set_paymaster_middleware(sponsor)
        self.assertFalse(self.account.is_deployed())
        user_op_hash = self.account.send(demo_calls())
        want = auth_member(self.account.sign_authorization(7))
        self.assertEqual(seen, [(aa.ENTRY_POINT_V08, want)] * 2)
        for method in ("eth_estimateUserOperationGas", "eth_sendUserOperation"):
            op, entry_point = self.sent(method)
            self.assertEqual((op["sender"], op["eip7702Auth"], entry_point), (TEST_KEY_ADDRESS, want, aa.ENTRY_POINT_V08))
            self.assertNotIn("factory", op)
        self.assertIn("eth_getTransactionCount", self.transport.methods)

        # Prepared, the record keeps its authorization to the submission.
        prepared = self.account.prepare(demo_calls())
        self.assertEqual(prepared.to_dict()["eip7702Auth"], want)
        self.assertEqual(prepared.hash(self.account), user_op_hash)

    def test_a_delegated_address_sends_without_one(self):
        self.transport.answers["eth_getCode"] = delegation(aa.SIMPLE_7702_ACCOUNT)
        self.assertTrue(self.account.is_deployed())
        self.account.send(demo_calls())
        self.assertNotIn("eip7702Auth", self.sent("eth_sendUserOperation")[0])
        self.assertNotIn("eth_getTransactionCount", self.transport.methods)

    def test_other_code_at_the_address_stops_a_send(self):
        for code in ("0x6080604052", delegation("0x" + "77" * 20)):
            with self.subTest(code=code):
                self.transport.answers["eth_getCode"] = code
                self.transport.requests.clear()
                self.assertFalse(self.account.is_deployed())
                with self.assertRaises(aa.Error) as caught:
                    self.account.send(demo_calls())
                self.assertEqual(caught.exception.status, aa.Status.ERR_ACCOUNT_CODE)
                self.assertEqual(caught.exception.status_name, "AA_ERR_ACCOUNT_CODE")
                self.assertIn("EIP-7702 account's address", caught.exception.message)
                self.assertNotIn("eth_sendUserOperation", self.transport.methods)


# The suffix that marks a wrapped signature (ERC-6492).
MAGIC = bytes.fromhex("6492" * 16)


def abi_words(data):
    return [data[i:i + 32] for i in range(0, len(data), 32)]


def abi_bytes_at(data, offset):
    """The bytes value whose length word is at `offset` of `data`."""
    length = int.from_bytes(data[offset:offset + 32], "big")
    return data[offset + 32:offset + 32 + length]


class SignatureChecks(unittest.TestCase):
    """verify_signature through a scripted transport: what the validator's
    eth_call carries, and the verdict or failure each answer gives."""

    ADDRESS = "0x" + "5d" * 20
    HASH = "0x" + "42" * 32
    SIGNATURE = b"\x1b" * 65

    def setUp(self):
        self.transport = ScriptedTransport({"eth_call": "0x01"})
        self.ctx = offline_context(self.transport)

    def test_the_call_carries_the_vectors_encoding_after_the_validators_code(self):
        codes = set()
        for i, v in enumerate(vectors("validatorArgs")):
            # The arguments as "0x" text or as bytes, in turn.
            args = [v["signer"], v["hash"], v["signature"]]
            if i % 2:
                args = [bytes.fromhex(text[2:]) for text in args]
            with self.subTest(signature_len=len(v["signature"]) // 2 - 1):
                self.transport.requests.clear()
                self.assertIs(self.ctx.verify_signature(*args), True)
                self.assertEqual(self.transport.methods, ["eth_call"])
                call, block = self.transport.requests[0][2]
                self.assertEqual((list(call), block), (["data"], "latest"), "no \"to\": the call deploys the code")
                data = call["data"]
                self.assertTrue(data.endswith(v["encoded"][2:]), data[-200:])
                codes.add(data[:-(len(v["encoded"]) - 2)])
        self.assertEqual(len(codes), 1, "the same validator whatever the arguments")
        self.assertGreater(len(codes.pop()), 2 + 2 * 32)

    def test_the_validators_answer_is_the_verdict_and_a_revert_is_not_valid(self):
        cases = [
            ("0x01", True),
            ("0x00", False),
            (lambda params: rpc_error(3, "execution reverted", "0x"), False),
            (lambda params: rpc_error(-32000, "execution reverted: AA23"), False),
        ]
        for answer, valid in cases:
            with self.subTest(answer=answer):
                self.transport.answers["eth_call"] = answer
                self.assertIs(self.ctx.verify_signature(self.ADDRESS, self.HASH, self.SIGNATURE), valid)

    def test_a_call_that_gives_no_verdict_raises(self):
        cases = [
            (lambda params: rpc_error(-32601, "method not found"), "signature check failed: JsonRpcError",
             {"code": -32601, "http_status": 0, "method": "eth_call", "message": "method not found", "data": ""}),
            ("0x", "signature check failed: UnexpectedResponse", None),
            ("0x0101", "signature check failed: UnexpectedResponse", None),
            ("0x02", "signature check failed: UnexpectedResponse", None),
            (lambda params: result(True), "signature check failed: UnexpectedResponse", None),
            (lambda params: None, None, None),
        ]
        for answer, message, rpc in cases:
            with self.subTest(answer=answer):
                self.transport.answers["eth_call"] = answer
                with self.assertRaises(aa.Error) as caught:
                    self.ctx.verify_signature(self.ADDRESS, self.HASH, self.SIGNATURE)
                e = caught.exception
                self.assertEqual(e.status, aa.Status.ERR_RPC)
                if message is not None:
                    self.assertEqual(e.message, message)
                self.assertTrue(e.message.startswith("signature check failed: "), e.message)
                self.assertEqual(e.rpc_error, rpc)

    def test_an_empty_signature_is_the_librarys_to_refuse(self):
        for empty in (b"", "0x"):
            with self.subTest(signature=empty):
                with self.assertRaises(aa.Error) as caught:
                    self.ctx.verify_signature(self.ADDRESS, self.HASH, empty)
                self.assertEqual(caught.exception.status, aa.Status.ERR_INVALID_ARGUMENT)
                self.assertEqual(caught.exception.message, "signature_len must not be 0")
        self.assertEqual(self.transport.requests, [])


class WrappedSignatures(unittest.TestCase):
    def setUp(self):
        self.ctx = offline_context()
        self.signer = aa.LocalSigner(TEST_KEY)

    def test_a_tessel_accounts_factory_call_is_around_the_signature(self):
        for version, index in ((0, 0), (1, 7), (2, 2**32 - 1)):
            account = aa.Account(self.ctx, self.signer, version=version, index=index)
            init_code = bytes.fromhex(account.build(aa.Call(b"\x11" * 20)).to_dict()["initCode"][2:])
            self.assertGreater(len(init_code), 20)
            for signature in (b"\x1c" * 65, b"\x8b", b"", "0x" + "ab" * 70):
                with self.subTest(version=version, index=index, signature=signature):
                    wrapped = account.wrap_signature(signature)
                    raw = bytes.fromhex(signature[2:]) if isinstance(signature, str) else signature
                    self.assertEqual(wrapped[-32:], MAGIC)
                    body = wrapped[:-32]
                    self.assertEqual(len(body) % 32, 0)
                    factory, data_at, signature_at = abi_words(body)[:3]
                    self.assertEqual(factory, bytes(12) + init_code[:20])
                    self.assertEqual(abi_bytes_at(body, int.from_bytes(data_at, "big")), init_code[20:])
                    self.assertEqual(abi_bytes_at(body, int.from_bytes(signature_at, "big")), raw)
                    padded = lambda n: n + -n % 32  # noqa: E731
                    self.assertEqual(len(body), 3 * 32 + 32 + padded(len(init_code) - 20) + 32 + padded(len(raw)),
                                     "nothing else")

    def test_the_wrapped_signature_is_checked_as_given(self):
        transport = ScriptedTransport({"eth_call": "0x01"})
        ctx = offline_context(transport)
        account = aa.Account(ctx, self.signer)
        wrapped = account.wrap_signature(b"\x1b" * 65)
        self.assertIs(ctx.verify_signature(account.address, b"\x42" * 32, wrapped), True)
        data = transport.requests[0][2][0]["data"]
        padded = wrapped + bytes(-len(wrapped) % 32)
        self.assertTrue(data.endswith("%064x" % len(wrapped) + padded.hex()), data[-200:])

    def test_an_eip7702_account_has_no_factory(self):
        account = aa.Account.eip7702(self.ctx, self.signer)
        with self.assertRaises(aa.Error) as caught:
            account.wrap_signature(b"\x1b" * 65)
        self.assertEqual(caught.exception.status, aa.Status.ERR_INVALID_ARGUMENT)
        self.assertEqual(caught.exception.message, "an EIP-7702 account has no factory to wrap a signature with")


if __name__ == "__main__":
    unittest.main()
