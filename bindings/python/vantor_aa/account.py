"""Smart accounts (Tessel accounts and EIP-7702 accounts): address, sending,
preparing, state, receipts and authorizations."""

import ctypes
import json

from . import _native
from .context import Context
from ._handle import AccountHandle
from .authorization import Authorization
from .errors import invoke
from .reasons import OperationStatus, Receipt
from .signer import Signer
from .values import SIMPLE_7702_ACCOUNT, CallArray, address, address_text, hash32, hex_or_bytes, uint, uint_bytes
from .userop import UserOperation

__all__ = ["Account"]

_lib = _native.lib

# The aa_send_options fields after the nonce key, with their widths.
_LIMITS = (
    ("call_gas_limit", 64),
    ("verification_gas_limit", 64),
    ("pre_verification_gas", 64),
    ("max_fee_per_gas", 64),
    ("max_priority_fee_per_gas", 64),
    ("gas_buffer_percent", 32),
)
_OPTION_NAMES = frozenset(["nonce_key"] + [name for name, _ in _LIMITS])


def _nonce_key(key):
    """A 192-bit nonce key: an int, or 24 big-endian bytes."""
    if isinstance(key, (bytes, bytearray, memoryview)):
        raw = bytes(key)
        if len(raw) != 24:
            raise ValueError("a nonce key is 24 bytes, got %d" % len(raw))
        return raw
    return uint_bytes(key, 24, "nonce_key")


def _check_owners(context, signer):
    if not isinstance(context, Context):
        raise TypeError("context must be a Context, not %s" % type(context).__name__)
    if not isinstance(signer, Signer):
        raise TypeError("signer must be a Signer, not %s" % type(signer).__name__)


def _release(out):
    ptr, out.value = out.value, None
    if ptr:
        _lib.aa_account_destroy(ptr)


def _send_options(options):
    """The aa_send_options record for the given keywords, or None for none."""
    unknown = sorted(set(options) - _OPTION_NAMES)
    if unknown:
        raise TypeError("unknown send option %s (known: %s)" % (unknown[0], ", ".join(sorted(_OPTION_NAMES))))
    given = {name: value for name, value in options.items() if value is not None}
    if not given:
        return None
    record = _native.aa_send_options()
    record.struct_size = ctypes.sizeof(_native.aa_send_options)
    if "nonce_key" in given:
        ctypes.memmove(record.nonce_key, _nonce_key(given["nonce_key"]), 24)
    for name, bits in _LIMITS:
        if name in given:
            setattr(record, name, uint(given[name], bits, name))
    return ctypes.byref(record)


