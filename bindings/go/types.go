package vantoraa

/*
#include "bridge.h"
*/
import "C"

import (
	"encoding/hex"
	"fmt"
	"math/big"
	"strings"
	"unsafe"
)

// Address is a 20-byte account or contract address.
type Address [20]byte

// Hash is a 32-byte digest (a user-operation hash, a transaction hash).
type Hash [32]byte

// NonceKey is a 192-bit EntryPoint nonce key, big-endian.
type NonceKey [24]byte

// String is "0x" and 40 lowercase hex digits.
func (a Address) String() string { return "0x" + hex.EncodeToString(a[:]) }

// String is "0x" and 64 lowercase hex digits.
func (h Hash) String() string { return "0x" + hex.EncodeToString(h[:]) }

// ParseAddress reads "0x" and 40 hex digits (either case).
func ParseAddress(text string) (Address, error) {
	var a Address
	err := parseFixed(text, a[:], "address")
	return a, err
}

// ParseHash reads "0x" and 64 hex digits (either case).
func ParseHash(text string) (Hash, error) {
	var h Hash
	err := parseFixed(text, h[:], "hash")
	return h, err
}

func parseFixed(text string, out []byte, what string) error {
	raw, err := hex.DecodeString(strings.TrimPrefix(text, "0x"))
	if err != nil || !strings.HasPrefix(text, "0x") || len(raw) != len(out) {
		return fmt.Errorf("vantoraa: %q is not a %s (\"0x\" and %d hex digits)", text, what, 2*len(out))
	}
	copy(out, raw)
	return nil
}

// Well-known addresses the library uses (see vantor_aa.h).
var (
	// EntryPointV07 is the EntryPoint of Tessel accounts' operations.
	EntryPointV07 = Address{0x00, 0x00, 0x00, 0x00, 0x71, 0x72, 0x7d, 0xe2, 0x2e, 0x5e, 0x9d, 0x8b, 0xaf, 0x0e, 0xda, 0xc6, 0xf3, 0x7d, 0xa0, 0x32}
	// EntryPointV08 is the EntryPoint of EIP-7702 accounts' operations.
	EntryPointV08 = Address{0x43, 0x37, 0x08, 0x4d, 0x9e, 0x25, 0x5f, 0xf0, 0x70, 0x24, 0x61, 0xcf, 0x88, 0x95, 0xce, 0x9e, 0x3b, 0x5f, 0xf1, 0x08}
	// Simple7702Account is an EIP-7702 account's default delegate.
	Simple7702Account = Address{0xe6, 0xca, 0xe8, 0x3b, 0xde, 0x06, 0xe4, 0xc3, 0x05, 0x53, 0x0e, 0x19, 0x9d, 0x72, 0x17, 0xf4, 0x28, 0x08, 0x55, 0x5b}
)

// Call is one call of an account.
type Call struct {
	Target Address
	Value  *big.Int // wei sent with the call; nil is 0; at most 256 bits, not negative
	Data   []byte
}

// GasPrice is what a gas middleware gives a send.
type GasPrice struct {
	MaxFeePerGas         uint64
	MaxPriorityFeePerGas uint64
}

// PaymasterRequest is what a paymaster middleware is asked for.
type PaymasterRequest struct {
	UserOpJSON []byte // the user operation as compact JSON text
	EntryPoint string // the EntryPoint address text
	ChainID    uint64
	Final      bool // final data (true) or stub data (false)
}

// PaymasterResult is a paymaster middleware's sponsorship.
type PaymasterResult struct {
	Paymaster            Address
	Data                 []byte
	VerificationGasLimit uint64 // not read by the library
	PostOpGasLimit       uint64 // read in the stub phase
}

// SendOptions are what a send may change; the zero value means the
// defaults (see aa_send_options).
type SendOptions struct {
	NonceKey             NonceKey // zero: key 0
	CallGasLimit         uint64   // each non-zero limit replaces the estimate's
	VerificationGasLimit uint64
	PreVerificationGas   uint64
	MaxFeePerGas         uint64 // both fees non-zero: the gas middleware is not called
	MaxPriorityFeePerGas uint64
	GasBufferPercent     uint32 // added to each estimated limit; 0 means 20
}

