package vantoraa

/*
#include "bridge.h"
*/
import "C"

import (
	"context"
	"math/big"
	"runtime"
	"time"
	"unsafe"
)

// Account is a smart account over a Context and a Signer (aa_account): a
// Tessel account at its counterfactual address (EntryPoint v0.7), or the
// signer's own address as an EIP-7702 account (EntryPoint v0.8). It keeps
// its context and signer alive until it is closed.
type Account struct {
	core    *accountCore
	ctx     *Context
	signer  *Signer
	address Address
	// A Tessel account's version and index; an EIP-7702 account's delegate.
	version, index uint32
	delegate       *Address
}

type accountCore struct {
	h      handle
	ctx    *contextCore
	signer *signerCore
}

func (a *accountCore) destroy(ptr unsafe.Pointer) {
	C.aa_account_destroy((*C.aa_account)(ptr))
	a.signer.h.release()
	a.ctx.h.release()
}

// NewAccount makes the Tessel account of the given version (0, 1 or 2) and
// index owned by signer, on c's chain.
func NewAccount(c *Context, signer *Signer, version, index uint32) (*Account, error) {
	a, err := newAccount(c, signer, func(cp *C.aa_context, sp *C.aa_signer, out **C.aa_account) C.aa_status {
		return C.aa_account_create(cp, sp, C.uint32_t(version), C.uint32_t(index), out)
	})
	if err != nil {
		return nil, err
	}
	a.version, a.index = version, index
	return a, nil
}

// NewEIP7702Account makes the EIP-7702 account of signer's own address,
// delegating to implementation (nil: Simple7702Account).
func NewEIP7702Account(c *Context, signer *Signer, implementation *Address) (*Account, error) {
	var impl *C.uint8_t
	var copyOf Address
	if implementation != nil {
		copyOf = *implementation
		impl = (*C.uint8_t)(unsafe.Pointer(&copyOf[0]))
	}
	a, err := newAccount(c, signer, func(cp *C.aa_context, sp *C.aa_signer, out **C.aa_account) C.aa_status {
		return C.aa_account_create_7702(cp, sp, impl, out)
	})
	if err != nil {
		return nil, err
	}
	a.delegate = &Simple7702Account
	if implementation != nil {
		a.delegate = &copyOf
	}
	return a, nil
}

func newAccount(c *Context, signer *Signer,
	create func(*C.aa_context, *C.aa_signer, **C.aa_account) C.aa_status) (*Account, error) {
	cp, err := c.core.h.acquire()
	if err != nil {
		return nil, err
	}
	sp, err := signer.core.h.acquire()
	if err != nil {
		c.core.h.release()
		return nil, err
	}
	var ptr *C.aa_account
	var address Address
	err = invoke(nil, hooked, func() C.aa_status {
		st := create((*C.aa_context)(cp), (*C.aa_signer)(sp), &ptr)
		if st == C.AA_OK {
			st = C.aa_account_get_address(ptr, (*C.uint8_t)(unsafe.Pointer(&address[0])))
		}
		return st
	})
	if err != nil {
		if ptr != nil {
			C.aa_account_destroy(ptr)
		}
		signer.core.h.release()
		c.core.h.release()
		return nil, err
	}
	core := &accountCore{ctx: c.core, signer: signer.core}
	core.h.init(unsafe.Pointer(ptr), core.destroy)
	a := &Account{core: core, ctx: c, signer: signer, address: address}
	runtime.SetFinalizer(a, (*Account).Close)
	return a, nil
}

// Close releases the account; its context and signer stay usable.
func (a *Account) Close() error {
	runtime.SetFinalizer(a, nil)
	a.core.h.close()
	return nil
}

// Address is the account's address: a Tessel account's counterfactual
// address, or an EIP-7702 account's key address.
func (a *Account) Address() Address { return a.address }

// Context is the context the account was made on.
func (a *Account) Context() *Context { return a.ctx }

// Signer is the account's signer.
func (a *Account) Signer() *Signer { return a.signer }

// Delegate is an EIP-7702 account's delegate, nil for a Tessel account.
func (a *Account) Delegate() *Address { return a.delegate }

// Version and Index are a Tessel account's (zero for an EIP-7702 account).
func (a *Account) Version() uint32 { return a.version }

// Index is a Tessel account's index.
func (a *Account) Index() uint32 { return a.index }

func (a *Account) use(fn func(*C.aa_account) error) error {
	ptr, err := a.core.h.acquire()
	if err != nil {
		return err
	}
	defer a.core.h.release()
	return fn((*C.aa_account)(ptr))
}

// Build makes the offline record of calls (aa_userop_build): nonce 0, the
// account's deployment code, zero gas and fees, no paymaster, a zero
// signature.
func (a *Account) Build(calls ...Call) (*UserOperation, error) {
	array, err := newCallArray(calls)
	if err != nil {
		return nil, err
	}
	defer array.free()
	var out *C.aa_userop
	err = a.use(func(p *C.aa_account) error {
		return invoke(nil, offline, func() C.aa_status { return C.aa_userop_build(p, array.calls, array.n, &out) })
	})
	if err != nil {
		return nil, err
	}
	return adoptUserOp(out), nil
}

