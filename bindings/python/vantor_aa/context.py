"""The context: one chain, one JSON-RPC endpoint, and its hooks."""

import ctypes
import json
import weakref

from . import _native
from ._handle import SharedHandle
from .errors import Status, callback, invoke, status_of
from .values import (
    ENTRY_POINT,
    GasPrice,
    PaymasterResult,
    address,
    address_text,
    hash32,
    hex_or_bytes,
    json_arg,
    text_arg,
    uint,
)

__all__ = ["Context"]

_lib = _native.lib

# The argument checks under names that a method's parameters do not hide.
_address_arg, _hash_arg = address, hash32

# The middleware callbacks carry no user data, only the context pointer: the
# Python object is found again through this map (weak, so that installing a
# middleware never keeps a context alive).
_contexts = {}


def _context_of(ptr):
    ref = _contexts.get(ptr)
    context = ref() if ref is not None else None
    if context is None:
        raise RuntimeError("middleware called for a context this binding does not hold")
    return context


def _gas_body(ctx_ptr, out):
    context = _context_of(ctx_ptr)
    price = context._gas_callable(context)
    try:
        fee, priority = price
    except (TypeError, ValueError):
        raise TypeError(
            "a gas middleware returns (max_fee_per_gas, max_priority_fee_per_gas), got %r" % (price,)
        ) from None
    out[0].max_fee_per_gas = uint(fee, 64, "max_fee_per_gas")
    out[0].max_priority_fee_per_gas = uint(priority, 64, "max_priority_fee_per_gas")
    return Status.OK


@_native.gas_middleware_fn
def _gas_trampoline(ctx_ptr, out):
    return callback(_gas_body, lambda exc: status_of(exc, Status.ERR_RPC), ctx_ptr, out)


def _paymaster_body(ctx_ptr, user_op_json, user_op_json_len, entry_point, chain_id, is_final, out):
    context = _context_of(ctx_ptr)
    user_op = json.loads(ctypes.string_at(user_op_json, user_op_json_len).decode("utf-8"))
    result = context._paymaster_callable(
        context, user_op, (entry_point or b"").decode("ascii"), chain_id, bool(is_final)
    )
    if not isinstance(result, PaymasterResult):
        if not isinstance(result, tuple):
            raise TypeError("a paymaster middleware returns a PaymasterResult, got %r" % (result,))
        result = PaymasterResult(*result)
    paymaster = address(result.paymaster, "PaymasterResult.paymaster")
    data = hex_or_bytes(result.paymaster_data, "PaymasterResult.paymaster_data")
    verification = uint(result.verification_gas_limit, 64, "PaymasterResult.verification_gas_limit")
    post_op = uint(result.post_op_gas_limit, 64, "PaymasterResult.post_op_gas_limit")
    # Last, so that nothing can fail once the block is handed over.
    block = _native.heap_copy(data)
    record = out[0]
    ctypes.memmove(record.paymaster, paymaster, 20)
    record.paymaster_verification_gas_limit = verification
    record.paymaster_post_op_gas_limit = post_op
    record.paymaster_data = ctypes.cast(block, _native.c_uint8_p)
    record.paymaster_data_len = len(data)
    return Status.OK


@_native.paymaster_middleware_fn
def _paymaster_trampoline(*args):
    return callback(_paymaster_body, lambda exc: status_of(exc, Status.ERR_PAYMASTER), *args)


def _transport_trampoline(transport):
    def body(_user_data, url, request, request_len, out_response, out_response_len):
        reply = transport(url.decode("utf-8"), ctypes.string_at(request, request_len) if request_len else b"")
        if reply is None:
            return 1
        reply = json_arg(reply, "the transport's reply")
        block = _native.heap_copy(reply)
        out_response[0] = ctypes.cast(block, _native.c_uint8_p)
        out_response_len[0] = len(reply)
        return 0

    return _native.http_transport_fn(lambda *args: callback(body, lambda exc: 1, *args))


def _cancel_trampoline(cancel):
    # A hook that raises stops the operation: it can no longer vouch for it.
    return _native.cancel_fn(lambda _user_data: callback(lambda: 1 if cancel() else 0, lambda exc: 1))


def _log_trampoline(log):
    # A logger returns nothing: an exception is parked for the operation.
    def body(_user_data, line):
        log((line or b"").decode("utf-8", "replace"))

    return _native.log_fn(lambda *args: callback(body, lambda exc: None, *args))


def _builtin(fn_type, name):
    """The library's own middleware `name` as a function pointer of fn_type."""
    return fn_type((name, _lib))