class Account(AccountHandle):
    """A Tessel account (version 0, 1 or 2; index any 32-bit value) owned by
    `signer`, on `context`'s chain (EntryPoint v0.7); or, made with
    Account.eip7702(context, signer), the signer's own address as an EIP-7702
    account (EntryPoint v0.8).

    The account keeps its context and signer alive. `address` is its address
    as "0x" + 40 lowercase hex digits (`address_bytes`: the 20 bytes): the
    counterfactual address of a Tessel account, the key's own address of an
    EIP-7702 account. `version` and `index` are a Tessel account's (None for
    an EIP-7702 account), `implementation` an EIP-7702 account's delegate
    (None for a Tessel account).

    send() and prepare() take these keyword options (None: the default):
    nonce_key (192-bit int or 24 bytes), call_gas_limit,
    verification_gas_limit, pre_verification_gas, max_fee_per_gas,
    max_priority_fee_per_gas (each replaces what the estimate or the gas
    middleware gives), gas_buffer_percent (added to each estimated limit;
    default 20).
    """

    _kind = "account"

    def __init__(self, context, signer, version=1, index=0):
        _check_owners(context, signer)
        version = uint(version, 32, "version")
        index = uint(index, 32, "index")
        self._create(context, signer, _lib.aa_account_create, version, index)
        self.version = version
        self.index = index
        self.implementation = None

    @classmethod
    def eip7702(cls, context, signer, implementation=None):
        """The EIP-7702 account of the signer's own address, delegating to
        `implementation` ("0x" text or 20 bytes; None: Simple7702Account,
        SIMPLE_7702_ACCOUNT). Its operations go to EntryPoint v0.8 and are
        signed with the plain hash (a CustomSigner needs sign_hash); a send
        from an address not delegated yet signs and carries the
        authorization itself."""
        _check_owners(context, signer)
        raw = None if implementation is None else address(implementation, "implementation")
        account = cls.__new__(cls)
        account._create(context, signer, _lib.aa_account_create_7702, raw)
        account.version = None
        account.index = None
        account.implementation = SIMPLE_7702_ACCOUNT if raw is None else address_text(raw)
        return account

    def _create(self, context, signer, create, *args):
        ctx_ptr = context._acquire()
        try:
            signer_ptr = signer._acquire()
        except BaseException:
            context._drop()
            raise
        out = _native.aa_account_p()
        try:
            invoke(create, ctx_ptr, signer_ptr, *args, ctypes.byref(out), undo=lambda: _release(out))
            raw = (ctypes.c_uint8 * 20)()
            invoke(_lib.aa_account_get_address, out.value, raw)
        except BaseException:
            _release(out)
            signer._drop()
            context._drop()
            raise
        self.context = context
        self.signer = signer
        self.address_bytes = bytes(raw)
        self.address = "0x" + self.address_bytes.hex()
        self._destroy = _lib.aa_account_destroy
        self._adopt(out.value)

    def close(self):
        """Releases the account (its context and signer stay usable); a call
        of the account running meanwhile finishes first."""
        super().close()

    def _destroy_handle(self, ptr):
        self._destroy(ptr)
        self.signer._drop()
        self.context._drop()

    def __repr__(self):
        if self.implementation is not None:
            kind = "7702 -> %s" % self.implementation
        else:
            kind = "v%d/%d" % (self.version, self.index)
        return "<vantor_aa.Account %s %s%s>" % (self.address, kind, " closed" if self.closed else "")

    def build(self, calls):
        """UserOperation.build(self, calls): the offline record of `calls`."""
        return UserOperation.build(self, calls)

    def send(self, calls, **options):
        """Sends `calls` (a Call or a list of them) in one user operation and
        returns its 32-byte hash: nonce, encoding, fees, sponsorship, gas
        estimate, signature and submission in one blocking call."""
        options = _send_options(options)
        array = CallArray(calls)
        out = (ctypes.c_uint8 * 32)()
        with self._use() as ptr:
            if options is None:
                invoke(_lib.aa_send_userop, ptr, array.pointer, array.count, out, network=True)
            else:
                invoke(_lib.aa_send_userop_with, ptr, array.pointer, array.count, options, out, network=True)
        return bytes(out)

    def prepare(self, calls, **options):
        """Runs every step of a send up to the final paymaster data, without
        signing or submitting: a UserOperation (signature 65 zero bytes) to
        inspect, sign or sign elsewhere, and send."""
        options = _send_options(options)
        array = CallArray(calls)
        out = _native.aa_userop_p()
        with self._use() as ptr:
            invoke(
                _lib.aa_prepare_userop,
                ptr,
                array.pointer,
                array.count,
                options,
                ctypes.byref(out),
                network=True,
                undo=lambda: _lib.aa_userop_destroy(out),
            )
        return UserOperation._own(out.value)

    def nonce(self, key=0):
        """The account's EntryPoint nonce for a 192-bit key (int or 24 bytes)."""
        raw = _nonce_key(key)
        out = (ctypes.c_uint8 * 32)()
        with self._use() as ptr:
            invoke(_lib.aa_account_get_nonce, ptr, raw, out, network=True)
        return int.from_bytes(bytes(out), "big")

    def is_deployed(self):
        """Whether the account has code on the chain ("latest"); for an
        EIP-7702 account, whether that code is the delegation to its own
        implementation."""
        out = ctypes.c_int32()
        with self._use() as ptr:
            invoke(_lib.aa_account_is_deployed, ptr, ctypes.byref(out), network=True)
        return out.value != 0

    def sign_authorization(self, nonce):
        """An EIP-7702 account's Authorization of its delegation, signed for
        the address's transaction nonce `nonce` (64 bits): the context's
        chain id, the account's implementation, and the signer's canonical
        signature of the digest. A send signs its own; this one is for an
        operation put together by hand (UserOperation.set_authorization)."""
        nonce = uint(nonce, 64, "nonce")
        record = _native.aa_authorization()
        record.struct_size = ctypes.sizeof(_native.aa_authorization)
        with self._use() as ptr:
            invoke(_lib.aa_account_sign_authorization, ptr, nonce, ctypes.byref(record), network=True)
        return Authorization._from_record(record)

    def wrap_signature(self, signature):
        """A signature of this Tessel account (bytes or "0x" text) wrapped
        for verifiers while the account may not be deployed yet (ERC-6492):
        abi.encode(factory, factoryData, signature) followed by 32 bytes of
        0x6492..., with the account's init code. Context.verify_signature
        accepts it. An EIP-7702 account has no factory: Error with
        Status.ERR_INVALID_ARGUMENT."""
        raw = hex_or_bytes(signature, "signature")
        data = ctypes.POINTER(ctypes.c_uint8)()
        length = ctypes.c_size_t()
        with self._use() as ptr:
            invoke(_lib.aa_account_wrap_signature, ptr, raw, len(raw), ctypes.byref(data), ctypes.byref(length))
        return _native.take_buffer(data, length.value)

    def status(self, user_op_hash):
        """Where an operation stands (hash: 32 bytes or "0x" text), asked
        through the account's context: OperationStatus.INCLUDED when a
        receipt exists (or the bundler names its block), PENDING while the
        bundler holds it, else UNKNOWN."""
        raw = hash32(user_op_hash, "user_op_hash")
        out = ctypes.c_int32()
        with self._use() as ptr:
            invoke(_lib.aa_get_user_operation_status, ptr, raw, ctypes.byref(out), network=True)
        try:
            return OperationStatus(out.value)
        except ValueError:
            return out.value

    def wait_for_receipt(self, user_op_hash, timeout_ms=0, poll_interval_ms=0):
        """Polls for the receipt of a user operation (hash: 32 bytes or "0x"
        text) and returns it as a dict. 0 means the library's defaults
        (60 s, every 2 s). wait_for_receipt_typed() gives it as a Receipt;
        Receipt.read(dict) reads this one. A logger (Context.set_log) that
        raises meanwhile makes the call raise its exception, once the
        receipt the library handed over is released."""
        return json.loads(self._wait(user_op_hash, timeout_ms, poll_interval_ms).decode("utf-8"))

    def wait_for_receipt_typed(self, user_op_hash, timeout_ms=0, poll_interval_ms=0):
        """wait_for_receipt(), with the receipt as a Receipt (typed fields,
        a failed operation's decoded reason)."""
        return Receipt.read(self._wait(user_op_hash, timeout_ms, poll_interval_ms))

    def _wait(self, user_op_hash, timeout_ms, poll_interval_ms):
        raw = hash32(user_op_hash, "user_op_hash")
        timeout = uint(timeout_ms, 32, "timeout_ms")
        interval = uint(poll_interval_ms, 32, "poll_interval_ms")
        data = ctypes.POINTER(ctypes.c_uint8)()
        length = ctypes.c_size_t()
        with self._use() as ptr:
            invoke(
                _lib.aa_wait_for_user_operation_receipt,
                ptr,
                raw,
                timeout,
                interval,
                ctypes.byref(data),
                ctypes.byref(length),
                network=True,
                undo=lambda: _lib.aa_free(data),
            )
        return _native.take_buffer(data, length.value)

