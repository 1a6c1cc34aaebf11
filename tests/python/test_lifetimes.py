"""Who keeps what alive, the order handles are destroyed in (each exactly
once), and calls from several threads at once."""

import gc
import threading
import unittest
import weakref

from support import TEST_KEY, ScriptedTransport, aa, offline_context, send_script

TARGET = aa.Call("0x" + "22" * 20, 1)


class Log:
    """Records every destroy call of the handles it watches, by name."""

    def __init__(self):
        self.entries = []

    def watch(self, name, obj):
        real = obj._destroy
        entries = self.entries

        def destroy(ptr):
            entries.append(name)
            return real(ptr)

        obj._destroy = destroy
        return obj


class Gas:
    """A gas middleware that can be weakly referenced."""

    def __call__(self, context):
        return (10**9, 10**9)


def sending_account(log=None):
    """An account whose context, signer, transport and middleware are held
    by nothing but the account."""
    ctx = offline_context(ScriptedTransport(send_script()))
    ctx.set_gas_middleware(Gas())
    signer = aa.LocalSigner(TEST_KEY)
    if log is not None:
        log.watch("context", ctx)
        log.watch("signer", signer)
    return aa.Account(ctx, signer)


class KeptAlive(unittest.TestCase):
    def test_an_account_keeps_its_context_signer_and_hooks(self):
        account = sending_account()
        gc.collect()
        self.assertEqual(len(account.send(TARGET)), 32)
        self.assertEqual(account.build(TARGET).to_dict()["sender"], account.address)

    def test_installed_callables_live_as_long_as_the_context(self):
        ctx = offline_context()
        gas, transport, cancel = Gas(), ScriptedTransport(), Gas()
        signer_fn = Gas()
        ctx.set_gas_middleware(gas)
        ctx.set_http_transport(transport)
        ctx.set_http_options(cancel=cancel)
        signer = aa.CustomSigner("0x" + "11" * 20, signer_fn)
        refs = [weakref.ref(x) for x in (gas, transport, cancel, signer_fn)]
        del gas, transport, cancel, signer_fn
        gc.collect()
        self.assertTrue(all(r() is not None for r in refs))
        ctx.set_gas_middleware("vantor")
        gc.collect()
        self.assertIsNone(refs[0](), "a replaced middleware is let go")
        del ctx, signer
        gc.collect()
        self.assertEqual([r() for r in refs], [None] * 4)


class DestroyOrder(unittest.TestCase):
    def test_closing_the_context_first_waits_for_its_accounts(self):
        log = Log()
        account = sending_account(log)
        ctx, signer = account.context, account.signer
        log.watch("account", account)
        ctx.close()
        signer.close()
        self.assertEqual(log.entries, [])
        self.assertTrue(ctx.closed)
        self.assertRaises(ValueError, ctx.gas_vantor)
        self.assertRaises(ValueError, aa.Account, ctx, aa.LocalSigner(TEST_KEY))
        self.assertRaises(ValueError, aa.Account, offline_context(), signer)
        self.assertEqual(len(account.send(TARGET)), 32, "the account still works")
        account.close()
        self.assertEqual(log.entries, ["account", "signer", "context"])
        account.close()
        ctx.close()
        del account, ctx, signer
        gc.collect()
        self.assertEqual(log.entries, ["account", "signer", "context"])

    def test_with_blocks(self):
        log = Log()
        with log.watch("context", offline_context()) as ctx, log.watch("signer", aa.LocalSigner(TEST_KEY)) as signer:
            with log.watch("account", aa.Account(ctx, signer)) as account:
                with log.watch("op", account.build(TARGET)) as op:
                    op.to_json()
                self.assertEqual(log.entries, ["op"])
            self.assertRaises(ValueError, account.build, TARGET)
        self.assertEqual(log.entries, ["op", "account", "signer", "context"])

    def test_reference_cycles_are_collected_in_order(self):
        for first in ("account", "context"):
            with self.subTest(first=first):
                log = Log()
                account = sending_account(log)
                log.watch("account", account)
                # context -> middleware -> account -> context
                account.context.set_gas_middleware(lambda c, a=account: (10**9, 10**9))
                if first == "context":
                    account.context.close()
                del account
                self.assertEqual(log.entries, [])
                gc.collect()
                self.assertEqual(log.entries[0], "account")
                self.assertEqual(sorted(log.entries), ["account", "context", "signer"])

    def test_many_accounts_over_one_context(self):
        log = Log()
        ctx = log.watch("context", offline_context())
        signer = log.watch("signer", aa.LocalSigner(TEST_KEY))
        accounts = [aa.Account(ctx, signer, index=i) for i in range(5)]
        self.assertEqual(len({a.address for a in accounts}), 5)
        ctx.close()
        signer.close()
        for a in accounts[:-1]:
            a.close()
        self.assertEqual(log.entries, [])
        accounts[-1].close()
        self.assertEqual(log.entries, ["signer", "context"])


class Threads(unittest.TestCase):
    def test_each_thread_gets_its_own_outcome(self):
        transport = ScriptedTransport(send_script())
        ctx = offline_context(transport)

        def gas(context):
            name = threading.current_thread().name
            if name.startswith("bad"):
                raise RuntimeError(name)
            return (10**9, 10**9)

        ctx.set_gas_middleware(gas)
        account = aa.Account(ctx, aa.LocalSigner(TEST_KEY))
        outcomes = {}
        start = threading.Barrier(8)

        def run():
            name = threading.current_thread().name
            start.wait()
            for _ in range(10):
                try:
                    outcomes.setdefault(name, []).append(account.send(TARGET))
                except RuntimeError as e:
                    outcomes.setdefault(name, []).append(str(e))
                try:
                    aa.LocalSigner(bytes(32))
                except aa.Error as e:
                    outcomes[name].append(e.status)

        threads = [threading.Thread(target=run, name="%s-%d" % (kind, i)) for i in range(4) for kind in ("good", "bad")]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(len(outcomes), 8)
        hashes = set()
        for name, results in outcomes.items():
            sends, statuses = results[::2], results[1::2]
            self.assertEqual(statuses, [aa.Status.ERR_INVALID_PRIVATE_KEY] * 10)
            if name.startswith("bad"):
                self.assertEqual(sends, [name] * 10)
            else:
                hashes.update(sends)
        self.assertEqual(len(hashes), 1, "the same operation every time")
        self.assertEqual(len(next(iter(hashes))), 32)


if __name__ == "__main__":
    unittest.main()
