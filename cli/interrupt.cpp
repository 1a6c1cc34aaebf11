/*
 * Reduces SIGINT and SIGTERM to one flag, read by the receipt wait and the library's cancel hook.
 */
#include "interrupt.hpp"

#include <csignal>

namespace cli {

namespace {

// A type that a signal handler may write.
volatile std::sig_atomic_t g_interrupted = 0;

void onSignal(int) { g_interrupted = 1; }

}  // namespace

void installInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() { return g_interrupted != 0; }

int cancelRequested(void*) { return g_interrupted; }

}  // namespace cli
