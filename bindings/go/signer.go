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
	"runtime/debug"
	"unsafe"
)

// Signer is a key holder of the library (aa_signer): a local key, a
// generated key, a JSON-RPC signer, or a HostSigner written in Go.
type Signer struct {
	core *signerCore
}

type signerCore struct {
	h    handle
	host cgo.Handle         // a host signer's Go side, else 0
	data *C.vgo_signer_data // a host signer's C side, else nil
}

func (s *signerCore) destroy(ptr unsafe.Pointer) {
	C.aa_signer_destroy((*C.aa_signer)(ptr))
	if s.data != nil {
		C.free(unsafe.Pointer(s.data))
	}
	if s.host != 0 {
		s.host.Delete()
	}
}

func adoptSigner(ptr *C.aa_signer, core *signerCore) *Signer {
	core.h.init(unsafe.Pointer(ptr), core.destroy)
	s := &Signer{core: core}
	runtime.SetFinalizer(s, (*Signer).Close)
	return s
}

// Close releases the signer (after the accounts over it are closed).
func (s *Signer) Close() error {
	runtime.SetFinalizer(s, nil)
	s.core.h.close()
	return nil
}

// NewLocalSigner makes a signer holding a copy of a 32-byte secp256k1
// private key (big-endian); the library wipes its copy when the signer is
// released. The caller's slice stays the caller's to clear.
func NewLocalSigner(key []byte) (*Signer, error) {
	if len(key) != 32 {
		return nil, fmt.Errorf("vantoraa: a private key is 32 bytes, got %d", len(key))
	}
	var ptr *C.aa_signer
	err := invoke(nil, offline, func() C.aa_status { return C.aa_signer_local(ptr8(key), &ptr) })
	if err != nil {
		return nil, err
	}
	return adoptSigner(ptr, &signerCore{}), nil
}

// GenerateSigner makes a signer over a fresh key from the system's secure
// random source; the key cannot be read back.
func GenerateSigner() (*Signer, error) {
	var ptr *C.aa_signer
	err := invoke(nil, offline, func() C.aa_status { return C.aa_signer_generate(&ptr) })
	if err != nil {
		return nil, err
	}
	return adoptSigner(ptr, &signerCore{}), nil
}

// NewRPCSigner makes a signer that asks the JSON-RPC endpoint at url to sign
// for address (personal_sign, eth_sign), through the library's own client.
func NewRPCSigner(url string, address Address) (*Signer, error) {
	text := C.CString(url)
	defer C.free(unsafe.Pointer(text))
	var ptr *C.aa_signer
	err := invoke(nil, offline, func() C.aa_status {
		return C.aa_signer_rpc(text, (*C.uint8_t)(unsafe.Pointer(&address[0])), &ptr)
	})
	if err != nil {
		return nil, err
	}
	return adoptSigner(ptr, &signerCore{}), nil
}

// HostSigner is a signer written in Go. Each signing method returns the
// 65-byte signature r || s || v; an error or a panic fails the library's
// operation (its *Error unwraps to it). The methods run on the goroutine of
// the operation that signs, with its context.Context.
type HostSigner interface {
	// Address is the signer's address; read once, when the Signer is made.
	Address() Address
	// SignHash signs a 32-byte digest as given (an EIP-7702 account signs
	// its operations and authorizations this way).
	SignHash(ctx context.Context, hash Hash) ([65]byte, error)
	// SignMessage signs a message, applying EIP-191 itself (a Tessel
	// account signs its operations' hashes this way).
	SignMessage(ctx context.Context, message []byte) ([65]byte, error)
	// SignTypedDataHash signs a 32-byte typed-data digest.
	SignTypedDataHash(ctx context.Context, hash Hash) ([65]byte, error)
}

// ErrNotImplemented is the failure of a SignerFuncs method left nil.
var ErrNotImplemented = errors.New("vantoraa: this host signer does not implement the operation")

// SignerFuncs is a HostSigner made of functions; a nil function fails its
// operation with ErrNotImplemented.
type SignerFuncs struct {
	Addr              Address
	SignHashFunc      func(ctx context.Context, hash Hash) ([65]byte, error)
	SignMessageFunc   func(ctx context.Context, message []byte) ([65]byte, error)
	SignTypedDataFunc func(ctx context.Context, hash Hash) ([65]byte, error)
}

// Address is f.Addr.
func (f SignerFuncs) Address() Address { return f.Addr }

// SignHash runs f.SignHashFunc.
func (f SignerFuncs) SignHash(ctx context.Context, hash Hash) ([65]byte, error) {
	if f.SignHashFunc == nil {
		return [65]byte{}, ErrNotImplemented
	}
	return f.SignHashFunc(ctx, hash)
}

// SignMessage runs f.SignMessageFunc.
func (f SignerFuncs) SignMessage(ctx context.Context, message []byte) ([65]byte, error) {
	if f.SignMessageFunc == nil {
		return [65]byte{}, ErrNotImplemented
	}
	return f.SignMessageFunc(ctx, message)
}

// SignTypedDataHash runs f.SignTypedDataFunc.
func (f SignerFuncs) SignTypedDataHash(ctx context.Context, hash Hash) ([65]byte, error) {
	if f.SignTypedDataFunc == nil {
		return [65]byte{}, ErrNotImplemented
	}
	return f.SignTypedDataFunc(ctx, hash)
}

// NewHostSigner makes a signer whose operations run host's methods
// (aa_signer_custom). The library holds only an integer handle of host.
func NewHostSigner(host HostSigner) (s *Signer, err error) {
	if host == nil {
		return nil, errors.New("vantoraa: NewHostSigner needs a HostSigner")
	}
	var address Address
	func() {
		defer func() {
			if v := recover(); v != nil {
				err = &PanicError{Callback: "get_address", Value: v, Stack: debug.Stack()}
			}
		}()
		address = host.Address()
	}()
	if err != nil {
		return nil, err
	}
	h := cgo.NewHandle(host)
	data := C.vgo_signer_data_new(C.uintptr_t(h), (*C.uint8_t)(unsafe.Pointer(&address[0])))
	if data == nil {
		h.Delete()
		return nil, &Error{Status: ErrOutOfMemory, Message: "vantoraa: no memory for a host signer"}
	}
	var ptr *C.aa_signer
	err = invoke(nil, offline, func() C.aa_status {
		return C.aa_signer_custom(&data.callbacks, unsafe.Pointer(data), &ptr)
	})
	if err != nil {
		C.free(unsafe.Pointer(data))
		h.Delete()
		return nil, err
	}
	return adoptSigner(ptr, &signerCore{host: h, data: data}), nil
}
