"""Revert reasons: why the EntryPoint, an account, a paymaster or a call
refused, decoded from ABI revert data or from a bundler's error reply."""

import ctypes
import enum
from typing import NamedTuple

from . import _native

__all__ = ["RevertKind", "Revert", "last_revert"]


class RevertKind(enum.IntEnum):
    """The AA_REVERT_* kinds of a decoded reason (AA_REVERT_ prefix dropped)."""

    NONE = 0  # no revert data
    ERROR = 1  # Error(string)
    PANIC = 2  # Panic(uint256)
    CUSTOM = 3  # any other selector
    ENTRY_POINT = 4  # the EntryPoint's FailedOp / FailedOpWithRevert, or an "AAnn" reason


def _kind(value):
    try:
        return RevertKind(value)
    except ValueError:
        return value


def _text(raw):
    # The library writes valid UTF-8; "replace" only guards against a record
    # that was never filled.
    return raw.decode("utf-8", "replace")


class Revert(NamedTuple):
    """A decoded revert reason (aa_revert).

    kind: a RevertKind (Revert.NONE, .ERROR, .PANIC, .CUSTOM, .ENTRY_POINT)
    entry_point_code: "AA21" and the like when the EntryPoint named one, else ""
    message: ERROR: the reason string; PANIC: the code's standard name
        ("arithmetic overflow", ...); CUSTOM: the whole revert data as "0x"
        hex; ENTRY_POINT: the EntryPoint's reason ("AA23 reverted"), or the
        code's short meaning when only the code is known
    panic_code: PANIC (and an inner panic): the code (saturated at 2**64 - 1)
    selector: CUSTOM, and the inner selector of FailedOpWithRevert: 4 bytes
    inner_kind: ENTRY_POINT: the kind of the account's or paymaster's own
        revert (RevertKind.NONE when there is none)
    inner_message: its message, as message is for that kind
    """

    kind: int
    entry_point_code: str = ""
    message: str = ""
    panic_code: int = 0
    selector: bytes = bytes(4)
    inner_kind: int = RevertKind.NONE
    inner_message: str = ""

    NONE = RevertKind.NONE
    ERROR = RevertKind.ERROR
    PANIC = RevertKind.PANIC
    CUSTOM = RevertKind.CUSTOM
    ENTRY_POINT = RevertKind.ENTRY_POINT

    def __str__(self):
        """The reason as one line: the message, and the inner one after it."""
        text = self.message
        if self.entry_point_code and not text.startswith(self.entry_point_code):
            text = "%s %s" % (self.entry_point_code, text) if text else self.entry_point_code
        if self.inner_kind != RevertKind.NONE and self.inner_message:
            text += " (%s)" % self.inner_message
        return text

    @classmethod
    def _from_record(cls, record):
        return cls(
            _kind(record.kind),
            _text(record.entry_point_code),
            _text(record.message),
            record.panic_code,
            bytes(record.selector),
            _kind(record.inner_kind),
            _text(record.inner_message),
        )


def empty_record():
    """An aa_revert record with its struct_size set."""
    record = _native.aa_revert()
    record.struct_size = ctypes.sizeof(_native.aa_revert)
    return record


def last_revert():
    """The calling thread's reason of the last JSON-RPC error reply that
    carried one (aa_get_last_revert), as a Revert, or None. Every network
    operation clears it when it starts."""
    record = empty_record()
    if not _native.lib.aa_get_last_revert(ctypes.byref(record)):
        return None
    return Revert._from_record(record)
