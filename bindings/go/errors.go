package vantoraa

/*
#include "bridge.h"
*/
import "C"

import (
	"context"
	"errors"
	"fmt"
	"runtime"
	"runtime/cgo"
)

// Status is an aa_status of the C interface. A Status is an error too, so
// that errors.Is(err, ErrRPC) tells the status of an *Error.
type Status int32

// The statuses of the C interface (the AA_ prefix dropped).
const (
	StatusOK             Status = C.AA_OK
	ErrNullArgument      Status = C.AA_ERR_NULL_ARGUMENT
	ErrOutOfMemory       Status = C.AA_ERR_OUT_OF_MEMORY
	ErrInvalidPrivateKey Status = C.AA_ERR_INVALID_PRIVATE_KEY
	ErrInvalidVersion    Status = C.AA_ERR_INVALID_VERSION
	ErrNullContext       Status = C.AA_ERR_NULL_CONTEXT
	ErrNullAccount       Status = C.AA_ERR_NULL_ACCOUNT
	ErrNullUserOp        Status = C.AA_ERR_NULL_USEROP
	ErrAddressDerivation Status = C.AA_ERR_ADDRESS_DERIVATION
	ErrEncoding          Status = C.AA_ERR_ENCODING
	ErrHash              Status = C.AA_ERR_HASH
	ErrSigning           Status = C.AA_ERR_SIGNING
	ErrRPC               Status = C.AA_ERR_RPC
	ErrGasEstimation     Status = C.AA_ERR_GAS_ESTIMATION
	ErrPaymaster         Status = C.AA_ERR_PAYMASTER
	ErrInvalidCalls      Status = C.AA_ERR_INVALID_CALLS
	ErrJSONParse         Status = C.AA_ERR_JSON_PARSE
	ErrJSONSerialize     Status = C.AA_ERR_JSON_SERIALIZE
	ErrNoGasMiddleware   Status = C.AA_ERR_NO_GAS_MIDDLEWARE
	ErrReceiptTimeout    Status = C.AA_ERR_RECEIPT_TIMEOUT
	ErrReceipt           Status = C.AA_ERR_RECEIPT
	ErrNullSigner        Status = C.AA_ERR_NULL_SIGNER
	ErrCancelled         Status = C.AA_ERR_CANCELLED
	ErrInvalidArgument   Status = C.AA_ERR_INVALID_ARGUMENT
	ErrAccountCode       Status = C.AA_ERR_ACCOUNT_CODE
)

// StatusName is the library's name of a status ("AA_ERR_RPC"), or
// "AA_ERR_UNKNOWN" for a value it does not know.
func StatusName(s Status) string { return C.GoString(C.aa_status_name(C.aa_status(s))) }

// Error is the status's name, so that a Status can stand as an error.
func (s Status) Error() string { return StatusName(s) }

// String is the status's name.
func (s Status) String() string { return StatusName(s) }

// ErrClosed is returned by the methods of a handle that was closed.
var ErrClosed = errors.New("vantoraa: handle is closed")

// RPCError is the record of the last JSON-RPC error reply of a failed
// network call (aa_get_last_rpc_error).
type RPCError struct {
	Code       int64  // the reply's error code (0 when missing)
	HTTPStatus int32  // HTTP status of the reply, 0 when a transport callback answered
	Method     string // the method that failed
	Message    string // the server's message text
	Data       string // the error's "data" member as compact JSON text, "" when absent
}

// Error is a failure reported by the library.
type Error struct {
	Status   Status    // the aa_status the call returned
	Message  string    // the message the library recorded for it ("" when none)
	RPCError *RPCError // network calls: the last JSON-RPC error reply, or nil
	Revert   *Revert   // network calls: the reason that reply carried, or nil
	// Cause is what made a host callback fail during the call (its error,
	// or a *PanicError), or the context.Context's error when the call was
	// cancelled through it; nil otherwise.
	Cause error
}

func (e *Error) Error() string {
	text := fmt.Sprintf("%s (%d)", StatusName(e.Status), int32(e.Status))
	if e.Message != "" {
		text += ": " + e.Message
	}
	if e.RPCError != nil {
		text += fmt.Sprintf(" [%s answered %d %q]", e.RPCError.Method, e.RPCError.Code, e.RPCError.Message)
	}
	if e.Revert != nil {
		text += " reason: " + e.Revert.String()
	}
	if e.Cause != nil {
		text += " (cause: " + e.Cause.Error() + ")"
	}
	return text
}

// Is reports whether target is the Status of e.
func (e *Error) Is(target error) bool {
	s, ok := target.(Status)
	return ok && s == e.Status
}

// Unwrap gives the Cause.
func (e *Error) Unwrap() error { return e.Cause }

// PanicError is a host callback's panic, recovered at the boundary.
type PanicError struct {
	Callback string // "sign_hash", "gas middleware", "transport", ...
	Value    any    // what was passed to panic
	Stack    []byte // the callback's stack when it panicked
}

func (p *PanicError) Error() string {
	return fmt.Sprintf("vantoraa: %s callback panicked: %v", p.Callback, p.Value)
}

// Unwrap gives the panic value when it is an error.
func (p *PanicError) Unwrap() error {
	if err, ok := p.Value.(error); ok {
		return err
	}
	return nil
}

// lastRPCError reads the calling thread's record of the last error reply.
func lastRPCError() *RPCError {
	var r C.aa_rpc_error
	if C.aa_get_last_rpc_error(&r) == 0 {
		return nil
	}
	return &RPCError{
		Code:       int64(r.code),
		HTTPStatus: int32(r.http_status),
		Method:     goString(r.method),
		Message:    goString(r.message),
		Data:       goString(r.data),
	}
}

func lastRevert() *Revert {
	r := newRevertRecord()
	if C.aa_get_last_revert(&r) == 0 {
		return nil
	}
	return revertFrom(&r)
}

func goString(p *C.char) string {
	if p == nil {
		return ""
	}
	return C.GoString(p)
}

// callKind tells how much of the thread's state a failure carries.
type callKind int

const (
	offline callKind = iota // the message only
	hooked                  // may run host callbacks: a frame, the message
	network                 // a frame, the message, the RPC error and the revert
)

// invoke runs fn (one library call) on a locked OS thread and turns a
// failing status into an *Error read on that same thread. With a frame, the
// host callbacks that the call runs find ctx and record their failures.
func invoke(ctx context.Context, kind callKind, fn func() C.aa_status) error {
	runtime.LockOSThread()
	defer runtime.UnlockOSThread()
	if kind == offline {
		if st := fn(); st != C.AA_OK {
			return &Error{Status: Status(st), Message: C.GoString(C.aa_get_last_error())}
		}
		return nil
	}
	if ctx == nil {
		ctx = context.Background()
	}
	f := &frame{ctx: ctx}
	h := cgo.NewHandle(f)
	defer h.Delete()
	previous := C.vgo_enter(C.uintptr_t(h))
	st := fn()
	var err *Error
	if st != C.AA_OK {
		err = &Error{Status: Status(st), Message: C.GoString(C.aa_get_last_error())}
		if kind == network {
			err.RPCError = lastRPCError()
			err.Revert = lastRevert()
		}
	}
	C.vgo_leave(previous)
	f.finish(err)
	if err != nil {
		return err
	}
	return nil
}