// Send sends calls in one user operation and returns its hash: nonce,
// encoding, fees, sponsorship, estimate, signature and submission
// (aa_send_userop, or aa_send_userop_with when opts is not nil).
func (a *Account) Send(ctx context.Context, opts *SendOptions, calls ...Call) (Hash, error) {
	array, err := newCallArray(calls)
	if err != nil {
		return Hash{}, err
	}
	defer array.free()
	options := opts.record()
	defer C.free(unsafe.Pointer(options))
	var out Hash
	err = a.use(func(p *C.aa_account) error {
		return invoke(ctx, network, func() C.aa_status {
			o := (*C.uint8_t)(unsafe.Pointer(&out[0]))
			if options == nil {
				return C.aa_send_userop(p, array.calls, array.n, o)
			}
			return C.aa_send_userop_with(p, array.calls, array.n, options, o)
		})
	})
	if err != nil {
		return Hash{}, err
	}
	return out, nil
}

// Prepare runs every step of a send up to the final paymaster data,
// without signing or submitting (aa_prepare_userop).
func (a *Account) Prepare(ctx context.Context, opts *SendOptions, calls ...Call) (*UserOperation, error) {
	array, err := newCallArray(calls)
	if err != nil {
		return nil, err
	}
	defer array.free()
	options := opts.record()
	defer C.free(unsafe.Pointer(options))
	var out *C.aa_userop
	err = a.use(func(p *C.aa_account) error {
		return invoke(ctx, network, func() C.aa_status {
			return C.aa_prepare_userop(p, array.calls, array.n, options, &out)
		})
	})
	if err != nil {
		return nil, err
	}
	return adoptUserOp(out), nil
}

// Nonce reads the account's EntryPoint nonce for key.
func (a *Account) Nonce(ctx context.Context, key NonceKey) (*big.Int, error) {
	var out [32]byte
	err := a.use(func(p *C.aa_account) error {
		return invoke(ctx, network, func() C.aa_status {
			return C.aa_account_get_nonce(p, (*C.uint8_t)(unsafe.Pointer(&key[0])), (*C.uint8_t)(unsafe.Pointer(&out[0])))
		})
	})
	if err != nil {
		return nil, err
	}
	return bigFrom(out[:]), nil
}

// IsDeployed tells whether the account has code ("latest"); for an
// EIP-7702 account, whether its code is the delegation to its delegate.
func (a *Account) IsDeployed(ctx context.Context) (bool, error) {
	var out C.int32_t
	err := a.use(func(p *C.aa_account) error {
		return invoke(ctx, network, func() C.aa_status { return C.aa_account_is_deployed(p, &out) })
	})
	return out != 0, err
}

// SignAuthorization signs an EIP-7702 account's authorization for the
// address's transaction nonce (aa_account_sign_authorization).
func (a *Account) SignAuthorization(ctx context.Context, nonce uint64) (Authorization, error) {
	var r C.aa_authorization
	r.struct_size = C.sizeof_aa_authorization
	err := a.use(func(p *C.aa_account) error {
		return invoke(ctx, network, func() C.aa_status { return C.aa_account_sign_authorization(p, C.uint64_t(nonce), &r) })
	})
	if err != nil {
		return Authorization{}, err
	}
	return authorizationFrom(&r), nil
}

// WrapSignature wraps a Tessel account's signature for verifiers while the
// account may not be deployed (ERC-6492, aa_account_wrap_signature).
func (a *Account) WrapSignature(signature []byte) ([]byte, error) {
	var out *C.uint8_t
	var n C.size_t
	err := a.use(func(p *C.aa_account) error {
		return invoke(nil, offline, func() C.aa_status {
			return C.aa_account_wrap_signature(p, ptr8(signature), C.size_t(len(signature)), &out, &n)
		})
	})
	if err != nil {
		return nil, err
	}
	return takeBuffer(out, n), nil
}

// Status tells where an operation stands (aa_get_user_operation_status).
func (a *Account) Status(ctx context.Context, userOpHash Hash) (OperationStatus, error) {
	var out C.int32_t
	err := a.use(func(p *C.aa_account) error {
		return invoke(ctx, network, func() C.aa_status {
			return C.aa_get_user_operation_status(p, (*C.uint8_t)(unsafe.Pointer(&userOpHash[0])), &out)
		})
	})
	return OperationStatus(out), err
}

// WaitForReceipt polls for an operation's receipt and returns its JSON
// text (aa_wait_for_user_operation_receipt). Zero durations mean the
// library's defaults (60 s, every 2 s); ctx's deadline also bounds the
// wait (ErrReceiptTimeout when it comes first).
func (a *Account) WaitForReceipt(ctx context.Context, userOpHash Hash, timeout, pollInterval time.Duration) ([]byte, error) {
	if deadline, ok := ctx.Deadline(); ok {
		left := time.Until(deadline)
		if left < time.Millisecond {
			left = time.Millisecond
		}
		if timeout == 0 && left < 60*time.Second || timeout > left {
			timeout = left
		}
	}
	var out *C.uint8_t
	var n C.size_t
	err := a.use(func(p *C.aa_account) error {
		return invoke(ctx, network, func() C.aa_status {
			return C.aa_wait_for_user_operation_receipt(p, (*C.uint8_t)(unsafe.Pointer(&userOpHash[0])),
				millis(timeout), millis(pollInterval), &out, &n)
		})
	})
	if err != nil {
		return nil, err
	}
	return takeBuffer(out, n), nil
}

// WaitForReceiptTyped is WaitForReceipt with the receipt read as a Receipt.
func (a *Account) WaitForReceiptTyped(ctx context.Context, userOpHash Hash, timeout, pollInterval time.Duration) (*Receipt, error) {
	json, err := a.WaitForReceipt(ctx, userOpHash, timeout, pollInterval)
	if err != nil {
		return nil, err
	}
	return ReadReceipt(json)
}
