package vantoraa

/*
#include "bridge.h"
*/
import "C"

import (
	"math/big"
	"strconv"
	"unsafe"
)

// RevertKind is the kind of a decoded revert reason (AA_REVERT_*).
type RevertKind int32

// The kinds of a decoded reason.
const (
	RevertNone       RevertKind = C.AA_REVERT_NONE        // no revert data
	RevertError      RevertKind = C.AA_REVERT_ERROR       // Error(string)
	RevertPanic      RevertKind = C.AA_REVERT_PANIC       // Panic(uint256)
	RevertCustom     RevertKind = C.AA_REVERT_CUSTOM      // any other selector
	RevertEntryPoint RevertKind = C.AA_REVERT_ENTRY_POINT // FailedOp / FailedOpWithRevert, or an "AAnn" reason
)

// Revert is a decoded revert reason (aa_revert).
type Revert struct {
	Kind           RevertKind
	EntryPointCode string // "AA21" and the like when the EntryPoint named one
	Message        string // see aa_revert.message
	PanicCode      uint64 // PANIC and an inner panic (saturated)
	Selector       [4]byte
	InnerKind      RevertKind // ENTRY_POINT: the account's or paymaster's own revert
	InnerMessage   string
}

// String is the reason as one line: the message, the inner one after it.
func (r *Revert) String() string {
	text := r.Message
	if r.EntryPointCode != "" && (len(text) < len(r.EntryPointCode) || text[:len(r.EntryPointCode)] != r.EntryPointCode) {
		if text != "" {
			text = r.EntryPointCode + " " + text
		} else {
			text = r.EntryPointCode
		}
	}
	if r.InnerKind != RevertNone && r.InnerMessage != "" {
		text += " (" + r.InnerMessage + ")"
	}
	return text
}

func newRevertRecord() C.aa_revert {
	var r C.aa_revert
	r.struct_size = C.sizeof_aa_revert
	return r
}

func revertFrom(r *C.aa_revert) *Revert {
	out := &Revert{
		Kind:           RevertKind(r.kind),
		EntryPointCode: C.GoString(&r.entry_point_code[0]),
		Message:        C.GoString(&r.message[0]),
		PanicCode:      uint64(r.panic_code),
		InnerKind:      RevertKind(r.inner_kind),
		InnerMessage:   C.GoString(&r.inner_message[0]),
	}
	copy(out.Selector[:], bytesOf(r.selector[:]))
	return out
}

// DecodeRevert decodes ABI revert data offline (aa_decode_revert): Error,
// Panic, the EntryPoint's FailedOp and FailedOpWithRevert, or any other
// selector as RevertCustom; empty data gives RevertNone.
func DecodeRevert(data []byte) (*Revert, error) {
	r := newRevertRecord()
	err := invoke(nil, offline, func() C.aa_status {
		return C.aa_decode_revert(ptr8(data), C.size_t(len(data)), &r)
	})
	if err != nil {
		return nil, err
	}
	return revertFrom(&r), nil
}

// OperationStatus is where an operation stands (AA_USEROP_*).
type OperationStatus int32

// Where an operation stands.
const (
	OperationUnknown  OperationStatus = C.AA_USEROP_UNKNOWN  // the bundler does not know it, no receipt
	OperationPending  OperationStatus = C.AA_USEROP_PENDING  // known to the bundler, not yet included
	OperationIncluded OperationStatus = C.AA_USEROP_INCLUDED // a receipt exists
)

func (s OperationStatus) String() string {
	switch s {
	case OperationUnknown:
		return "unknown"
	case OperationPending:
		return "pending"
	case OperationIncluded:
		return "included"
	}
	return "OperationStatus(" + strconv.Itoa(int(s)) + ")"
}

// Receipt is a user operation's receipt as typed values (aa_receipt).
type Receipt struct {
	Success         bool
	UserOpHash      Hash
	Sender          Address
	Nonce           *big.Int
	Paymaster       Address // zero when none
	ActualGasCost   *big.Int
	ActualGasUsed   *big.Int
	TransactionHash Hash   // of the bundle transaction
	BlockNumber     uint64 // of the bundle transaction
	Revert          Revert // a failed operation's reason, RevertNone when none
}

// ReadReceipt reads a receipt's JSON text (aa_receipt_read): what
// Account.WaitForReceipt returns, or any bundler's result of
// eth_getUserOperationReceipt.
func ReadReceipt(json []byte) (*Receipt, error) {
	r := (*C.aa_receipt)(C.calloc(1, C.sizeof_aa_receipt))
	defer C.free(unsafe.Pointer(r))
	r.struct_size = C.sizeof_aa_receipt
	r.revert.struct_size = C.sizeof_aa_revert
	err := invoke(nil, offline, func() C.aa_status {
		return C.aa_receipt_read(ptr8(json), C.size_t(len(json)), r)
	})
	if err != nil {
		return nil, err
	}
	out := &Receipt{
		Success:       r.success != 0,
		Nonce:         bigFrom(bytesOf(r.nonce[:])),
		ActualGasCost: bigFrom(bytesOf(r.actual_gas_cost[:])),
		ActualGasUsed: bigFrom(bytesOf(r.actual_gas_used[:])),
		BlockNumber:   uint64(r.block_number),
		Revert:        *revertFrom(&r.revert),
	}
	copy(out.UserOpHash[:], bytesOf(r.user_op_hash[:]))
	copy(out.Sender[:], bytesOf(r.sender[:]))
	copy(out.Paymaster[:], bytesOf(r.paymaster[:]))
	copy(out.TransactionHash[:], bytesOf(r.transaction_hash[:]))
	return out, nil
}

// Authorization is an EIP-7702 authorization (aa_authorization).
type Authorization struct {
	ChainID uint64
	Address Address // the delegate
	Nonce   uint64  // the address's transaction nonce it is valid for
	YParity uint8
	R, S    [32]byte
}

func (a *Authorization) record() C.aa_authorization {
	var r C.aa_authorization
	r.struct_size = C.sizeof_aa_authorization
	r.chain_id = C.uint64_t(a.ChainID)
	for i, b := range a.Address {
		r.address[i] = C.uint8_t(b)
	}
	r.nonce = C.uint64_t(a.Nonce)
	r.y_parity = C.uint8_t(a.YParity)
	for i := range a.R {
		r.r[i] = C.uint8_t(a.R[i])
		r.s[i] = C.uint8_t(a.S[i])
	}
	return r
}

func authorizationFrom(r *C.aa_authorization) Authorization {
	a := Authorization{ChainID: uint64(r.chain_id), Nonce: uint64(r.nonce), YParity: uint8(r.y_parity)}
	copy(a.Address[:], bytesOf(r.address[:]))
	copy(a.R[:], bytesOf(r.r[:]))
	copy(a.S[:], bytesOf(r.s[:]))
	return a
}

// Hash is the digest the authorization's signature signs
// (aa_authorization_hash); YParity, R and S are not part of it.
func (a *Authorization) Hash() (Hash, error) {
	r := a.record()
	var out Hash
	err := invoke(nil, offline, func() C.aa_status {
		return C.aa_authorization_hash(&r, (*C.uint8_t)(unsafe.Pointer(&out[0])))
	})
	return out, err
}
