// The commands, over the library's public interface.
#pragma once

#include "options.hpp"
#include "output.hpp"

namespace cli {

// Exit status of verify when the signature is not valid: a verdict, not a
// failure, kept apart from the library's statuses and from sysexits' range.
inline constexpr int kNotValidStatus = 100;

// Runs the command and gives its exit status: 0, or kNotValidStatus for a
// signature verify finds not valid. A failure throws vantor_aa::error, whose
// status is the exit status. Results already reported stay in `out`.
int runCommand(const Options& options, Output& out);

}  // namespace cli
