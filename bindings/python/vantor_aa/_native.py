"""Loading libvantor_aa and the ctypes prototypes of its C interface.

Everything here mirrors include/vantor_aa.h: the records, the callback types
and one prototype per exported function. Nothing else in the package talks to
ctypes.CDLL directly.
"""

import ctypes
import ctypes.util
import os

# The release line of the C interface this binding was written for.
VERSION_MAJOR = 0
VERSION_MINOR = 2

LIBRARY_ENV = "VANTOR_AA_LIBRARY"

c_uint8_p = ctypes.POINTER(ctypes.c_uint8)
aa_status = ctypes.c_int32


class aa_rpc_error(ctypes.Structure):
    _fields_ = [
        ("code", ctypes.c_int64),
        ("http_status", ctypes.c_int32),
        ("method", ctypes.c_char_p),
        ("message", ctypes.c_char_p),
        ("data", ctypes.c_char_p),
    ]


class aa_revert(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("kind", ctypes.c_int32),
        ("entry_point_code", ctypes.c_char * 5),
        ("message", ctypes.c_char * 512),
        ("panic_code", ctypes.c_uint64),
        ("selector", ctypes.c_uint8 * 4),
        ("inner_kind", ctypes.c_int32),
        ("inner_message", ctypes.c_char * 512),
    ]


class aa_receipt(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("success", ctypes.c_int32),
        ("user_op_hash", ctypes.c_uint8 * 32),
        ("sender", ctypes.c_uint8 * 20),
        ("nonce", ctypes.c_uint8 * 32),
        ("paymaster", ctypes.c_uint8 * 20),
        ("actual_gas_cost", ctypes.c_uint8 * 32),
        ("actual_gas_used", ctypes.c_uint8 * 32),
        ("transaction_hash", ctypes.c_uint8 * 32),
        ("block_number", ctypes.c_uint64),
        ("revert", aa_revert),
    ]


class aa_gas_price(ctypes.Structure):
    _fields_ = [
        ("max_fee_per_gas", ctypes.c_uint64),
        ("max_priority_fee_per_gas", ctypes.c_uint64),
    ]


class aa_paymaster_result(ctypes.Structure):
    _fields_ = [
        ("paymaster", ctypes.c_uint8 * 20),
        ("paymaster_verification_gas_limit", ctypes.c_uint64),
        ("paymaster_post_op_gas_limit", ctypes.c_uint64),
        ("paymaster_data", c_uint8_p),
        ("paymaster_data_len", ctypes.c_size_t),
    ]


# Handles are opaque: carried as plain pointers.
aa_context_p = ctypes.c_void_p
aa_signer_p = ctypes.c_void_p
aa_account_p = ctypes.c_void_p
aa_userop_p = ctypes.c_void_p

gas_middleware_fn = ctypes.CFUNCTYPE(aa_status, ctypes.c_void_p, ctypes.POINTER(aa_gas_price))
paymaster_middleware_fn = ctypes.CFUNCTYPE(
    aa_status,
    ctypes.c_void_p,
    c_uint8_p,
    ctypes.c_size_t,
    ctypes.c_char_p,
    ctypes.c_uint64,
    ctypes.c_int32,
    ctypes.POINTER(aa_paymaster_result),
)
http_transport_fn = ctypes.CFUNCTYPE(
    ctypes.c_int,
    ctypes.c_void_p,
    ctypes.c_char_p,
    c_uint8_p,
    ctypes.c_size_t,
    ctypes.POINTER(c_uint8_p),
    ctypes.POINTER(ctypes.c_size_t),
)
cancel_fn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
log_fn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)
sign_hash_fn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, c_uint8_p, c_uint8_p)
sign_message_fn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, c_uint8_p, ctypes.c_size_t, c_uint8_p)
sign_typed_data_hash_fn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, c_uint8_p, c_uint8_p)
get_address_fn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, c_uint8_p)


class aa_http_options(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("connect_timeout_ms", ctypes.c_uint32),
        ("request_timeout_ms", ctypes.c_uint32),
        ("reuse_connections", ctypes.c_int32),
        ("cancel", cancel_fn),
        ("cancel_user_data", ctypes.c_void_p),
    ]


class aa_signer_callbacks(ctypes.Structure):
    _fields_ = [
        ("sign_hash", sign_hash_fn),
        ("sign_message", sign_message_fn),
        ("sign_typed_data_hash", sign_typed_data_hash_fn),
        ("get_address", get_address_fn),
    ]


class aa_call(ctypes.Structure):
    _fields_ = [
        ("target", ctypes.c_uint8 * 20),
        ("value", ctypes.c_uint8 * 32),
        ("data", c_uint8_p),
        ("data_len", ctypes.c_size_t),
    ]


