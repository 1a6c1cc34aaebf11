"""Plain values passed to and from the library: calls, gas prices, sponsorship.

Also the argument checks shared by the modules: every value is checked for type
and range here, before any C call, so a wrong argument raises TypeError or
ValueError rather than reaching the library.
"""

import ctypes
import json
import string
from typing import NamedTuple

from . import _native

__all__ = ["Call", "GasPrice", "PaymasterResult", "ENTRY_POINT", "ENTRY_POINT_V08", "SIMPLE_7702_ACCOUNT"]

# The EntryPoint addresses as the library hands them to paymaster middleware:
# v0.7 for Tessel accounts, v0.8 for EIP-7702 accounts.
ENTRY_POINT = "0x0000000071727De22E5E9d8BAf0edAc6f37da032"
ENTRY_POINT_V08 = "0x4337084D9E255Ff0702461CF8895CE9E3b5Ff108"
# The delegate of an EIP-7702 account made without an implementation.
SIMPLE_7702_ACCOUNT = "0xe6cae83bde06e4c305530e199d7217f42808555b"

_BYTES_LIKE = (bytes, bytearray, memoryview)


def uint(value, bits, what):
    """`value` checked as an unsigned integer of `bits` bits."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int, not %s" % (what, type(value).__name__))
    if value < 0:
        raise ValueError("%s must not be negative, got %d" % (what, value))
    if value >> bits:
        raise ValueError("%s does not fit in %d bits" % (what, bits))
    return value


def uint_bytes(value, size, what):
    """`value` (an int of at most size*8 bits) as `size` big-endian bytes."""
    return uint(value, size * 8, what).to_bytes(size, "big")


def hex_or_bytes(value, what, size=None):
    """Bytes from a bytes-like value or "0x"-prefixed hex text, of `size` if given."""
    if isinstance(value, str):
        digits = value[2:]
        if not value.startswith(("0x", "0X")) or not all(ch in string.hexdigits for ch in digits):
            raise ValueError("%s must be 0x followed by hex digits, got %r" % (what, value[:24]))
        if len(digits) % 2:
            raise ValueError("%s has an odd number of hex digits" % what)
        raw = bytes.fromhex(digits)
    elif isinstance(value, _BYTES_LIKE):
        raw = bytes(value)
    else:
        raise TypeError("%s must be bytes or 0x-hex text, not %s" % (what, type(value).__name__))
    if size is not None and len(raw) != size:
        raise ValueError("%s must be %d bytes, got %d" % (what, size, len(raw)))
    return raw


def address(value, what="address"):
    """20 address bytes from "0x" + 40 hex digits (any case) or 20 bytes."""
    return hex_or_bytes(value, what, 20)


def address_text(raw):
    return "0x" + bytes(raw).hex()


def hash32(value, what="hash"):
    return hex_or_bytes(value, what, 32)


def text_arg(value, what):
    """A str argument as NUL-free UTF-8 bytes for a C string."""
    if not isinstance(value, str):
        raise TypeError("%s must be a str, not %s" % (what, type(value).__name__))
    raw = value.encode("utf-8")
    if b"\0" in raw:
        raise ValueError("%s must not contain NUL" % what)
    return raw


def json_arg(value, what):
    """JSON text bytes from a dict (serialised compactly), str or bytes."""
    if isinstance(value, dict):
        return json.dumps(value, separators=(",", ":")).encode("utf-8")
    if isinstance(value, str):
        return value.encode("utf-8")
    if isinstance(value, _BYTES_LIKE):
        return bytes(value)
    raise TypeError("%s must be a dict, str or bytes, not %s" % (what, type(value).__name__))


class Call:
    """One call of the account: target, value in wei (uint256), call data.

    Every field is checked and normalised whenever it is set, at construction
    or later: `to` is held as 20 bytes, `data` as bytes (copies of what was
    given), `value` as an int in 0 .. 2**256 - 1; a wrong type raises
    TypeError, a wrong value ValueError, and the call keeps its old value.
    """

    __slots__ = ("_to", "_value", "_data")

    def __init__(self, to, value=0, data=b""):
        self.to = to
        self.value = value
        self.data = data

    @property
    def to(self):
        return self._to

    @to.setter
    def to(self, to):
        self._to = address(to, "Call.to")

    @property
    def value(self):
        return self._value

    @value.setter
    def value(self, value):
        self._value = uint(value, 256, "Call.value")

    @property
    def data(self):
        return self._data

    @data.setter
    def data(self, data):
        self._data = hex_or_bytes(data, "Call.data")

    def __repr__(self):
        return "Call(to=%r, value=%d, data=%r)" % (address_text(self.to), self.value, "0x" + self.data.hex())

    def __eq__(self, other):
        if not isinstance(other, Call):
            return NotImplemented
        return (self.to, self.value, self.data) == (other.to, other.value, other.data)

    __hash__ = None


class CallArray:
    """The aa_call array of a list of calls; keeps the data buffers alive.

    Each field goes through the same checks as when it was set on the Call
    (cheap for values a Call holds), so the C record is only ever filled from
    20 target bytes, a 256-bit value and bytes, whatever the object holds.
    """

    def __init__(self, calls):
        if isinstance(calls, Call):
            calls = [calls]
        elif isinstance(calls, (str, bytes, bytearray, memoryview, dict)):
            raise TypeError("calls must be a Call or a sequence of Call")
        calls = list(calls)
        for c in calls:
            if not isinstance(c, Call):
                raise TypeError("calls must hold Call objects, not %s" % type(c).__name__)
        self.count = len(calls)
        self.array = (_native.aa_call * max(self.count, 1))()
        self._buffers = []
        for slot, c in zip(self.array, calls):
            to = address(c.to, "Call.to")
            value = uint_bytes(c.value, 32, "Call.value")
            data = hex_or_bytes(c.data, "Call.data")
            ctypes.memmove(slot.target, to, 20)
            ctypes.memmove(slot.value, value, 32)
            if data:
                buf = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
                self._buffers.append(buf)
                slot.data = ctypes.cast(buf, _native.c_uint8_p)
                slot.data_len = len(data)

    @property
    def pointer(self):
        # An empty list reaches the library as a null array, which it refuses
        # with its own status.
        return self.array if self.count else None


class GasPrice(NamedTuple):
    """Fee values of a gas middleware (wei per gas, 64 bits each)."""

    max_fee_per_gas: int
    max_priority_fee_per_gas: int


class PaymasterResult(NamedTuple):
    """What a paymaster middleware answers for one phase.

    paymaster: the paymaster address ("0x" text or 20 bytes)
    paymaster_data: its data (bytes)
    verification_gas_limit: not read by the library
    post_op_gas_limit: read in the stub phase
    """

    paymaster: object
    paymaster_data: bytes = b""
    verification_gas_limit: int = 0
    post_op_gas_limit: int = 0
