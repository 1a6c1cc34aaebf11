"""What the chain and the bundler tell about an operation: revert data
decoded, a receipt as typed values, and where an operation stands."""

import ctypes
import enum
from typing import NamedTuple, Optional

from . import _native
from .errors import invoke
from .revert import Revert, empty_record
from .values import address_text, hex_or_bytes, json_arg

__all__ = ["OperationStatus", "Receipt", "decode_revert"]


def decode_revert(data):
    """Decodes ABI revert data (bytes or "0x" text) offline: Error(string),
    Panic(uint256), the EntryPoint's FailedOp and FailedOpWithRevert (its
    inner revert as inner_kind and inner_message), any other selector as
    CUSTOM; empty data gives kind NONE. Data that is not a whole ABI
    encoding of its selector's arguments raises Error with
    Status.ERR_INVALID_ARGUMENT."""
    raw = hex_or_bytes(data, "revert data")
    record = empty_record()
    invoke(_native.lib.aa_decode_revert, raw, len(raw), ctypes.byref(record))
    return Revert._from_record(record)


class OperationStatus(enum.IntEnum):
    """Where an operation stands (AA_USEROP_*, prefix dropped)."""

    UNKNOWN = 0  # the bundler does not know it and there is no receipt
    PENDING = 1  # known to the bundler, not yet included
    INCLUDED = 2  # a receipt exists


class Receipt(NamedTuple):
    """A user operation's receipt (aa_receipt).

    success: whether the operation's call succeeded
    user_op_hash: 32 bytes
    sender: the account, "0x" + 40 lowercase hex digits
    nonce: int
    paymaster: the paymaster as "0x" text, or None when there was none
    actual_gas_cost: wei, int
    actual_gas_used: int
    transaction_hash: 32 bytes, of the bundle transaction
    block_number: int, of the bundle transaction
    revert: a failed operation's reason (its UserOperationRevertReason) as a
        Revert, kind NONE when there is none
    """

    success: bool
    user_op_hash: bytes
    sender: str
    nonce: int
    paymaster: Optional[str]
    actual_gas_cost: int
    actual_gas_used: int
    transaction_hash: bytes
    block_number: int
    revert: Revert

    @classmethod
    def read(cls, receipt):
        """Reads a receipt: what Account.wait_for_receipt returns (a dict),
        or the result of eth_getUserOperationReceipt from any bundler as JSON
        text (str or bytes) (aa_receipt_read). A required member missing or
        malformed raises Error with Status.ERR_JSON_PARSE, naming it."""
        text = json_arg(receipt, "receipt")
        record = _native.aa_receipt()
        record.struct_size = ctypes.sizeof(_native.aa_receipt)
        record.revert.struct_size = ctypes.sizeof(_native.aa_revert)
        invoke(_native.lib.aa_receipt_read, text, len(text), ctypes.byref(record))
        return cls._from_record(record)

    @classmethod
    def _from_record(cls, record):
        paymaster = bytes(record.paymaster)
        return cls(
            record.success != 0,
            bytes(record.user_op_hash),
            address_text(record.sender),
            int.from_bytes(bytes(record.nonce), "big"),
            address_text(paymaster) if any(paymaster) else None,
            int.from_bytes(bytes(record.actual_gas_cost), "big"),
            int.from_bytes(bytes(record.actual_gas_used), "big"),
            bytes(record.transaction_hash),
            record.block_number,
            Revert._from_record(record.revert),
        )
