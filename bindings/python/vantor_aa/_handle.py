"""Ownership of the C handles.

A context or a signer may only be destroyed after every account made over it.
Accounts hold their context and signer, so reference counting alone keeps
that order; `close()` and garbage collection of reference cycles (where
finalizers run in any order) need the count kept here: a shared handle that is
closed while accounts still use it is destroyed when the last of them goes.
"""

import threading


class Closable:
    """An owner of one C handle: `close()`, a context manager, released when
    collected. Subclasses define `close()` and name their `_kind`."""

    _ptr = None  # also seen by __del__ of an object whose __init__ failed
    _kind = "handle"

    def _handle(self):
        """The live C pointer; ValueError once closed."""
        ptr = self._ptr
        if ptr is None:
            raise ValueError("%s is closed" % self._kind)
        return ptr

    @property
    def closed(self):
        return self._ptr is None

    def __enter__(self):
        self._handle()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:  # interpreter shutdown: nothing left to report to
            pass


class SharedHandle(Closable):
    """A handle that accounts borrow (context, signer)."""

    def _adopt(self, ptr):
        self._lock = threading.Lock()
        self._borrowers = 0
        self._closing = False
        self._ptr = ptr

    def _handle(self):
        """The live C pointer; ValueError once closed."""
        ptr = self._ptr
        if ptr is None or self._closing:
            raise ValueError("%s is closed" % self._kind)
        return ptr

    @property
    def closed(self):
        return self._ptr is None or self._closing

    def _acquire(self):
        with self._lock:
            ptr = self._handle()
            self._borrowers += 1
            return ptr

    def _drop(self):
        with self._lock:
            self._borrowers -= 1
            last = self._borrowers == 0 and self._closing
        if last:
            self._release()

    def close(self):
        """Releases the handle, or, while accounts use it, once the last one goes."""
        lock = getattr(self, "_lock", None)
        if lock is None:
            return
        with lock:
            if self._ptr is None or self._closing:
                return
            self._closing = True
            if self._borrowers:
                return
        self._release()

    def _release(self):
        ptr, self._ptr = self._ptr, None
        if ptr is not None:
            self._destroy_handle(ptr)

    def _destroy_handle(self, ptr):
        raise NotImplementedError
