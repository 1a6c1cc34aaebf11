package vantoraa

/*
#include "bridge.h"
*/
import "C"

import (
	"context"
	"runtime"
	"runtime/cgo"
	"sync/atomic"
	"time"
	"unsafe"
	"weak"
)

// GasFunc is a host gas middleware: the fees of a send on c. An error ends
// the send with its status when it is an *Error or a Status, else ErrRPC;
// the send's error unwraps to it.
type GasFunc func(ctx context.Context, c *Context) (GasPrice, error)

// PaymasterFunc is a host paymaster middleware: the sponsorship of a send
// on c. An error ends the send with its status when it is an *Error or a
// Status, else ErrPaymaster. Context.PaymasterVantor takes the same
// request, so a PaymasterFunc may wrap it.
type PaymasterFunc func(ctx context.Context, c *Context, req PaymasterRequest) (PaymasterResult, error)

// TransportFunc carries one JSON-RPC request: POST body (compact JSON) to
// url and return the response body. An error means "no response".
type TransportFunc func(ctx context.Context, url string, body []byte) ([]byte, error)

// HTTPOptions are the built-in HTTP client's limits and the context's
// cancel hook (aa_http_options). Zero durations mean no limit of the
// library's own; they are sent as whole milliseconds.
type HTTPOptions struct {
	ConnectTimeout   time.Duration
	RequestTimeout   time.Duration
	ReuseConnections bool
	// Cancel, when set, is polled while a network operation blocks; true
	// stops it with ErrCancelled. Each call's context.Context stops it
	// too, with or without Cancel.
	Cancel func() bool
}

// Context is one chain and one JSON-RPC endpoint, with the hooks of its
// operations (aa_context).
type Context struct {
	core    *contextCore
	chainID uint64

	gas       atomic.Pointer[GasFunc]
	paymaster atomic.Pointer[PaymasterFunc]
}

// contextCore is what outlives a Context's Close until the last account
// lets go; it never refers back to the Context, so that the Context's
// finalizer can run.
type contextCore struct {
	h handle
	// Handles the library holds as user data; deleted once replaced or
	// once the context is destroyed.
	transport, log, cancel cgo.Handle
}

// NewContext makes a context for chainID whose endpoint is rpcURL.
func NewContext(chainID uint64, rpcURL string) (*Context, error) {
	return newContext(chainID, rpcURL, "")
}

// NewHostedContext makes a context for chainID on the hosted endpoint of
// projectID.
func NewHostedContext(chainID uint64, projectID string) (*Context, error) {
	return newContext(chainID, "", projectID)
}

func newContext(chainID uint64, rpcURL, projectID string) (*Context, error) {
	url := C.CString(rpcURL)
	defer C.free(unsafe.Pointer(url))
	project := C.CString(projectID)
	defer C.free(unsafe.Pointer(project))
	var ptr *C.aa_context
	err := invoke(nil, offline, func() C.aa_status {
		return C.aa_context_create(project, nil, url, C.uint64_t(chainID), &ptr)
	})
	if err != nil {
		return nil, err
	}
	c := &Context{chainID: chainID, core: &contextCore{}}
	c.core.h.init(unsafe.Pointer(ptr), c.core.destroy)
	// The cancel hook is always installed: it is how a call's
	// context.Context stops the call.
	if err := invoke(nil, offline, func() C.aa_status {
		return C.vgo_set_http_options(ptr, 0, 0, 0, 0)
	}); err != nil {
		C.aa_context_destroy(ptr)
		return nil, err
	}
	contexts.Store(uintptr(unsafe.Pointer(ptr)), weak.Make(c))
	runtime.SetFinalizer(c, (*Context).Close)
	return c, nil
}

func (c *contextCore) destroy(ptr unsafe.Pointer) {
	contexts.Delete(uintptr(ptr))
	C.aa_context_destroy((*C.aa_context)(ptr))
	for _, h := range []cgo.Handle{c.transport, c.log, c.cancel} {
		if h != 0 {
			h.Delete()
		}
	}
}

// Close releases the context (after the accounts that use it are closed).
func (c *Context) Close() error {
	runtime.SetFinalizer(c, nil)
	c.core.h.close()
	return nil
}

// ChainID is the chain the context was made for.
func (c *Context) ChainID() uint64 { return c.chainID }

