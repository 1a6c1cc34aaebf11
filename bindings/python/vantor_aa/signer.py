"""Signers: a local key, a JSON-RPC endpoint, or Python callables."""

import ctypes

from . import _native
from ._handle import SharedHandle
from .errors import callback, invoke
from .values import address as _address
from .values import hex_or_bytes, text_arg

__all__ = ["Signer", "LocalSigner", "RpcSigner", "CustomSigner"]

_lib = _native.lib


class Signer(SharedHandle):
    """A key holder of the library (aa_signer). Accounts made over a signer
    keep it alive; one closed while accounts use it is released after the
    last of them."""

    _kind = "signer"

    def _start(self, create, *args):
        out = _native.aa_signer_p()
        invoke(create, *args, ctypes.byref(out))
        self._destroy = _lib.aa_signer_destroy
        self._adopt(out.value)

    def _destroy_handle(self, ptr):
        self._destroy(ptr)

    def __repr__(self):
        return "<vantor_aa.%s%s>" % (type(self).__name__, " closed" if self.closed else "")


def _key_argument(key):
    """The 32 key bytes as a C argument, without a copy where the caller's buffer can be lent."""
    if isinstance(key, bytes):
        raw = key
    elif isinstance(key, (bytearray, memoryview)):
        view = memoryview(key)
        if view.nbytes != 32:
            raise ValueError("a private key is 32 bytes, got %d" % view.nbytes)
        if not view.readonly and view.contiguous:
            return (ctypes.c_char * 32).from_buffer(view.cast("B"))
        raw = view.tobytes()
    elif isinstance(key, str):
        raw = hex_or_bytes(key, "private key")
    else:
        raise TypeError("a private key is bytes or 0x-hex text, not %s" % type(key).__name__)
    if len(raw) != 32:
        raise ValueError("a private key is 32 bytes, got %d" % len(raw))
    return raw


class LocalSigner(Signer):
    """Holds a copy of a 32-byte secp256k1 private key (big-endian) inside
    the library, which wipes it when the signer is released. (The bytes the
    caller passed stay the caller's: pass a bytearray and clear it after use
    to leave no copy in Python.)"""

    def __init__(self, key):
        self._start(_lib.aa_signer_local, _key_argument(key))

    @classmethod
    def generate(cls):
        """A signer over a fresh key from the system's secure random source;
        the key cannot be read back."""
        signer = cls.__new__(cls)
        signer._start(_lib.aa_signer_generate)
        return signer


class RpcSigner(Signer):
    """Asks a JSON-RPC endpoint to sign for `address` (personal_sign for
    messages, eth_sign for digests), through the library's own HTTP client."""

    def __init__(self, url, address):
        raw = _address(address, "signer address")
        self.url = url
        self.address = "0x" + raw.hex()
        self._start(_lib.aa_signer_rpc, text_arg(url, "url"), raw)


def _signature(fn, data, out):
    signature = hex_or_bytes(fn(data), "signature", 65)
    ctypes.memmove(out, signature, 65)
    return 0


def _missing(name):
    def refuse(_data):
        raise NotImplementedError("this CustomSigner has no %s" % name)

    return refuse


class CustomSigner(Signer):
    """A signer whose operations run Python callables.

    address: the signer's address ("0x" text or 20 bytes), or a callable
        returning it;
    sign_message(message: bytes) -> 65-byte signature r || s || v; applies
        EIP-191 itself (the library signs user operations this way);
    sign_hash(digest32) and sign_typed_data_hash(digest32) -> 65 bytes,
        optional: without them those operations fail with NotImplementedError
        (an EIP-7702 account signs its operations and authorizations with
        sign_hash).
    A signature may also be returned as "0x" text. An exception raised by a
    callable fails the library operation and is raised by it.
    """

    def __init__(self, address, sign_message, sign_hash=None, sign_typed_data_hash=None):
        hooks = {"sign_message": sign_message, "sign_hash": sign_hash, "sign_typed_data_hash": sign_typed_data_hash}
        for name, fn in hooks.items():
            if fn is not None and not callable(fn):
                raise TypeError("%s must be callable, not %s" % (name, type(fn).__name__))
        if sign_message is None:
            raise TypeError("sign_message is required")
        get = address if callable(address) else None
        fixed = None if get is not None else _address_of(address)
        hash_fn = sign_hash or _missing("sign_hash")
        typed_fn = sign_typed_data_hash or _missing("sign_typed_data_hash")

        def get_address(_user_data, out):
            def body():
                ctypes.memmove(out, fixed if get is None else _address_of(get()), 20)

            callback(body, lambda exc: None)

        hooks = (
            _native.sign_hash_fn(
                lambda _ud, digest, out: callback(_signature, lambda exc: 1, hash_fn, ctypes.string_at(digest, 32), out)
            ),
            _native.sign_message_fn(
                lambda _ud, message, length, out: callback(
                    _signature, lambda exc: 1, sign_message, ctypes.string_at(message, length) if length else b"", out
                )
            ),
            _native.sign_typed_data_hash_fn(
                lambda _ud, digest, out: callback(_signature, lambda exc: 1, typed_fn, ctypes.string_at(digest, 32), out)
            ),
            _native.get_address_fn(get_address),
        )
        # The record and the callback objects must outlive the handle.
        self._hooks = hooks
        self._callbacks = _native.aa_signer_callbacks(*hooks)
        self._start(_lib.aa_signer_custom, ctypes.byref(self._callbacks), None)


def _address_of(value):
    return _address(value, "signer address")
