// The commands, over the library's public interface.
#pragma once

#include "options.hpp"
#include "output.hpp"

namespace cli {

// Runs the command; a failure throws vantor_aa::error, whose status is the
// exit status. Results already reported stay in `out`.
void runCommand(const Options& options, Output& out);

}  // namespace cli