// use runs fn with the context's pointer, kept alive for the call.
func (c *Context) use(fn func(*C.aa_context) error) error {
	ptr, err := c.core.h.acquire()
	if err != nil {
		return err
	}
	defer c.core.h.release()
	return fn((*C.aa_context)(ptr))
}

func (c *Context) set(fn func(*C.aa_context) C.aa_status) error {
	return c.use(func(ptr *C.aa_context) error {
		return invoke(nil, offline, func() C.aa_status { return fn(ptr) })
	})
}

// swap stores a new user-data handle in *slot once the library holds it,
// and deletes the one it replaced.
func swap(slot *cgo.Handle, h cgo.Handle) {
	if old := *slot; old != 0 {
		old.Delete()
	}
	*slot = h
}

// SetGasMiddleware makes fn the gas middleware of sends on c; nil removes
// it. Set hooks before the context is shared.
func (c *Context) SetGasMiddleware(fn GasFunc) error {
	kind := C.int(C.VGO_HOST)
	if fn == nil {
		kind = C.VGO_NONE
	} else {
		c.gas.Store(&fn)
	}
	err := c.set(func(p *C.aa_context) C.aa_status { return C.vgo_set_gas(p, kind) })
	if err == nil && fn == nil {
		c.gas.Store(nil)
	}
	return err
}

// UseGasVantor makes the library's aa_gas_vantor (the endpoint's
// vantor_getUserOperationGasPrice, "fast" tier) the gas middleware.
func (c *Context) UseGasVantor() error {
	return c.set(func(p *C.aa_context) C.aa_status { return C.vgo_set_gas(p, C.VGO_BUILTIN) })
}

// UseGasNode makes the library's aa_gas_node (any standard node) the gas
// middleware.
func (c *Context) UseGasNode() error {
	return c.set(func(p *C.aa_context) C.aa_status { return C.vgo_set_gas(p, C.VGO_BUILTIN_NODE) })
}

// SetPaymasterMiddleware makes fn the paymaster middleware of sends on c;
// nil removes it.
func (c *Context) SetPaymasterMiddleware(fn PaymasterFunc) error {
	kind := C.int(C.VGO_HOST)
	if fn == nil {
		kind = C.VGO_NONE
	} else {
		c.paymaster.Store(&fn)
	}
	err := c.set(func(p *C.aa_context) C.aa_status { return C.vgo_set_paymaster(p, kind) })
	if err == nil && fn == nil {
		c.paymaster.Store(nil)
	}
	return err
}

// UsePaymasterVantor makes the library's aa_paymaster_vantor (the
// endpoint's ERC-7677 service) the paymaster middleware.
func (c *Context) UsePaymasterVantor() error {
	return c.set(func(p *C.aa_context) C.aa_status { return C.vgo_set_paymaster(p, C.VGO_BUILTIN) })
}

// SetHTTPTransport routes every JSON-RPC request of c through fn; nil
// restores the built-in HTTP client.
func (c *Context) SetHTTPTransport(fn TransportFunc) error {
	var h cgo.Handle
	if fn != nil {
		h = cgo.NewHandle(fn)
	}
	err := c.set(func(p *C.aa_context) C.aa_status { return C.vgo_set_transport(p, C.uintptr_t(h)) })
	if err != nil {
		if h != 0 {
			h.Delete()
		}
		return err
	}
	swap(&c.core.transport, h)
	return nil
}

// SetHTTPOptions sets every HTTP option at once.
func (c *Context) SetHTTPOptions(o HTTPOptions) error {
	var h cgo.Handle
	if o.Cancel != nil {
		h = cgo.NewHandle(o.Cancel)
	}
	err := c.set(func(p *C.aa_context) C.aa_status {
		reuse := C.int32_t(0)
		if o.ReuseConnections {
			reuse = 1
		}
		return C.vgo_set_http_options(p, millis(o.ConnectTimeout), millis(o.RequestTimeout), reuse, C.uintptr_t(h))
	})
	if err != nil {
		if h != 0 {
			h.Delete()
		}
		return err
	}
	swap(&c.core.cancel, h)
	return nil
}

// millis is d in whole milliseconds, rounded up, capped at 2^32-1.
func millis(d time.Duration) C.uint32_t {
	if d <= 0 {
		return 0
	}
	ms := (d + time.Millisecond - 1) / time.Millisecond
	if ms > 0xffffffff {
		ms = 0xffffffff
	}
	return C.uint32_t(ms)
}

