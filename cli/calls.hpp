// The calls of a send: a JSON file's array of {"to", "value", "data"}.
#pragma once

#include <string>
#include <vector>

#include "vantor_aa.hpp"

namespace cli {

// Reads FILE: a non-empty JSON array of objects with "to" (an address,
// required), "value" (wei as a decimal or "0x" hex string, or a JSON
// integer; default 0) and "data" ("0x" hex; default empty), and no other
// members. Throws UsageError naming the file and the entry at fault.
std::vector<vantor_aa::call> readCallsFile(const std::string& path);

}  // namespace cli
