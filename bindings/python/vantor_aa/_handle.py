"""Ownership of the C handles.

A handle may only be destroyed once nothing in C uses it any more: no library
call running with it (on any thread, including the call a callable of ours
runs under), and, for a context or a signer, no account made over it. Each
owner counts those users. `close()` refuses new work at once; the handle is
destroyed right away when nothing uses it, else by whoever lets go of it
last. Waiting in `close()` instead could never work for a callable closing
the very object whose call it runs in, so no close ever waits.

Accounts hold their context and signer, so reference counting alone keeps the
destroy order for garbage; `close()` and the collection of reference cycles
(where finalizers run in any order) rely on the count kept here.
"""

import threading


class _Use:
    """`with owner._use() as ptr:` the live pointer, counted as in use for the block."""

    __slots__ = ("_owner", "_ptr")

    def __init__(self, owner):
        self._owner = owner
        self._ptr = owner._acquire()

    def __enter__(self):
        return self._ptr

    def __exit__(self, *exc):
        self._owner._drop()
        return False


class Closable:
    """An owner of one C handle: `close()`, a context manager, released when
    collected. Subclasses call `_adopt(ptr)` once the handle exists, name
    their `_kind` and set `_destroy` (or override `_destroy_handle`)."""

    _ptr = None  # also seen by __del__ of an object whose __init__ failed
    _closing = False
    _kind = "handle"

    def _adopt(self, ptr):
        self._lock = threading.Lock()
        self._users = 0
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
        """The live pointer, counted as used until the matching `_drop()`."""
        with self._lock:
            ptr = self._ptr
            if ptr is not None and not self._closing:
                self._users += 1
                return ptr
        # Raised outside the lock: making the exception may run a collection
        # whose finalizers drop their use of this very handle.
        raise ValueError("%s is closed" % self._kind)

    def _drop(self):
        with self._lock:
            self._users -= 1
            last = self._users == 0 and self._closing
        if last:
            self._release()

    def _use(self):
        """A `with` block over one library call: the handle lives until it ends."""
        return _Use(self)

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

    def close(self):
        """Releases the handle now, or, while calls or accounts still use it,
        when the last of them lets go; new work is refused from here on."""
        lock = getattr(self, "_lock", None)
        if lock is None:
            return
        with lock:
            if self._ptr is None or self._closing:
                return
            self._closing = True
            if self._users:
                return
        self._release()

    def _release(self):
        ptr, self._ptr = self._ptr, None
        if ptr is not None:
            self._destroy_handle(ptr)

    def _destroy_handle(self, ptr):
        self._destroy(ptr)


class SharedHandle(Closable):
    """A handle that accounts borrow (context, signer): each account counts
    as a user from its creation to its destruction."""


class AccountHandle(Closable):
    """The owner of an account handle: the base of Account, and what a user
    operation's calls check their account against. It lives here so that
    userop, which account imports, needs no import of account."""
