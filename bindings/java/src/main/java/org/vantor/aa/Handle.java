package org.vantor.aa;

import com.sun.jna.Pointer;
import java.lang.ref.Cleaner;
import java.util.function.Consumer;

/**
 * The owner of one C handle.
 *
 * <p>A handle may only be destroyed once nothing in C uses it any more: no library call running
 * with it (on any thread, including the call a host callback runs under), and, for a context or a
 * signer, no account made over it. {@link State} counts those users. {@link #close()} refuses new
 * work at once; the handle is destroyed right away when nothing uses it, else by whoever lets go of
 * it last. A close never waits (a callback closing the object whose call it runs in could never
 * see it finish). A handle that is never closed is closed when it becomes unreachable (a Cleaner,
 * as a safety net only).
 */
abstract class Handle implements AutoCloseable {
    private static final Cleaner CLEANER = Cleaner.create();

    /** What the Cleaner may hold: everything but the public object. */
    static final class State {
        private final String kind;
        private final Consumer<Pointer> destroy;
        private Pointer ptr;
        private int users;
        private boolean closing;
        /** Host objects C may call or read while the handle lives (callbacks, records). */
        final java.util.Map<String, Object> kept = new java.util.concurrent.ConcurrentHashMap<>();

        State(String kind, Pointer ptr, Consumer<Pointer> destroy) {
            this.kind = kind;
            this.ptr = ptr;
            this.destroy = destroy;
        }

        /** The live pointer, counted as used until the matching drop(). */
        synchronized Pointer acquire() {
            if (ptr == null || closing) {
                throw new IllegalStateException(kind + " is closed");
            }
            users++;
            return ptr;
        }

        void drop() {
            Pointer last = null;
            synchronized (this) {
                users--;
                if (users == 0 && closing) {
                    last = ptr;
                    ptr = null;
                }
            }
            if (last != null) {
                release(last);
            }
        }

        void close() {
            Pointer now;
            synchronized (this) {
                if (ptr == null || closing) {
                    return;
                }
                closing = true;
                if (users > 0) {
                    return;
                }
                now = ptr;
                ptr = null;
            }
            release(now);
        }

        synchronized boolean isClosed() {
            return ptr == null || closing;
        }

        synchronized boolean isReleased() {
            return ptr == null;
        }

        private void release(Pointer p) {
            destroy.accept(p);
            kept.clear();
        }
    }

    /** One library call's use of the handle: the pointer, valid until close(). */
    static final class Use implements AutoCloseable {
        final Pointer ptr;
        private final State state;
        @SuppressWarnings("unused") // keeps the public object (and what it holds) reachable for the call
        private final Object owner;

        Use(Handle owner) {
            this.state = owner.state;
            this.owner = owner;
            this.ptr = state.acquire();
        }

        @Override
        public void close() {
            state.drop();
        }
    }

    final State state;
    private final Cleaner.Cleanable cleanable;

    Handle(String kind, Pointer ptr, Consumer<Pointer> destroy) {
        this.state = new State(kind, ptr, destroy);
        State s = state;
        this.cleanable = CLEANER.register(this, s::close);
    }

    /** Counts one library call as using the handle; throws IllegalStateException once closed. */
    Use use() {
        return new Use(this);
    }

    /** Whether close() was called (the handle may still live while a call or an account uses it). */
    public boolean isClosed() {
        return state.isClosed();
    }

    /** Whether the C handle is destroyed (for the tests of the deferred releases). */
    boolean isReleased() {
        return state.isReleased();
    }

    /**
     * Releases the handle now, or, while calls or accounts still use it, when the last of them lets
     * go; new work is refused from here on. Closing again does nothing.
     */
    @Override
    public void close() {
        cleanable.clean();
    }
}
