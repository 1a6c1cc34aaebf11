package vantoraa

/*
#include "bridge.h"
*/
import "C"

import (
	"context"
	"runtime"
	"unsafe"
)

// UserOperation is a user-operation record (aa_userop), made by
// Account.Build or Account.Prepare. It remembers its EntryPoint and may
// outlive its account. It must not be used from two goroutines at once.
type UserOperation struct {
	core *userOpCore
}

type userOpCore struct{ h handle }

func destroyUserOp(ptr unsafe.Pointer) { C.aa_userop_destroy((*C.aa_userop)(ptr)) }

func adoptUserOp(ptr *C.aa_userop) *UserOperation {
	core := &userOpCore{}
	core.h.init(unsafe.Pointer(ptr), destroyUserOp)
	op := &UserOperation{core: core}
	runtime.SetFinalizer(op, (*UserOperation).Close)
	return op
}

// Close releases the record.
func (op *UserOperation) Close() error {
	runtime.SetFinalizer(op, nil)
	op.core.h.close()
	return nil
}

func (op *UserOperation) use(fn func(*C.aa_userop) error) error {
	ptr, err := op.core.h.acquire()
	if err != nil {
		return err
	}
	defer op.core.h.release()
	return fn((*C.aa_userop)(ptr))
}

func (op *UserOperation) withAccount(a *Account, fn func(*C.aa_userop, *C.aa_account) error) error {
	return op.use(func(p *C.aa_userop) error {
		return a.use(func(ap *C.aa_account) error { return fn(p, ap) })
	})
}

// Hash is the record's user-operation hash (aa_userop_hash): EntryPoint
// v0.7's, or v0.8's EIP-712 hash, bound to the record's chain id.
func (op *UserOperation) Hash(a *Account) (Hash, error) {
	var out Hash
	err := op.withAccount(a, func(p *C.aa_userop, ap *C.aa_account) error {
		return invoke(nil, offline, func() C.aa_status {
			return C.aa_userop_hash(p, ap, (*C.uint8_t)(unsafe.Pointer(&out[0])))
		})
	})
	if err != nil {
		return Hash{}, err
	}
	return out, nil
}

// Sign signs the record's hash with a's signer and stores the signature
// (aa_userop_sign). ctx bounds a JSON-RPC signer's request and is handed to
// a HostSigner.
func (op *UserOperation) Sign(ctx context.Context, a *Account) error {
	return op.withAccount(a, func(p *C.aa_userop, ap *C.aa_account) error {
		return invoke(ctx, network, func() C.aa_status { return C.aa_userop_sign(p, ap) })
	})
}

// SetSignature stores a signature made elsewhere, as given.
func (op *UserOperation) SetSignature(signature []byte) error {
	return op.use(func(p *C.aa_userop) error {
		return invoke(nil, offline, func() C.aa_status {
			return C.aa_userop_set_signature(p, ptr8(signature), C.size_t(len(signature)))
		})
	})
}

// SetAuthorization attaches an authorization to an EntryPoint v0.8 record;
// nil removes it.
func (op *UserOperation) SetAuthorization(auth *Authorization) error {
	var r C.aa_authorization
	var rp *C.aa_authorization
	if auth != nil {
		r = auth.record()
		rp = &r
	}
	return op.use(func(p *C.aa_userop) error {
		return invoke(nil, offline, func() C.aa_status { return C.aa_userop_set_authorization(p, rp) })
	})
}

// JSON is the record as compact JSON text (aa_userop_to_json).
func (op *UserOperation) JSON() ([]byte, error) {
	var out *C.uint8_t
	var n C.size_t
	err := op.use(func(p *C.aa_userop) error {
		return invoke(nil, offline, func() C.aa_status { return C.aa_userop_to_json(p, &out, &n) })
	})
	if err != nil {
		return nil, err
	}
	return takeBuffer(out, n), nil
}

// ApplyGasJSON merges a gas result object into the record.
func (op *UserOperation) ApplyGasJSON(json []byte) error {
	return op.use(func(p *C.aa_userop) error {
		return invoke(nil, offline, func() C.aa_status {
			return C.aa_userop_apply_gas_json(p, ptr8(json), C.size_t(len(json)))
		})
	})
}

// ApplyPaymasterJSON merges a paymaster result object into the record's
// paymasterAndData.
func (op *UserOperation) ApplyPaymasterJSON(json []byte) error {
	return op.use(func(p *C.aa_userop) error {
		return invoke(nil, offline, func() C.aa_status {
			return C.aa_userop_apply_paymaster_json(p, ptr8(json), C.size_t(len(json)))
		})
	})
}

// Send submits the record as it stands through a's context and returns its
// hash (aa_userop_send).
func (op *UserOperation) Send(ctx context.Context, a *Account) (Hash, error) {
	var out Hash
	err := op.withAccount(a, func(p *C.aa_userop, ap *C.aa_account) error {
		return invoke(ctx, network, func() C.aa_status {
			return C.aa_userop_send(p, ap, (*C.uint8_t)(unsafe.Pointer(&out[0])))
		})
	})
	if err != nil {
		return Hash{}, err
	}
	return out, nil
}

// MaxBumpPercent is the largest bumpPercent Replace accepts.
const MaxBumpPercent = C.AA_REPLACE_MAX_BUMP_PERCENT

// Replace submits the replacement of this submitted operation with both
// fees raised by at least bumpPercent (0: the library's default; at most
// MaxBumpPercent) and returns its hash (aa_userop_replace); on success the
// record is the replacement.
func (op *UserOperation) Replace(ctx context.Context, a *Account, bumpPercent uint32) (Hash, error) {
	var out Hash
	err := op.withAccount(a, func(p *C.aa_userop, ap *C.aa_account) error {
		return invoke(ctx, network, func() C.aa_status {
			return C.aa_userop_replace(p, ap, C.uint32_t(bumpPercent), (*C.uint8_t)(unsafe.Pointer(&out[0])))
		})
	})
	if err != nil {
		return Hash{}, err
	}
	return out, nil
}
