package org.vantor.aa;

import java.util.ArrayDeque;
import java.util.function.IntSupplier;

/**
 * Calling into C and being called back from it.
 *
 * <p>Every library call runs through {@link #run}: the status is checked and, on failure, the
 * thread's message (and for network operations the JSON-RPC error record and its reason) is read
 * right after the call, on the same thread, before any other library call. Host code the library
 * calls back runs through {@link #callback}: a Throwable never crosses into C. It is parked in the
 * frame of the library call running on this thread and the callback returns the failure value its C
 * type defines; once the C call has returned, the parked Throwable is thrown from it (the library's
 * own failure, if any, attached as suppressed). A logger's Throwable is parked apart: the C outcome
 * stands, and the logger's failure is only attached to it.
 */
final class Calls {
    private Calls() {}

    /** What callbacks left for the library call running on this thread. */
    static final class Frame {
        Throwable parked;
        Throwable logged;
    }

    private static final ThreadLocal<ArrayDeque<Frame>> FRAMES = ThreadLocal.withInitial(ArrayDeque::new);

    /** A call that may not make JSON-RPC requests. */
    static void run(IntSupplier call) {
        run(call, false, null);
    }

    /** A network call: clears and fills the JSON-RPC error record. */
    static void net(IntSupplier call) {
        run(call, true, null);
    }

    /**
     * Runs call; throws AaException when it returns a non-zero status, or the Throwable of a
     * callback it ran. undo releases what a successful call produced when a callback threw anyway.
     */
    static void run(IntSupplier call, boolean network, Runnable undo) {
        ArrayDeque<Frame> frames = FRAMES.get();
        Frame frame = new Frame();
        frames.push(frame);
        int status;
        AaException error = null;
        try {
            status = call.getAsInt();
            if (status != 0) {
                error = AaException.last(status, network);
            }
        } finally {
            frames.pop();
        }
        if (frame.parked != null) {
            Throwable parked = frame.parked;
            if (status == 0 && undo != null) {
                undo.run();
            }
            if (error != null) {
                parked.addSuppressed(error);
            }
            if (frame.logged != null && frame.logged != parked) {
                parked.addSuppressed(frame.logged);
            }
            throw sneaky(parked);
        }
        if (error != null) {
            if (frame.logged != null) {
                error.addSuppressed(frame.logged);
            }
            throw error;
        }
        if (frame.logged != null) {
            // The call succeeded: its result is the caller's; the logger's failure goes to the
            // thread's handler of uncaught exceptions, which by default prints it.
            Thread t = Thread.currentThread();
            t.getUncaughtExceptionHandler().uncaughtException(t, frame.logged);
        }
    }

    /** A callback body that may throw. */
    interface Body {
        int run() throws Throwable;
    }

    /**
     * Runs body for the library; returns failureOf(the Throwable), or failure, if it throws, after parking the Throwable for the
     * library call running on this thread (the first one wins).
     */
    static int callback(Body body, int failure, java.util.function.ToIntFunction<Throwable> failureOf) {
        try {
            return body.run();
        } catch (Throwable t) {
            park(t, false);
            try {
                return failureOf.applyAsInt(t);
            } catch (Throwable ignored) {
                return failure;
            }
        }
    }

    /** As callback, for a failure that must not decide the call's outcome (a logger's). */
    static void logCallback(Body body) {
        try {
            body.run();
        } catch (Throwable t) {
            park(t, true);
        }
    }

    private static void park(Throwable t, boolean log) {
        Frame frame = FRAMES.get().peek();
        if (frame == null) {
            // Called outside any call of this binding (a host that shares the library with C
            // code): nobody to hand it to.
            Thread th = Thread.currentThread();
            try {
                th.getUncaughtExceptionHandler().uncaughtException(th, t);
            } catch (Throwable ignored) {
                // nothing more can be done without letting it reach C
            }
            return;
        }
        if (log) {
            if (frame.logged == null) {
                frame.logged = t;
            }
        } else if (frame.parked == null) {
            frame.parked = t;
        }
    }

    /** The status a failing middleware returns: an AaException's own, else fallback. */
    static int statusOf(Throwable t, int fallback) {
        if (t instanceof AaException e && e.status() != 0) {
            return e.status();
        }
        return fallback;
    }

    @SuppressWarnings("unchecked")
    private static <T extends Throwable> RuntimeException sneaky(Throwable t) throws T {
        throw (T) t;
    }
}