class aa_send_options(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("nonce_key", ctypes.c_uint8 * 24),
        ("call_gas_limit", ctypes.c_uint64),
        ("verification_gas_limit", ctypes.c_uint64),
        ("pre_verification_gas", ctypes.c_uint64),
        ("max_fee_per_gas", ctypes.c_uint64),
        ("max_priority_fee_per_gas", ctypes.c_uint64),
        ("gas_buffer_percent", ctypes.c_uint32),
    ]


class aa_authorization(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("chain_id", ctypes.c_uint64),
        ("address", ctypes.c_uint8 * 20),
        ("nonce", ctypes.c_uint64),
        ("y_parity", ctypes.c_uint8),
        ("r", ctypes.c_uint8 * 32),
        ("s", ctypes.c_uint8 * 32),
    ]


P = ctypes.POINTER
_PROTOTYPES = {
    "aa_version": (ctypes.c_char_p, []),
    "aa_status_name": (ctypes.c_char_p, [aa_status]),
    "aa_get_last_error": (ctypes.c_char_p, []),
    "aa_get_last_rpc_error": (ctypes.c_int, [P(aa_rpc_error)]),
    "aa_decode_revert": (aa_status, [ctypes.c_char_p, ctypes.c_size_t, P(aa_revert)]),
    "aa_get_last_revert": (ctypes.c_int, [P(aa_revert)]),
    "aa_free": (None, [ctypes.c_void_p]),
    "aa_context_create": (
        aa_status,
        [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint64, P(aa_context_p)],
    ),
    "aa_context_destroy": (aa_status, [aa_context_p]),
    "aa_context_set_gas_middleware": (aa_status, [aa_context_p, gas_middleware_fn]),
    "aa_context_set_paymaster_middleware": (aa_status, [aa_context_p, paymaster_middleware_fn]),
    "aa_context_set_http_transport": (aa_status, [aa_context_p, http_transport_fn, ctypes.c_void_p]),
    "aa_context_set_http_options": (aa_status, [aa_context_p, P(aa_http_options)]),
    "aa_context_set_paymaster_context": (aa_status, [aa_context_p, ctypes.c_char_p, ctypes.c_size_t]),
    "aa_context_set_log": (aa_status, [aa_context_p, log_fn, ctypes.c_void_p]),
    "aa_signer_local": (aa_status, [ctypes.c_char_p, P(aa_signer_p)]),
    "aa_signer_generate": (aa_status, [P(aa_signer_p)]),
    "aa_signer_rpc": (aa_status, [ctypes.c_char_p, ctypes.c_char_p, P(aa_signer_p)]),
    "aa_signer_custom": (aa_status, [P(aa_signer_callbacks), ctypes.c_void_p, P(aa_signer_p)]),
    "aa_signer_destroy": (None, [aa_signer_p]),
    "aa_account_create": (
        aa_status,
        [aa_context_p, aa_signer_p, ctypes.c_uint32, ctypes.c_uint32, P(aa_account_p)],
    ),
    "aa_account_create_7702": (aa_status, [aa_context_p, aa_signer_p, ctypes.c_char_p, P(aa_account_p)]),
    "aa_account_get_address": (aa_status, [aa_account_p, c_uint8_p]),
    "aa_account_destroy": (aa_status, [aa_account_p]),
    "aa_userop_build": (aa_status, [aa_account_p, P(aa_call), ctypes.c_size_t, P(aa_userop_p)]),
    "aa_userop_destroy": (aa_status, [aa_userop_p]),
    "aa_userop_hash": (aa_status, [aa_userop_p, aa_account_p, c_uint8_p]),
    "aa_userop_sign": (aa_status, [aa_userop_p, aa_account_p]),
    "aa_userop_set_signature": (aa_status, [aa_userop_p, ctypes.c_char_p, ctypes.c_size_t]),
    "aa_userop_to_json": (aa_status, [aa_userop_p, P(c_uint8_p), P(ctypes.c_size_t)]),
    "aa_userop_apply_gas_json": (aa_status, [aa_userop_p, ctypes.c_char_p, ctypes.c_size_t]),
    "aa_userop_apply_paymaster_json": (aa_status, [aa_userop_p, ctypes.c_char_p, ctypes.c_size_t]),
    "aa_authorization_hash": (aa_status, [P(aa_authorization), c_uint8_p]),
    "aa_account_sign_authorization": (aa_status, [aa_account_p, ctypes.c_uint64, P(aa_authorization)]),
    "aa_userop_set_authorization": (aa_status, [aa_userop_p, P(aa_authorization)]),
    "aa_verify_signature": (
        aa_status,
        [aa_context_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t, P(ctypes.c_int32)],
    ),
    "aa_account_wrap_signature": (
        aa_status,
        [aa_account_p, ctypes.c_char_p, ctypes.c_size_t, P(c_uint8_p), P(ctypes.c_size_t)],
    ),
    "aa_gas_vantor": (aa_status, [aa_context_p, P(aa_gas_price)]),
    "aa_gas_node": (aa_status, [aa_context_p, P(aa_gas_price)]),
    "aa_paymaster_vantor": (
        aa_status,
        [
            aa_context_p,
            ctypes.c_char_p,
            ctypes.c_size_t,
            ctypes.c_char_p,
            ctypes.c_uint64,
            ctypes.c_int32,
            P(aa_paymaster_result),
        ],
    ),
    "aa_send_userop": (aa_status, [aa_account_p, P(aa_call), ctypes.c_size_t, c_uint8_p]),
    "aa_send_userop_with": (
        aa_status,
        [aa_account_p, P(aa_call), ctypes.c_size_t, P(aa_send_options), c_uint8_p],
    ),
    "aa_prepare_userop": (
        aa_status,
        [aa_account_p, P(aa_call), ctypes.c_size_t, P(aa_send_options), P(aa_userop_p)],
    ),
    "aa_userop_send": (aa_status, [aa_userop_p, aa_account_p, c_uint8_p]),
    "aa_userop_replace": (aa_status, [aa_userop_p, aa_account_p, ctypes.c_uint32, c_uint8_p]),
    "aa_account_get_nonce": (aa_status, [aa_account_p, ctypes.c_char_p, c_uint8_p]),
    "aa_account_is_deployed": (aa_status, [aa_account_p, P(ctypes.c_int32)]),
    "aa_wait_for_user_operation_receipt": (
        aa_status,
        [aa_account_p, ctypes.c_char_p, ctypes.c_uint32, ctypes.c_uint32, P(c_uint8_p), P(ctypes.c_size_t)],
    ),
    "aa_receipt_read": (aa_status, [ctypes.c_char_p, ctypes.c_size_t, P(aa_receipt)]),
    "aa_get_user_operation_status": (aa_status, [aa_account_p, ctypes.c_char_p, P(ctypes.c_int32)]),
}


