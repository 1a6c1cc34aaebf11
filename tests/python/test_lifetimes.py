"""Who keeps what alive, the order handles are destroyed in (each exactly
once), and calls from several threads at once."""

import gc
import json
import threading
import unittest
import weakref

from support import TEST_KEY, TEST_KEY_ADDRESS, ScriptedTransport, aa, offline_context, send_script, serve_json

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


class Handles:
    """A context, a signer, an account over them and an operation built from
    it, each destroy logged. The call under test stops once at one chosen
    point (`pause`: a request's method, "gas" for the gas middleware or
    "signer" for the signer's callable) and runs `on_pause` there. Requests go
    to a scripted transport, or to the built-in client with an `rpc_url`."""

    PRICE = {"fast": {"maxFeePerGas": "0x64", "maxPriorityFeePerGas": "0x32"}}

    def __init__(self, pause, on_pause, with_account=True, rpc_url=None):
        self.log = Log()
        self.pause, self.on_pause, self.paused = pause, on_pause, False
        self.polled = threading.Event()
        self.script = ScriptedTransport(send_script(eth_call="0x" + "%064x" % 42, vantor_getUserOperationGasPrice=self.PRICE))
        if rpc_url is None:
            ctx = offline_context(lambda url, body: self.reach(json.loads(body)["method"]) or self.script(url, body))
        else:
            ctx = aa.Context(31337, rpc_url=rpc_url)
        self.context = self.log.watch("context", ctx)
        self.context.set_gas_middleware(lambda c: self.reach("gas") or (10**9, 10**9))
        self.context.set_http_options(cancel=lambda: self.polled.set())
        if with_account:
            sign = lambda m: self.reach("signer") or b"\x1b" * 65  # noqa: E731
            self.signer = self.log.watch("signer", aa.CustomSigner(TEST_KEY_ADDRESS, sign))
            self.account = self.log.watch("account", aa.Account(self.context, self.signer))
            self.op = self.log.watch("op", self.account.build(TARGET))

    def reach(self, point):
        if point == self.pause and not self.paused:
            self.paused = True
            self.on_pause()

    def refused(self, name):
        """Whether new work on the named handle raises ValueError."""
        work = {
            "context": lambda: self.context.gas_node(),
            "signer": lambda: aa.Account(offline_context(), self.signer),
            "account": lambda: self.account.nonce(),
            "op": lambda: self.op.to_json(),
        }[name]
        try:
            work()
        except ValueError:
            return getattr(self, name).closed
        return False


class Endpoint:
    """A JSON-RPC endpoint on 127.0.0.1 answering from the current Handles'
    script, after letting them reach the request's method (on the server's
    thread)."""

    def __init__(self, test):
        self.handles = None
        endpoint = self

        def answer(path, body):
            h = endpoint.handles
            h.reach(json.loads(body)["method"])
            return h.script(path, body)

        self.url = serve_json(test, answer)


class CloseDuringACall(unittest.TestCase):
    """close() while a call uses the handle (itself, or an account over it)
    refuses new work at once and destroys the handle once the call has
    returned; the call finishes with its own result."""

    CASES = [
        # (the call, where it pauses, closed meanwhile, destroyed once it returned, its result)
        ("nonce", "eth_call", ("account",), ["account"], lambda h: h.account.nonce(), 42),
        ("nonce", "eth_call", ("account", "signer", "context"), ["account", "signer", "context"],
         lambda h: h.account.nonce(), 42),
        ("nonce", "eth_call", ("context", "signer"), [], lambda h: h.account.nonce(), 42),
        ("send", "gas", ("account",), ["account"], lambda h: len(h.account.send(TARGET)), 32),
        ("send", "gas", ("context", "account", "signer"), ["account", "signer", "context"],
         lambda h: len(h.account.send(TARGET)), 32),
        ("send", "eth_sendUserOperation", ("account", "context"), ["account", "context"],
         lambda h: len(h.account.send(TARGET)), 32),
        ("prepare", "eth_estimateUserOperationGas", ("account",), ["account"],
         lambda h: h.account.prepare(TARGET).to_dict()["maxFeePerGas"], hex(10**9)),
        ("gas_vantor", "vantor_getUserOperationGasPrice", ("context",), ["context"],
         lambda h: h.context.gas_vantor(), (0x64, 0x32)),
        ("op.sign", "signer", ("op", "account"), ["account", "op"],
         lambda h: h.op.sign(h.account), None),
        ("op.send", "eth_sendUserOperation", ("op", "account", "signer", "context"),
         ["account", "signer", "context", "op"],
         lambda h: (lambda want: h.op.send(h.account) == want)(h.op.hash(h.account)), True),
    ]

    def run_cases(self, closer, endpoint=None):
        """Runs the cases with `closer(handles, names, seen)` as the pause;
        through the built-in client those that pause at a request."""
        for name, pause, closes, destroyed, call, expected in self.CASES:
            if endpoint is not None and pause in ("gas", "signer"):
                continue
            with self.subTest(call=name, pause=pause, closes=closes):
                seen = {}
                h = Handles(pause, lambda: closer(h, closes, seen), with_account=name != "gas_vantor",
                            rpc_url=endpoint and endpoint.url)
                if endpoint is not None:
                    endpoint.handles = h
                self.assertEqual(call(h), expected)
                self.assertTrue(h.paused)
                self.assertEqual(seen["destroyed"], [], "nothing is destroyed while the call runs")
                self.assertEqual(seen["refused"], list(closes), "new work is refused at once")
                self.assertEqual(sorted(h.log.entries), sorted(destroyed))
                if "account" in destroyed:
                    self.assertEqual(h.log.entries[0], "account", "an account goes before what it borrows")
                for name_ in closes:
                    getattr(h, name_).close()
                self.assertEqual(sorted(h.log.entries), sorted(destroyed), "destroyed exactly once")

    @staticmethod
    def close_and_look(h, closes, seen):
        for name in closes:
            getattr(h, name).close()
        seen["destroyed"] = list(h.log.entries)
        seen["refused"] = [name for name in closes if h.refused(name)]

    def test_from_a_callable_the_call_runs(self):
        # Same thread: the close cannot wait for the call it is part of.
        self.run_cases(self.close_and_look)

    def test_from_another_thread_while_the_call_waits(self):
        def closer(h, closes, seen):
            def other():
                try:
                    self.close_and_look(h, closes, seen)
                finally:
                    done.set()

            done = threading.Event()
            threading.Thread(target=other).start()
            self.assertTrue(done.wait(30), "close() returns while the call still runs")

        self.run_cases(closer)

    def test_from_another_thread_while_the_built_in_client_waits(self):
        # The endpoint's thread closes the handles while the request is
        # unanswered and answers only after the client has polled the
        # context's cancel hook again.
        def closer(h, closes, seen):
            self.close_and_look(h, closes, seen)
            for _ in range(2):
                h.polled.clear()
                self.assertTrue(h.polled.wait(30), "the client polls the cancel hook while it waits")

        self.run_cases(closer, Endpoint(self))


if __name__ == "__main__":
    unittest.main()
