package vantoraa

import (
	"sync"
	"unsafe"
	"weak"
)

// handle is a library handle shared by the calls that use it and by the
// handles that borrow it (accounts borrow their context and signer): it is
// destroyed when it has been closed and the last user has let go.
type handle struct {
	mu      sync.Mutex
	ptr     unsafe.Pointer
	users   int
	closed  bool
	destroy func(unsafe.Pointer)
}

func (h *handle) init(ptr unsafe.Pointer, destroy func(unsafe.Pointer)) {
	h.ptr = ptr
	h.destroy = destroy
}

// acquire returns the pointer and keeps it alive until release.
func (h *handle) acquire() (unsafe.Pointer, error) {
	h.mu.Lock()
	defer h.mu.Unlock()
	if h.closed || h.ptr == nil {
		return nil, ErrClosed
	}
	h.users++
	return h.ptr, nil
}

func (h *handle) release() {
	h.mu.Lock()
	h.users--
	ptr := h.takeIfDone()
	h.mu.Unlock()
	if ptr != nil {
		h.destroy(ptr)
	}
}

// close marks the handle closed; it is destroyed now, or when its last
// user releases it.
func (h *handle) close() {
	h.mu.Lock()
	if h.closed {
		h.mu.Unlock()
		return
	}
	h.closed = true
	ptr := h.takeIfDone()
	h.mu.Unlock()
	if ptr != nil {
		h.destroy(ptr)
	}
}

func (h *handle) isClosed() bool {
	h.mu.Lock()
	defer h.mu.Unlock()
	return h.closed
}

func (h *handle) takeIfDone() unsafe.Pointer {
	if !h.closed || h.users > 0 || h.ptr == nil {
		return nil
	}
	ptr := h.ptr
	h.ptr = nil
	return ptr
}

func loadWeak(v any) *Context {
	return v.(weak.Pointer[Context]).Value()
}
