"""Python binding of libvantor_aa: ERC-4337 smart accounts over the library's
C interface (ctypes): Tessel accounts on the EntryPoint v0.7, and a key's own
address as an EIP-7702 account on the EntryPoint v0.8.

The library is loaded on import: from the path in the environment variable
VANTOR_AA_LIBRARY if set, else the installed libvantor_aa.so.0.

    import vantor_aa as aa

    with aa.Context(31337, project_id="my-project") as ctx:
        ctx.set_gas_middleware("vantor")
        account = aa.Account(ctx, aa.LocalSigner(key), version=1)
        user_op_hash = account.send([aa.Call("0x" + "11" * 20, value=1)])
        receipt = account.wait_for_receipt(user_op_hash)
        delegated = aa.Account.eip7702(ctx, aa.LocalSigner(key))  # the key's address

Every library failure raises vantor_aa.Error (status, status_name, message,
rpc_error, revert); wrong argument types and values raise TypeError / ValueError
before the library is called.
"""

from ._native import path as library_path  # importing _native loads the library
from .account import Account
from .authorization import Authorization
from .context import Context
from .errors import Error, Status, last_error, last_rpc_error, status_name, version
from .reasons import OperationStatus, Receipt, decode_revert
from .revert import Revert, RevertKind, last_revert
from .signer import CustomSigner, LocalSigner, RpcSigner, Signer
from .values import ENTRY_POINT, ENTRY_POINT_V08, SIMPLE_7702_ACCOUNT, Call, GasPrice, PaymasterResult
from .userop import UserOperation

__version__ = "0.2.0"

__all__ = [
    "Account",
    "Authorization",
    "Call",
    "Context",
    "CustomSigner",
    "ENTRY_POINT",
    "ENTRY_POINT_V08",
    "Error",
    "GasPrice",
    "LocalSigner",
    "OperationStatus",
    "PaymasterResult",
    "Receipt",
    "Revert",
    "RevertKind",
    "RpcSigner",
    "SIMPLE_7702_ACCOUNT",
    "Signer",
    "Status",
    "UserOperation",
    "decode_revert",
    "last_error",
    "last_revert",
    "last_rpc_error",
    "library_path",
    "status_name",
    "version",
]
