"""Sends through the binding on the local devnet (started by the CTest
fixture), with the library built for it: the operation is accepted, included
and succeeds, from a Tessel account and from an EIP-7702 account, and then
stands as included; a send nobody pays for is refused with the EntryPoint's
reason. And a plain key's signature checked by the node: valid for its key
only."""

import json
import os
import unittest
import urllib.request

from support import aa

ENV_FILE = os.environ.get("VANTOR_DEVNET_ENV", "")


def devnet_env():
    values = {}
    with open(ENV_FILE) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                key, value = line.split("=", 1)
                values[key] = value
    return values


class Devnet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(ENV_FILE):
            raise unittest.SkipTest("devnet not running: no " + (ENV_FILE or "VANTOR_DEVNET_ENV"))
        cls.env = devnet_env()

    def node(self, method, params):
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode()
        request = urllib.request.Request(
            self.env["DEVNET_NODE_URL"], data=body, headers={"Content-Type": "application/json"}
        )
        with urllib.request.urlopen(request, timeout=30) as reply:
            answer = json.load(reply)
        self.assertNotIn("error", answer)
        return answer["result"]

    def balance(self, address):
        return self.node("eth_getBalance", [address, "latest"])

    def fund(self, address, wei_hex):
        # The node sets the balance directly: transfers from the one funded
        # account would race with other tests for its nonce.
        self.node("anvil_setBalance", [address, wei_hex])
        self.assertEqual(self.balance(address), wei_hex)

    def context(self):
        ctx = aa.Context(int(self.env["DEVNET_CHAIN_ID"]), project_id=self.env["DEVNET_PROJECT_ID"])
        self.addCleanup(ctx.close)
        ctx.set_gas_middleware("vantor")
        return ctx

    def test_a_send_is_included_and_succeeds(self):
        account = aa.Account(self.context(), aa.LocalSigner.generate(), version=1)
        self.assertFalse(account.is_deployed())
        self.fund(account.address, "0xde0b6b3a7640000")
        recipient = "0x" + os.urandom(20).hex()

        user_op_hash = account.send([aa.Call(recipient, 7)])
        receipt = account.wait_for_receipt(user_op_hash, timeout_ms=30000, poll_interval_ms=100)

        self.assertIs(receipt["success"], True, receipt)
        self.assertEqual(receipt["userOpHash"], "0x" + user_op_hash.hex())
        self.assertEqual(receipt["sender"].lower(), account.address)
        self.assertEqual(self.balance(recipient), "0x7")
        self.assertTrue(account.is_deployed())
        self.assertEqual(account.nonce(), 1)
        self.assertIs(account.status(user_op_hash), aa.OperationStatus.INCLUDED)
        typed = account.wait_for_receipt_typed(user_op_hash, timeout_ms=30000, poll_interval_ms=100)
        self.assertEqual(typed, aa.Receipt.read(receipt))
        self.assertIs(typed.success, True)
        self.assertEqual(typed.sender, account.address)
        self.assertEqual(typed.revert.kind, aa.RevertKind.NONE)

    def test_a_send_nobody_pays_for_is_refused_with_its_reason(self):
        ctx = self.context()
        ctx.set_log(lambda line: None)
        account = aa.Account(ctx, aa.LocalSigner.generate(), version=1)
        with self.assertRaises(aa.Error) as caught:
            account.send(aa.Call("0x" + "79" * 20, 1))
        e = caught.exception
        self.assertIsNotNone(e.revert, str(e))
        self.assertEqual(e.revert.kind, aa.Revert.ENTRY_POINT)
        self.assertEqual(e.revert.entry_point_code, "AA21")
        self.assertIn("AA21", e.revert.message)

    def test_a_python_paymaster_middleware_sponsors_a_send(self):
        ctx = self.context()
        phases = []

        def sponsor(context, user_op, entry_point, chain_id, is_final):
            phases.append(is_final)
            return context.paymaster_vantor(user_op, entry_point, chain_id, is_final)

        ctx.set_paymaster_middleware(sponsor)
        account = aa.Account(ctx, aa.LocalSigner.generate(), version=2, index=3)
        user_op_hash = account.send(aa.Call("0x" + "78" * 20))
        receipt = account.wait_for_receipt(user_op_hash, timeout_ms=30000, poll_interval_ms=100)
        self.assertIs(receipt["success"], True, receipt)
        self.assertEqual(receipt["paymaster"].lower(), self.env["DEVNET_PAYMASTER"].lower())
        self.assertEqual(phases, [False, True])
        self.assertEqual(self.balance(account.address), "0x0", "the paymaster paid")

    def test_an_eip7702_account_delegates_with_its_first_send(self):
        account = aa.Account.eip7702(self.context(), aa.LocalSigner.generate())
        self.assertEqual(self.node("eth_getCode", [account.address, "latest"]), "0x")
        self.fund(account.address, "0xde0b6b3a7640000")
        recipient = "0x" + os.urandom(20).hex()

        for value in (5, 6):
            user_op_hash = account.send(aa.Call(recipient, value))
            receipt = account.wait_for_receipt(user_op_hash, timeout_ms=30000, poll_interval_ms=100)
            self.assertIs(receipt["success"], True, receipt)
            self.assertEqual(receipt["sender"].lower(), account.address)
            # The first send delegated the address; the second went without
            # an authorization.
            self.assertEqual(self.node("eth_getCode", [account.address, "latest"]),
                             "0xef0100" + self.env["DEVNET_SIMPLE_7702_ACCOUNT"][2:].lower())
        self.assertEqual(aa.SIMPLE_7702_ACCOUNT, self.env["DEVNET_SIMPLE_7702_ACCOUNT"].lower())
        self.assertEqual(self.balance(recipient), "0xb")
        self.assertTrue(account.is_deployed())
        self.assertEqual(account.nonce(), 2)

    def test_a_plain_keys_signature_is_valid_for_its_address_and_digest_only(self):
        ctx = self.context()
        # An authorization's signature is the key's plain signature of the
        # authorization's digest.
        account = aa.Account.eip7702(ctx, aa.LocalSigner.generate())
        auth = account.sign_authorization(1)
        digest = auth.hash()
        signature = auth.r + auth.s + bytes([27 + auth.y_parity])
        stranger = aa.Account.eip7702(ctx, aa.LocalSigner.generate()).address
        cases = [
            (account.address, digest, signature, True),
            (account.address, digest, signature[:64] + bytes([auth.y_parity]), True),  # v as 0/1
            (stranger, digest, signature, False),
            (account.address, bytes(a ^ 1 for a in digest), signature, False),
            (account.address, digest, signature[:64] + bytes([28 - auth.y_parity]), False),  # the other v
            (account.address, digest, signature[:64], False),  # no v
        ]
        for address, hash_, sig, valid in cases:
            with self.subTest(address=address, hash=hash_.hex(), signature=sig.hex()):
                self.assertIs(ctx.verify_signature(address, hash_, sig), valid)


if __name__ == "__main__":
    unittest.main()
