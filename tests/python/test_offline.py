"""The offline road through the binding agrees with the C library used from C
(the example host) and with the independently generated vectors."""

import os
import subprocess
import unittest

from support import TEST_KEY, TEST_KEY_ADDRESS, aa, offline_context, vectors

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


if __name__ == "__main__":
    unittest.main()
