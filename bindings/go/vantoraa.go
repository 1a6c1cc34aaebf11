// Package vantoraa drives ERC-4337 smart accounts through libvantor_aa's C
// interface: Tessel accounts on EntryPoint v0.7 and a key's own address as an
// EIP-7702 account on EntryPoint v0.8. Addresses, call encodings, hashes,
// signatures and JSON all come from the library; this package only moves
// values across the boundary.
//
// # Handles and lifetimes
//
// Context, Signer, Account and UserOperation wrap library handles and are
// released with Close (a finalizer releases a forgotten one, as a safety net
// only). An Account keeps its Context and Signer alive: closing either while
// accounts use it releases it after the last of them is closed. Closing a
// handle while one of its calls runs releases it when that call returns. A
// UserOperation copies what it needs and may outlive its account.
//
// # Goroutines
//
// Contexts, signers and accounts may be used from many goroutines at once,
// as long as nobody changes a context's hooks or options (the Set* methods)
// meanwhile: set them before the context is shared. A UserOperation must not
// be used from two goroutines at once.
//
// # Network calls and context.Context
//
// Every method that may reach the network takes a context.Context. Its
// cancellation and its deadline stop the operation through the library's
// cancel hook, which the library polls at least every 100 ms while a call
// blocks and between the steps of a send: the method then fails with
// ErrCancelled ("cancelled by the host"), and the error also matches
// ctx.Err() (context.Canceled or context.DeadlineExceeded) with errors.Is.
// A receipt wait is also bounded by the deadline's remaining time. The
// library's own limits (HTTPOptions) apply as well.
//
// # Errors
//
// Every failure of the library is an *Error carrying the status, the
// message the library recorded, and for network calls the JSON-RPC error
// reply and its decoded revert reason. errors.Is(err, ErrRPC) compares
// statuses. A host callback (signer, middleware, transport, cancel hook,
// logger) that returns an error or panics never unwinds into C: the
// library sees the failure its interface defines for that callback, and the
// call's *Error unwraps to the callback's error (a panic as *PanicError).
package vantoraa

/*
#cgo pkg-config: vantor_aa
#include "bridge.h"
*/
import "C"

// Version is the version text of the loaded library, e.g. "0.2.0".
func Version() string { return C.GoString(C.aa_version()) }

// HeaderVersion is the version of the C header this package was built
// against.
const HeaderVersion = C.AA_VERSION_STRING
