"""EIP-7702 authorizations: the signed tuple that delegates an address's code."""

import ctypes

from . import _native
from .errors import invoke
from .values import address, address_text, hex_or_bytes, uint

__all__ = ["Authorization"]

_lib = _native.lib


class Authorization:
    """An EIP-7702 authorization (aa_authorization).

    chain_id: int of 64 bits (0 would mean every chain, which bundlers refuse)
    address: the delegate; given as "0x" + 40 hex digits or 20 bytes, held as
        "0x" + 40 lowercase hex digits
    nonce: int of 64 bits, the address's transaction nonce it is valid for
    y_parity: int, 0 or 1
    r, s: the signature's 32-byte big-endian values; given as bytes or "0x"
        text, held as bytes (zeros until signed)

    Account.sign_authorization(nonce) makes a signed one; one signed
    elsewhere (on a hardware key, say) is made with the constructor. Every
    field is checked and normalised whenever it is set, as in Call; whether
    y_parity, r and s form a usable signature is the library's to judge when
    the authorization is attached to an operation.
    """

    __slots__ = ("_chain_id", "_address", "_nonce", "_y_parity", "_r", "_s")

    def __init__(self, chain_id, address, nonce, y_parity=0, r=bytes(32), s=bytes(32)):
        self.chain_id = chain_id
        self.address = address
        self.nonce = nonce
        self.y_parity = y_parity
        self.r = r
        self.s = s

    @property
    def chain_id(self):
        return self._chain_id

    @chain_id.setter
    def chain_id(self, value):
        self._chain_id = uint(value, 64, "Authorization.chain_id")

    @property
    def address(self):
        return self._address

    @address.setter
    def address(self, value):
        self._address = address_text(address(value, "Authorization.address"))

    @property
    def nonce(self):
        return self._nonce

    @nonce.setter
    def nonce(self, value):
        self._nonce = uint(value, 64, "Authorization.nonce")

    @property
    def y_parity(self):
        return self._y_parity

    @y_parity.setter
    def y_parity(self, value):
        self._y_parity = uint(value, 8, "Authorization.y_parity")

    @property
    def r(self):
        return self._r

    @r.setter
    def r(self, value):
        self._r = hex_or_bytes(value, "Authorization.r", 32)

    @property
    def s(self):
        return self._s

    @s.setter
    def s(self, value):
        self._s = hex_or_bytes(value, "Authorization.s", 32)

    def hash(self):
        """The 32-byte digest its signature signs: keccak256(0x05 ||
        rlp([chain_id, address, nonce])); y_parity, r and s are not part of it."""
        record = self._record()
        out = (ctypes.c_uint8 * 32)()
        invoke(_lib.aa_authorization_hash, ctypes.byref(record), out)
        return bytes(out)

    def _record(self):
        """The aa_authorization of this value, struct_size set."""
        record = _native.aa_authorization()
        record.struct_size = ctypes.sizeof(_native.aa_authorization)
        record.chain_id = self.chain_id
        ctypes.memmove(record.address, address(self.address, "Authorization.address"), 20)
        record.nonce = self.nonce
        record.y_parity = self.y_parity
        ctypes.memmove(record.r, hex_or_bytes(self.r, "Authorization.r", 32), 32)
        ctypes.memmove(record.s, hex_or_bytes(self.s, "Authorization.s", 32), 32)
        return record

    @classmethod
    def _from_record(cls, record):
        return cls(record.chain_id, bytes(record.address), record.nonce, record.y_parity, bytes(record.r),
                   bytes(record.s))

    def __repr__(self):
        return "Authorization(chain_id=%d, address=%r, nonce=%d, y_parity=%d, r=%r, s=%r)" % (
            self.chain_id,
            self.address,
            self.nonce,
            self.y_parity,
            "0x" + self.r.hex(),
            "0x" + self.s.hex(),
        )

    def _fields(self):
        return (self.chain_id, self.address, self.nonce, self.y_parity, self.r, self.s)

    def __eq__(self, other):
        if not isinstance(other, Authorization):
            return NotImplemented
        return self._fields() == other._fields()

    __hash__ = None
