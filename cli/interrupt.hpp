// Ctrl-C and SIGTERM end a blocking operation cleanly: the handler only sets
// a flag, which the library's cancel hook reads (at least every 100 ms while
// a request or a receipt wait blocks), so the operation returns
// AA_ERR_CANCELLED and everything is released on the way out. A second
// signal takes the default action.
#pragma once

namespace cli {

void installInterruptHandlers();

// Whether a signal arrived.
bool interrupted();

// The aa_cancel_fn of every context the tool makes.
int cancelRequested(void* user_data);

}  // namespace cli
