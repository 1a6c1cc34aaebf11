package vantoraa

/*
#include "bridge.h"
*/
import "C"

import (
	"context"
	"errors"
	"fmt"
	"os"
	"runtime/cgo"
	"runtime/debug"
	"sync"
	"unsafe"
)

// frame is one Go call into the library: its context.Context, and what the
// host callbacks it ran reported. The C side keeps the frame's handle value
// for the calling thread only while the call runs.
type frame struct {
	ctx      context.Context
	mu       sync.Mutex
	failures []error
}

func (f *frame) record(err error) {
	f.mu.Lock()
	f.failures = append(f.failures, err)
	f.mu.Unlock()
}

// finish gives a failed call its cause. Failures of callbacks whose call
// still succeeded (a logger that panicked, say) cannot change the library's
// result: they are written to standard error.
func (f *frame) finish(err *Error) {
	f.mu.Lock()
	failures := f.failures
	f.mu.Unlock()
	if err != nil {
		switch {
		case len(failures) > 0:
			err.Cause = failures[0]
		case err.Status == ErrCancelled && f.ctx.Err() != nil:
			err.Cause = f.ctx.Err()
		}
		return
	}
	for _, failure := range failures {
		fmt.Fprintf(os.Stderr, "vantoraa: a callback failed during a call that succeeded: %v\n", failure)
	}
}

// frameOf is the frame of a handle value the C side passed (nil for 0).
func frameOf(h C.uintptr_t) *frame {
	if h == 0 {
		return nil
	}
	return cgo.Handle(h).Value().(*frame)
}

func (f *frame) context() context.Context {
	if f == nil {
		return context.Background()
	}
	return f.ctx
}

// guard runs body for the library; a panic becomes a *PanicError and an
// error is recorded in the frame. It returns whether body returned nil.
func guard(f *frame, name string, body func() error) (ok bool) {
	defer func() {
		if v := recover(); v != nil {
			report(f, &PanicError{Callback: name, Value: v, Stack: debug.Stack()})
			ok = false
		}
	}()
	if err := body(); err != nil {
		report(f, err)
		return false
	}
	return true
}

func report(f *frame, err error) {
	if f != nil {
		f.record(err)
		return
	}
	// Called outside any call of this package (C code of the host sharing
	// a handle): nobody to hand the failure to.
	fmt.Fprintf(os.Stderr, "vantoraa: a callback failed outside a call of this package: %v\n", err)
}

// statusOf is the status a failing middleware returns: the status of an
// *Error or a Status it failed with, else fallback.
func statusOf(err error, fallback Status) C.aa_status {
	var e *Error
	if errors.As(err, &e) && e.Status != StatusOK {
		return C.aa_status(e.Status)
	}
	var s Status
	if errors.As(err, &s) && s != StatusOK {
		return C.aa_status(s)
	}
	return C.aa_status(fallback)
}

func cBytes(p *C.uint8_t, n C.size_t) []byte {
	if p == nil || n == 0 {
		return []byte{}
	}
	return C.GoBytes(unsafe.Pointer(p), C.int(n))
}

//export vgoSign
func vgoSign(handle, frameHandle C.uintptr_t, kind C.int, data *C.uint8_t, n C.size_t, out *C.uint8_t) C.int {
	f := frameOf(frameHandle)
	names := [...]string{"sign_hash", "sign_message", "sign_typed_data_hash"}
	var sig [65]byte
	ok := guard(f, names[kind], func() error {
		host := cgo.Handle(handle).Value().(HostSigner)
		var err error
		switch kind {
		case 0:
			sig, err = host.SignHash(f.context(), Hash(cBytes(data, 32)))
		case 1:
			sig, err = host.SignMessage(f.context(), cBytes(data, n))
		default:
			sig, err = host.SignTypedDataHash(f.context(), Hash(cBytes(data, 32)))
		}
		return err
	})
	if !ok {
		return 1
	}
	copy(unsafe.Slice((*byte)(unsafe.Pointer(out)), 65), sig[:])
	return 0
}

// contexts finds the Context of a middleware call by its C pointer (the
// middleware callbacks carry no user data). Weak, so that a middleware
// never keeps its context alive.
var contexts sync.Map // uintptr -> weak.Pointer[Context]

