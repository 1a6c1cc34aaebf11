"""Status codes, the library's error reports, and calling into C.

Every call into the library goes through `invoke`, which reads the calling
thread's last message (and, for network operations, the last JSON-RPC error
and its revert reason)
right after the call returns, on the same thread, before any other library
call can record a new one. Python callables that the library calls back are
run through `callback`, which keeps their exceptions from reaching C: the
exception is parked for the `invoke` running on that thread and raised there
once the C call has returned.
"""

import ctypes
import enum
import sys
import threading
import traceback

from . import _native
from .revert import last_revert

__all__ = ["Status", "Error", "status_name", "last_error", "last_rpc_error", "version"]


class Status(enum.IntEnum):
    """The aa_status values of the C interface (AA_ prefix dropped)."""

    OK = 0
    ERR_NULL_ARGUMENT = 1
    ERR_OUT_OF_MEMORY = 3
    ERR_INVALID_PRIVATE_KEY = 4
    ERR_INVALID_VERSION = 5
    ERR_NULL_CONTEXT = 6
    ERR_NULL_ACCOUNT = 7
    ERR_NULL_USEROP = 8
    ERR_ADDRESS_DERIVATION = 9
    ERR_ENCODING = 10
    ERR_HASH = 11
    ERR_SIGNING = 12
    ERR_RPC = 13
    ERR_GAS_ESTIMATION = 14
    ERR_PAYMASTER = 15
    ERR_INVALID_CALLS = 16
    ERR_JSON_PARSE = 18
    ERR_JSON_SERIALIZE = 19
    ERR_NO_GAS_MIDDLEWARE = 20
    ERR_RECEIPT_TIMEOUT = 22
    ERR_RECEIPT = 23
    ERR_NULL_SIGNER = 24
    ERR_CANCELLED = 25
    ERR_INVALID_ARGUMENT = 26
    ERR_ACCOUNT_CODE = 27


def version():
    """The version text of the loaded library, e.g. "0.2.0"."""
    return _native.lib.aa_version().decode("ascii")


def status_name(status):
    """The macro name of a status ("AA_ERR_RPC"), "AA_ERR_UNKNOWN" for others."""
    if isinstance(status, bool) or not isinstance(status, int):
        raise TypeError("status must be an int, not %s" % type(status).__name__)
    if not -(2**31) <= status < 2**31:
        raise ValueError("status %d is not a 32-bit value" % status)
    return _native.lib.aa_status_name(status).decode("ascii")


def last_error():
    """The last message the library recorded on the calling thread ("" if none)."""
    return _native.lib.aa_get_last_error().decode("utf-8", "replace")


def _text(raw):
    return raw.decode("utf-8", "replace") if raw is not None else ""


def last_rpc_error():
    """The calling thread's record of the last JSON-RPC error reply, or None.

    A dict with "code" (int), "http_status" (int, 0 when a transport callback
    answered), "method", "message" and "data" (the error's "data" member as
    compact JSON text, "" when absent).
    """
    record = _native.aa_rpc_error()
    if not _native.lib.aa_get_last_rpc_error(ctypes.byref(record)):
        return None
    return {
        "code": record.code,
        "http_status": record.http_status,
        "method": _text(record.method),
        "message": _text(record.message),
        "data": _text(record.data),
    }


class Error(Exception):
    """A failure reported by libvantor_aa.

    status: the aa_status (an int; a `Status` member when known)
    status_name: its macro name, e.g. "AA_ERR_RPC"
    message: the thread's last message (aa_get_last_error) read right after the call
    rpc_error: the last JSON-RPC error reply of that operation (see `last_rpc_error`),
        or None; only network operations fill it
    revert: the reason that reply carried, a `Revert` (an EntryPoint code such as
        "AA21", an account's or a call's own revert), or None; read with
        aa_get_last_revert on the failing thread right after the call
    """

    def __init__(self, status, message="", rpc_error=None, revert=None):
        try:
            status = Status(status)
        except ValueError:
            pass
        self.status = status
        self.status_name = status_name(int(status))
        self.message = message
        self.rpc_error = rpc_error
        self.revert = revert
        super().__init__(status, message)

    def __str__(self):
        text = "%s (%d)" % (self.status_name, int(self.status))
        if self.message:
            text += ": " + self.message
        if self.rpc_error:
            text += " [%s answered %d %r]" % (
                self.rpc_error["method"],
                self.rpc_error["code"],
                self.rpc_error["message"],
            )
        if self.revert is not None:
            text += " reason: " + str(self.revert)
        return text

    def __reduce__(self):
        return (type(self), (int(self.status), self.message, self.rpc_error, self.revert))


_tls = threading.local()


def _frames():
    frames = getattr(_tls, "frames", None)
    if frames is None:
        frames = _tls.frames = []
    return frames


def invoke(fn, *args, network=False, what=None, undo=None):
    """Calls `fn(*args)`; raises `Error` when it fails.

    network: the function clears and fills the JSON-RPC error record, so the
        record read after a failure belongs to this call.
    what: names the operation in a note added to a callback's exception.
    undo: called when the C call succeeded but a callback raised, to release
        what the call produced before the exception is raised.
    """
    frames = _frames()
    parked = []
    frames.append(parked)
    try:
        status = fn(*args)
        if status != 0:
            if network:
                error = Error(status, last_error(), last_rpc_error(), last_revert())
            else:
                error = Error(status, last_error())
        else:
            error = None
    finally:
        frames.pop()
    if parked:
        exc = parked[0]
        if status == 0 and undo is not None:
            undo()
        if hasattr(exc, "add_note"):
            name = what or getattr(fn, "__name__", "the library")
            outcome = "succeeded" if status == 0 else "failed with %s" % status_name(status)
            exc.add_note("raised in a callback during %s, which %s" % (name, outcome))
        raise exc
    if error is not None:
        raise error


def callback(body, failure, *args):
    """Runs `body(*args)` for the library; returns `failure(exc)` if it raises.

    Nothing raised may cross into C: the exception is parked for the `invoke`
    running on this thread (the first one wins) and the C side gets the failure
    value its callback contract allows.
    """
    try:
        return body(*args)
    except BaseException as exc:  # noqa: B902 - every exception must stop here
        frames = _frames()
        if frames:
            if not frames[-1]:
                frames[-1].append(exc)
        else:
            # Called outside any call of this binding (a host that shares the
            # library with C code): nobody to hand it to.
            print("Exception in a vantor_aa callback:", file=sys.stderr)
            traceback.print_exception(type(exc), exc, exc.__traceback__, file=sys.stderr)
        try:
            return failure(exc)
        except BaseException:  # noqa: B902
            return 1


def status_of(exc, default):
    """The status a failing middleware returns: an Error's own, else `default`."""
    if isinstance(exc, Error) and int(exc.status) != 0:
        return int(exc.status)
    return default