func (o *SendOptions) record() *C.aa_send_options {
	if o == nil {
		return nil
	}
	r := (*C.aa_send_options)(C.calloc(1, C.sizeof_aa_send_options))
	r.struct_size = C.sizeof_aa_send_options
	for i, b := range o.NonceKey {
		r.nonce_key[i] = C.uint8_t(b)
	}
	r.call_gas_limit = C.uint64_t(o.CallGasLimit)
	r.verification_gas_limit = C.uint64_t(o.VerificationGasLimit)
	r.pre_verification_gas = C.uint64_t(o.PreVerificationGas)
	r.max_fee_per_gas = C.uint64_t(o.MaxFeePerGas)
	r.max_priority_fee_per_gas = C.uint64_t(o.MaxPriorityFeePerGas)
	r.gas_buffer_percent = C.uint32_t(o.GasBufferPercent)
	return r
}

// callArray is a call list in C memory (the library reads it during one
// call only): the records and every call's data in one block.
type callArray struct {
	block unsafe.Pointer
	calls *C.aa_call
	n     C.size_t
}

func newCallArray(calls []Call) (callArray, error) {
	if len(calls) == 0 {
		// The library decides about an empty list.
		return callArray{}, nil
	}
	size := len(calls) * C.sizeof_aa_call
	for _, c := range calls {
		size += len(c.Data)
	}
	block := C.malloc(C.size_t(size))
	if block == nil {
		return callArray{}, &Error{Status: ErrOutOfMemory, Message: "vantoraa: no memory for the call list"}
	}
	records := unsafe.Slice((*C.aa_call)(block), len(calls))
	data := unsafe.Add(block, len(calls)*C.sizeof_aa_call)
	for i, c := range calls {
		value, err := uint256(c.Value)
		if err != nil {
			C.free(block)
			return callArray{}, fmt.Errorf("vantoraa: call %d: value %w", i, err)
		}
		r := &records[i]
		for j, b := range c.Target {
			r.target[j] = C.uint8_t(b)
		}
		for j, b := range value {
			r.value[j] = C.uint8_t(b)
		}
		r.data = nil
		r.data_len = C.size_t(len(c.Data))
		if len(c.Data) > 0 {
			copy(unsafe.Slice((*byte)(data), len(c.Data)), c.Data)
			r.data = (*C.uint8_t)(data)
			data = unsafe.Add(data, len(c.Data))
		}
	}
	return callArray{block: block, calls: (*C.aa_call)(block), n: C.size_t(len(calls))}, nil
}

func (a callArray) free() {
	if a.block != nil {
		C.free(a.block)
	}
}

// uint256 is v as 32 big-endian bytes.
func uint256(v *big.Int) ([32]byte, error) {
	var out [32]byte
	if v == nil {
		return out, nil
	}
	if v.Sign() < 0 || v.BitLen() > 256 {
		return out, fmt.Errorf("%s is not an unsigned 256-bit value", v)
	}
	v.FillBytes(out[:])
	return out, nil
}

func bigFrom(b []byte) *big.Int { return new(big.Int).SetBytes(b) }

// ptr8 is the address of the first byte of b, for the library to read
// during one call; an empty b gives a valid address too, so that the
// library judges the length rather than a null pointer.
func ptr8(b []byte) *C.uint8_t {
	if len(b) == 0 {
		return (*C.uint8_t)(unsafe.Pointer(&noBytes[0]))
	}
	return (*C.uint8_t)(unsafe.Pointer(&b[0]))
}

var noBytes [1]byte

// takeBuffer copies a buffer the library handed over and releases it.
func takeBuffer(p *C.uint8_t, n C.size_t) []byte {
	defer C.aa_free(unsafe.Pointer(p))
	return cBytes(p, n)
}

func bytesOf(a []C.uint8_t) []byte {
	out := make([]byte, len(a))
	for i, b := range a {
		out[i] = byte(b)
	}
	return out
}