// SetLog routes c's warning lines (one per JSON-RPC error reply) to fn,
// called on the operation's goroutine; nil restores standard error. A
// panic of fn is recovered: the operation's result stands.
func (c *Context) SetLog(fn func(line string)) error {
	var h cgo.Handle
	if fn != nil {
		h = cgo.NewHandle(fn)
	}
	err := c.set(func(p *C.aa_context) C.aa_status { return C.vgo_set_log(p, C.uintptr_t(h)) })
	if err != nil {
		if h != 0 {
			h.Delete()
		}
		return err
	}
	swap(&c.core.log, h)
	return nil
}

// SetPaymasterContext sets the ERC-7677 context (one JSON object) the
// built-in paymaster sends; nil clears it.
func (c *Context) SetPaymasterContext(json []byte) error {
	return c.set(func(p *C.aa_context) C.aa_status {
		if json == nil {
			return C.aa_context_set_paymaster_context(p, nil, 0)
		}
		return C.aa_context_set_paymaster_context(p, ptr8(json), C.size_t(len(json)))
	})
}

// GasVantor asks the endpoint for vantor_getUserOperationGasPrice ("fast").
func (c *Context) GasVantor(ctx context.Context) (GasPrice, error) {
	return c.gasCall(ctx, func(p *C.aa_context, out *C.aa_gas_price) C.aa_status { return C.aa_gas_vantor(p, out) })
}

// GasNode asks a standard node: 2 x base fee + tip, and the tip.
func (c *Context) GasNode(ctx context.Context) (GasPrice, error) {
	return c.gasCall(ctx, func(p *C.aa_context, out *C.aa_gas_price) C.aa_status { return C.aa_gas_node(p, out) })
}

func (c *Context) gasCall(ctx context.Context, fn func(*C.aa_context, *C.aa_gas_price) C.aa_status) (GasPrice, error) {
	var out C.aa_gas_price
	err := c.use(func(p *C.aa_context) error {
		return invoke(ctx, network, func() C.aa_status { return fn(p, &out) })
	})
	if err != nil {
		return GasPrice{}, err
	}
	return GasPrice{MaxFeePerGas: uint64(out.max_fee_per_gas), MaxPriorityFeePerGas: uint64(out.max_priority_fee_per_gas)}, nil
}

// PaymasterVantor asks the endpoint's ERC-7677 service for stub or final
// sponsorship data (aa_paymaster_vantor).
func (c *Context) PaymasterVantor(ctx context.Context, req PaymasterRequest) (PaymasterResult, error) {
	ep := C.CString(req.EntryPoint)
	defer C.free(unsafe.Pointer(ep))
	final := C.int32_t(0)
	if req.Final {
		final = 1
	}
	var out C.aa_paymaster_result
	err := c.use(func(p *C.aa_context) error {
		return invoke(ctx, network, func() C.aa_status {
			return C.aa_paymaster_vantor(p, ptr8(req.UserOpJSON), C.size_t(len(req.UserOpJSON)), ep,
				C.uint64_t(req.ChainID), final, &out)
		})
	})
	if err != nil {
		return PaymasterResult{}, err
	}
	r := PaymasterResult{
		Data:                 takeBuffer(out.paymaster_data, out.paymaster_data_len),
		VerificationGasLimit: uint64(out.paymaster_verification_gas_limit),
		PostOpGasLimit:       uint64(out.paymaster_post_op_gas_limit),
	}
	copy(r.Paymaster[:], bytesOf(out.paymaster[:]))
	return r, nil
}

// VerifySignature tells whether signature is valid for address and hash,
// whatever signs for the address (aa_verify_signature): a plain key, a
// deployed account (ERC-1271), or an undeployed one whose signature is
// wrapped (ERC-6492, Account.WrapSignature). One eth_call.
func (c *Context) VerifySignature(ctx context.Context, address Address, hash Hash, signature []byte) (bool, error) {
	var valid C.int32_t
	err := c.use(func(p *C.aa_context) error {
		return invoke(ctx, network, func() C.aa_status {
			return C.aa_verify_signature(p, (*C.uint8_t)(unsafe.Pointer(&address[0])),
				(*C.uint8_t)(unsafe.Pointer(&hash[0])), ptr8(signature), C.size_t(len(signature)), &valid)
		})
	})
	return valid != 0, err
}
