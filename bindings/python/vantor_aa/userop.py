"""User-operation records: the offline road (build, gas and paymaster data,
hash, sign, serialise) and submitting a record as it stands."""

import ctypes
import json

from . import _native
from ._handle import AccountHandle, Closable
from .authorization import Authorization
from .errors import invoke
from .values import CallArray, hex_or_bytes, json_arg, uint

__all__ = ["UserOperation"]

_lib = _native.lib


def _account_use(account):
    """`with _account_use(account) as ptr:` the account's handle, kept for the block."""
    if not isinstance(account, AccountHandle):
        raise TypeError("account must be an Account, not %s" % type(account).__name__)
    return account._use()


class UserOperation(Closable):
    """A user-operation record (aa_userop).

    Made by UserOperation.build(account, calls) (nonce 0, the account's
    deployment code, zero gas and fee fields, zero signature) or by
    Account.prepare(...). It remembers its EntryPoint: v0.7 for a Tessel
    account, v0.8 for an EIP-7702 account. The record copies what it needs and may outlive
    the account and its context. One record must not be used from two
    threads at once; closing it while a call of it runs (from a callable that
    call runs, say) destroys it once that call has returned.
    """

    _kind = "user operation"

    def __init__(self):
        raise TypeError("use UserOperation.build(account, calls) or Account.prepare(calls)")

    @classmethod
    def _own(cls, ptr):
        op = cls.__new__(cls)
        op._destroy = _lib.aa_userop_destroy
        op._adopt(ptr)
        return op

    @classmethod
    def build(cls, account, calls):
        """An operation of `account` executing `calls` (a Call or a list of them)."""
        array = CallArray(calls)
        out = _native.aa_userop_p()
        with _account_use(account) as ptr:
            invoke(_lib.aa_userop_build, ptr, array.pointer, array.count, ctypes.byref(out))
        return cls._own(out.value)

    def __repr__(self):
        return "<vantor_aa.UserOperation%s>" % (" closed" if self.closed else "")

    def hash(self, account):
        """The 32-byte user-operation hash of the record's EntryPoint (v0.7's,
        or v0.8's EIP-712 hash), bound to the record's chain id; an attached
        authorization is not part of it."""
        out = (ctypes.c_uint8 * 32)()
        with self._use() as ptr, _account_use(account) as account_ptr:
            invoke(_lib.aa_userop_hash, ptr, account_ptr, out)
        return bytes(out)

    def sign(self, account):
        """Signs the hash with the account's signer and stores the signature
        (the EIP-191 message of the hash for a Tessel account, the plain hash
        for an EIP-7702 account)."""
        with self._use() as ptr, _account_use(account) as account_ptr:
            invoke(_lib.aa_userop_sign, ptr, account_ptr, network=True)

    def set_signature(self, signature):
        """Stores a signature made elsewhere (bytes or "0x" text, as given)."""
        raw = hex_or_bytes(signature, "signature")
        with self._use() as ptr:
            invoke(_lib.aa_userop_set_signature, ptr, raw, len(raw))

    def set_authorization(self, authorization):
        """Attaches an Authorization to an EntryPoint v0.8 record (of an
        EIP-7702 account), replacing any attached one; None removes it. The
        JSON then carries it as eip7702Auth and send() submits it; the hash
        is unchanged."""
        if authorization is None:
            record = None
        elif isinstance(authorization, Authorization):
            record = ctypes.byref(authorization._record())
        else:
            raise TypeError("authorization must be an Authorization or None, not %s" % type(authorization).__name__)
        with self._use() as ptr:
            invoke(_lib.aa_userop_set_authorization, ptr, record)

    def to_json(self):
        """The record as compact JSON text (str), every value a hex string;
        an attached authorization is the last member, eip7702Auth."""
        data = ctypes.POINTER(ctypes.c_uint8)()
        length = ctypes.c_size_t()
        with self._use() as ptr:
            invoke(_lib.aa_userop_to_json, ptr, ctypes.byref(data), ctypes.byref(length))
        return _native.take_buffer(data, length.value).decode("utf-8")

    def to_dict(self):
        """The record as a dict (the parsed to_json())."""
        return json.loads(self.to_json())

    def apply_gas_json(self, gas):
        """Merges a gas result (callGasLimit, verificationGasLimit,
        preVerificationGas, maxFeePerGas, maxPriorityFeePerGas as hex
        strings; a dict or JSON text) into the record."""
        text = json_arg(gas, "gas result")
        with self._use() as ptr:
            invoke(_lib.aa_userop_apply_gas_json, ptr, text, len(text))

    def apply_paymaster_json(self, paymaster):
        """Merges a paymaster result (paymaster, paymasterData and optional
        paymasterVerificationGasLimit / paymasterPostOpGasLimit; a dict or
        JSON text) into paymasterAndData."""
        text = json_arg(paymaster, "paymaster result")
        with self._use() as ptr:
            invoke(_lib.aa_userop_apply_paymaster_json, ptr, text, len(text))

    def send(self, account):
        """Submits the record as it stands through the account's context;
        returns its 32-byte hash."""
        out = (ctypes.c_uint8 * 32)()
        with self._use() as ptr, _account_use(account) as account_ptr:
            invoke(_lib.aa_userop_send, ptr, account_ptr, out, network=True)
        return bytes(out)

    #: The largest bump_percent the library accepts (AA_REPLACE_MAX_BUMP_PERCENT).
    MAX_BUMP_PERCENT = 1000

    def replace(self, account, bump_percent=0):
        """Submits the replacement of this submitted operation that still
        waits, and returns the replacement's 32-byte hash: the same
        operation with both fees raised by at least bump_percent percent
        (0: 10; at most UserOperation.MAX_BUMP_PERCENT) and to at least the gas middleware's current values,
        sponsored again when it has a paymaster and the context a paymaster
        middleware, signed again. On success the record is the replacement;
        on failure it is unchanged."""
        bump = uint(bump_percent, 32, "bump_percent")
        out = (ctypes.c_uint8 * 32)()
        with self._use() as ptr, _account_use(account) as account_ptr:
            invoke(_lib.aa_userop_replace, ptr, account_ptr, bump, out, network=True)
        return bytes(out)