class Context(SharedHandle):
    """One chain and one JSON-RPC endpoint, with the hooks of its operations.

    Context(chain_id, rpc_url="", project_id=""): with an rpc_url the
    endpoint is that URL; without one, the hosted endpoint of project_id.
    Use as a context manager or call close(); accounts made from the context
    keep it alive, and a context closed while accounts use it is released
    after the last of them.
    """

    _kind = "context"

    def __init__(self, chain_id, rpc_url="", project_id=""):
        chain = uint(chain_id, 64, "chain_id")
        url = text_arg(rpc_url, "rpc_url")
        project = text_arg(project_id, "project_id")
        out = _native.aa_context_p()
        invoke(_lib.aa_context_create, project, b"", url, chain, ctypes.byref(out))
        self.chain_id = chain
        self.rpc_url = rpc_url
        self.project_id = project_id
        self._gas_callable = None
        self._paymaster_callable = None
        self._transport_hook = None
        self._cancel_hook = None
        self._log_hook = None
        self._destroy = _lib.aa_context_destroy
        self._registry = _contexts
        self._adopt(out.value)
        _contexts[out.value] = weakref.ref(self)

    def _destroy_handle(self, ptr):
        self._registry.pop(ptr, None)
        self._destroy(ptr)

    def __repr__(self):
        state = "closed" if self.closed else "chain_id=%d" % self.chain_id
        return "<vantor_aa.Context %s>" % state

    # -- hooks ---------------------------------------------------------------

    def set_gas_middleware(self, middleware):
        """Where a send takes its fees from.

        "vantor": the endpoint's vantor_getUserOperationGasPrice ("fast" tier);
        "node": any standard node (eth_maxPriorityFeePerGas and the base fee);
        None: no middleware; a callable m(context) returning
        (max_fee_per_gas, max_priority_fee_per_gas) as ints. An exception
        raised by the callable ends the send and is raised by it.
        """
        if middleware is None:
            fn, keep = _native.gas_middleware_fn(), None
        elif middleware == "vantor":
            fn, keep = _builtin(_native.gas_middleware_fn, "aa_gas_vantor"), None
        elif middleware == "node":
            fn, keep = _builtin(_native.gas_middleware_fn, "aa_gas_node"), None
        elif callable(middleware) and not isinstance(middleware, str):
            fn, keep = _gas_trampoline, middleware
        else:
            raise ValueError('gas middleware must be "vantor", "node", None or a callable, not %r' % (middleware,))
        with self._use() as ptr:
            invoke(_lib.aa_context_set_gas_middleware, ptr, fn)
        self._gas_callable = keep

    def set_paymaster_middleware(self, middleware):
        """Who sponsors a send.

        "vantor": the endpoint's ERC-7677 paymaster service; None: no
        sponsorship; a callable m(context, user_op, entry_point, chain_id,
        is_final) given the operation as a dict, the EntryPoint address text,
        the chain id and whether final (True) or stub (False) data is asked,
        returning a PaymasterResult. `context.paymaster_vantor` takes the same
        arguments, so a callable may wrap it.
        """
        if middleware is None:
            fn, keep = _native.paymaster_middleware_fn(), None
        elif middleware == "vantor":
            fn, keep = _builtin(_native.paymaster_middleware_fn, "aa_paymaster_vantor"), None
        elif callable(middleware) and not isinstance(middleware, str):
            fn, keep = _paymaster_trampoline, middleware
        else:
            raise ValueError('paymaster middleware must be "vantor", None or a callable, not %r' % (middleware,))
        with self._use() as ptr:
            invoke(_lib.aa_context_set_paymaster_middleware, ptr, fn)
        self._paymaster_callable = keep

    def set_http_transport(self, transport):
        """Routes every JSON-RPC request of this context through a callable.

        transport(url, body) gets the URL (str) and the request body (bytes,
        compact JSON) and returns the response body (bytes, str, or a dict
        serialised as JSON), or None when no response was obtained (as does
        an exception, which the operation then raises). None restores the
        built-in HTTP client.
        """
        if transport is None:
            hook = None
        elif callable(transport):
            hook = _transport_trampoline(transport)
        else:
            raise TypeError("transport must be a callable or None, not %s" % type(transport).__name__)
        with self._use() as ptr:
            invoke(
                _lib.aa_context_set_http_transport,
                ptr,
                hook if hook is not None else _native.http_transport_fn(),
                None,
            )
        self._transport_hook = hook

    def set_http_options(
        self, *, connect_timeout_ms=0, request_timeout_ms=0, reuse_connections=False, cancel=None
    ):
        """Sets every HTTP option at once (the ones not given return to their defaults).

        connect_timeout_ms, request_timeout_ms: 0 for no limit of the library's own;
        reuse_connections: keep connections (and TLS sessions) open between calls;
        cancel: a callable polled while a network operation blocks: a true
            result stops the operation with Status.ERR_CANCELLED (an exception
            stops it too, and is raised by the operation).
        """
        if cancel is not None and not callable(cancel):
            raise TypeError("cancel must be a callable or None, not %s" % type(cancel).__name__)
        if not isinstance(reuse_connections, (bool, int)):
            raise TypeError("reuse_connections must be a bool")
        options = _native.aa_http_options()
        options.struct_size = ctypes.sizeof(_native.aa_http_options)
        options.connect_timeout_ms = uint(connect_timeout_ms, 32, "connect_timeout_ms")
        options.request_timeout_ms = uint(request_timeout_ms, 32, "request_timeout_ms")
        options.reuse_connections = 1 if reuse_connections else 0
        hook = _cancel_trampoline(cancel) if cancel is not None else None
        if hook is not None:
            options.cancel = hook
        with self._use() as ptr:
            invoke(_lib.aa_context_set_http_options, ptr, ctypes.byref(options))
        self._cancel_hook = hook

    def set_log(self, log):
        """Routes this context's warning lines (one for each JSON-RPC error
        reply, "warning: JSON-RPC error (method): message") to a callable
        instead of standard error.

        log(line) gets the line as a str, without its newline, on the thread
        of the operation; a callable that ignores it silences the lines.
        None restores standard error. The context keeps the callable while
        it is set. An exception it raises is raised by the operation once
        that returns, after what the operation handed over (a receipt, a
        prepared record, paymaster data) is released: the result is lost,
        never leaked.
        """
        if log is None:
            hook = None
        elif callable(log):
            hook = _log_trampoline(log)
        else:
            raise TypeError("log must be a callable or None, not %s" % type(log).__name__)
        with self._use() as ptr:
            invoke(_lib.aa_context_set_log, ptr, hook if hook is not None else _native.log_fn(), None)
        # The library holds the new hook now: the old one may go.
        self._log_hook = hook

    def set_paymaster_context(self, paymaster_context):
        """The ERC-7677 context sent with the built-in paymaster's requests.

        A dict (or its JSON text as str or bytes); None clears it.
        """
        with self._use() as ptr:
            if paymaster_context is None:
                invoke(_lib.aa_context_set_paymaster_context, ptr, None, 0)
                return
            text = json_arg(paymaster_context, "paymaster context")
            invoke(_lib.aa_context_set_paymaster_context, ptr, text, len(text))

    # -- the built-in middleware, called directly ------------------------------

    def gas_vantor(self):
        """Fees from the endpoint's vantor_getUserOperationGasPrice ("fast")."""
        price = _native.aa_gas_price()
        with self._use() as ptr:
            invoke(_lib.aa_gas_vantor, ptr, ctypes.byref(price), network=True)
        return GasPrice(price.max_fee_per_gas, price.max_priority_fee_per_gas)

    def gas_node(self):
        """Fees from a standard node: 2 x base fee + tip, and the tip."""
        price = _native.aa_gas_price()
        with self._use() as ptr:
            invoke(_lib.aa_gas_node, ptr, ctypes.byref(price), network=True)
        return GasPrice(price.max_fee_per_gas, price.max_priority_fee_per_gas)

    def paymaster_vantor(self, user_op, entry_point=ENTRY_POINT, chain_id=None, is_final=False):
        """Stub (is_final False) or final sponsorship data from the endpoint.

        user_op: the operation as a dict or JSON text; chain_id defaults to the
        context's. Returns a PaymasterResult whose paymaster is "0x" text.
        """
        text = json_arg(user_op, "user_op")
        ep = text_arg(entry_point, "entry_point")
        chain = self.chain_id if chain_id is None else uint(chain_id, 64, "chain_id")
        result = _native.aa_paymaster_result()
        with self._use() as ptr:
            invoke(
                _lib.aa_paymaster_vantor,
                ptr,
                text,
                len(text),
                ep,
                chain,
                1 if is_final else 0,
                ctypes.byref(result),
                network=True,
                undo=lambda: _lib.aa_free(result.paymaster_data),
            )
        data = _native.take_buffer(result.paymaster_data, result.paymaster_data_len)
        return PaymasterResult(
            address_text(bytes(result.paymaster)),
            data,
            result.paymaster_verification_gas_limit,
            result.paymaster_post_op_gas_limit,
        )

    # -- signature checks ------------------------------------------------------

    def verify_signature(self, address, hash, signature):
        """Whether `signature` is valid for `address` and `hash`, whatever
        signs for the address: a plain key (65 bytes r || s || v), an address
        with code (a deployed account or an EIP-7702 delegation, asked
        ERC-1271's isValidSignature), or an account not deployed yet whose
        signature is wrapped with its factory call (ERC-6492,
        Account.wrap_signature).

        address: "0x" text or 20 bytes; hash: the signed digest, 32 bytes or
        "0x" text; signature: bytes or "0x" text, not empty (an empty one is
        the library's to refuse, Status.ERR_INVALID_ARGUMENT). One eth_call
        through this context's endpoint: a validator that reverts gives
        False, a call that does not run raises Error (Status.ERR_RPC).
        """
        raw_address = _address_arg(address, "address")
        raw_hash = _hash_arg(hash, "hash")
        raw_signature = hex_or_bytes(signature, "signature")
        valid = ctypes.c_int32()
        with self._use() as ptr:
            invoke(
                _lib.aa_verify_signature,
                ptr,
                raw_address,
                raw_hash,
                raw_signature,
                len(raw_signature),
                ctypes.byref(valid),
                network=True,
            )
        return valid.value != 0