func contextOf(ptr *C.aa_context) *Context {
	if v, ok := contexts.Load(uintptr(unsafe.Pointer(ptr))); ok {
		if c := loadWeak(v); c != nil {
			return c
		}
	}
	return nil
}

var errUnknownContext = errors.New("vantoraa: middleware called for a context this package does not hold")

//export vgoGas
func vgoGas(frameHandle C.uintptr_t, ptr *C.aa_context, out *C.aa_gas_price) C.aa_status {
	f := frameOf(frameHandle)
	var price GasPrice
	var failure error
	ok := guard(f, "gas middleware", func() error {
		c := contextOf(ptr)
		if c == nil {
			return errUnknownContext
		}
		fn := c.gas.Load()
		if fn == nil {
			return errUnknownContext
		}
		var err error
		price, err = (*fn)(f.context(), c)
		failure = err
		return err
	})
	if !ok {
		return statusOf(failure, ErrRPC)
	}
	out.max_fee_per_gas = C.uint64_t(price.MaxFeePerGas)
	out.max_priority_fee_per_gas = C.uint64_t(price.MaxPriorityFeePerGas)
	return C.AA_OK
}

//export vgoPaymaster
func vgoPaymaster(frameHandle C.uintptr_t, ptr *C.aa_context, json *C.uint8_t, n C.size_t, entryPoint *C.char,
	chainID C.uint64_t, isFinal C.int32_t, out *C.aa_paymaster_result) C.aa_status {
	f := frameOf(frameHandle)
	var result PaymasterResult
	var failure error
	ok := guard(f, "paymaster middleware", func() error {
		c := contextOf(ptr)
		if c == nil {
			return errUnknownContext
		}
		fn := c.paymaster.Load()
		if fn == nil {
			return errUnknownContext
		}
		var err error
		result, err = (*fn)(f.context(), c, PaymasterRequest{
			UserOpJSON: cBytes(json, n),
			EntryPoint: goString(entryPoint),
			ChainID:    uint64(chainID),
			Final:      isFinal != 0,
		})
		failure = err
		return err
	})
	if !ok {
		return statusOf(failure, ErrPaymaster)
	}
	// Nothing can fail once the data block is handed over.
	for i, b := range result.Paymaster {
		out.paymaster[i] = C.uint8_t(b)
	}
	out.paymaster_verification_gas_limit = C.uint64_t(result.VerificationGasLimit)
	out.paymaster_post_op_gas_limit = C.uint64_t(result.PostOpGasLimit)
	out.paymaster_data = nil
	out.paymaster_data_len = 0
	if len(result.Data) > 0 {
		out.paymaster_data = (*C.uint8_t)(C.CBytes(result.Data))
		out.paymaster_data_len = C.size_t(len(result.Data))
	}
	return C.AA_OK
}

//export vgoTransport
func vgoTransport(handle, frameHandle C.uintptr_t, url *C.char, body *C.uint8_t, n C.size_t,
	outResponse **C.uint8_t, outLen *C.size_t) C.int {
	f := frameOf(frameHandle)
	var reply []byte
	ok := guard(f, "transport", func() error {
		fn := cgo.Handle(handle).Value().(TransportFunc)
		var err error
		reply, err = fn(f.context(), goString(url), cBytes(body, n))
		return err
	})
	if !ok {
		return 1
	}
	*outResponse = nil
	*outLen = 0
	if len(reply) > 0 {
		*outResponse = (*C.uint8_t)(C.CBytes(reply))
		*outLen = C.size_t(len(reply))
	}
	return 0
}

//export vgoCancel
func vgoCancel(handle, frameHandle C.uintptr_t) C.int {
	f := frameOf(frameHandle)
	if f != nil {
		select {
		case <-f.ctx.Done():
			return 1
		default:
		}
	}
	if handle == 0 {
		return 0
	}
	stop := false
	ok := guard(f, "cancel", func() error {
		stop = cgo.Handle(handle).Value().(func() bool)()
		return nil
	})
	// A hook that panics can no longer vouch for the operation: stop it.
	if !ok || stop {
		return 1
	}
	return 0
}

//export vgoLog
func vgoLog(handle, frameHandle C.uintptr_t, line *C.char) {
	f := frameOf(frameHandle)
	text := goString(line)
	guard(f, "logger", func() error {
		cgo.Handle(handle).Value().(func(string))(text)
		return nil
	})
}