def _candidates():
    path = os.environ.get(LIBRARY_ENV)
    if path:
        return [path]
    found = ctypes.util.find_library("vantor_aa")
    names = [found] if found else []
    names.append("libvantor_aa.so.%d" % VERSION_MAJOR)
    return names


def _load():
    errors = []
    for name in _candidates():
        try:
            handle = ctypes.CDLL(name)
        except OSError as exc:
            errors.append("%s: %s" % (name, exc))
            continue
        return name, handle
    raise ImportError(
        "libvantor_aa could not be loaded (set %s to the path of libvantor_aa.so): %s"
        % (LIBRARY_ENV, "; ".join(errors))
    )


def _bind(handle):
    for name, (restype, argtypes) in _PROTOTYPES.items():
        fn = getattr(handle, name)
        fn.restype = restype
        fn.argtypes = argtypes


def _check_version(handle, name):
    text = handle.aa_version().decode("ascii", "replace")
    try:
        major, minor = (int(part) for part in text.split(".")[:2])
    except ValueError:
        raise ImportError("%s reports an unreadable version %r" % (name, text)) from None
    # Same major line, and at least the minor release whose functions the
    # prototypes below name.
    if major != VERSION_MAJOR or minor < VERSION_MINOR:
        raise ImportError(
            "%s is libvantor_aa %s; this binding needs %d.%d" % (name, text, VERSION_MAJOR, VERSION_MINOR)
        )
    return text


path, lib = _load()
try:
    lib.aa_version.restype = ctypes.c_char_p
    lib.aa_version.argtypes = []
except AttributeError:
    raise ImportError("%s does not export aa_version: not libvantor_aa" % path) from None
library_version = _check_version(lib, path)
_bind(lib)

# The host's C heap: blocks the library releases with free() (paymaster data,
# transport replies) come from the process's malloc, looked up globally so
# that an interposed allocator (a sanitizer's) is the one used.
_process = ctypes.CDLL(None)
malloc = _process.malloc
malloc.restype = ctypes.c_void_p
malloc.argtypes = [ctypes.c_size_t]
free = _process.free
free.restype = None
free.argtypes = [ctypes.c_void_p]


def heap_copy(data):
    """A malloc'd copy of `data` (bytes), or None for empty data."""
    if not data:
        return None
    block = malloc(len(data))
    if not block:
        raise MemoryError("malloc(%d) failed" % len(data))
    ctypes.memmove(block, data, len(data))
    return block


def take_buffer(pointer, length):
    """The bytes of a buffer the library handed over, released with aa_free."""
    try:
        return ctypes.string_at(pointer, length) if length else b""
    finally:
        lib.aa_free(pointer)
