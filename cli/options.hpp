// The command line: a command, then its options in any order.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "key.hpp"
#include "vantor_aa.hpp"

namespace cli {

// Exit status of a malformed command line (sysexits' EX_USAGE).
inline constexpr int kUsageStatus = 64;

enum class Command { Help, Version, Address, Send, Prepare, Replace, Receipt, Status, GasPrice, Nonce, Deployed, Verify };

enum class GasSource { Vantor, Node };

// A Tessel account at its counterfactual address, or the key's own address
// delegating through EIP-7702.
enum class AccountKind { Tessel, Eip7702 };

// A command line that cannot be run; what() says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    Command command = Command::Help;
    std::string help_topic;  // "help COMMAND" and "COMMAND --help"
    bool json = false;

    // The endpoint: one of the two.
    std::string rpc_url;
    std::string project;
    std::uint64_t chain = 0;

    KeySource key;
    AccountKind account_kind = AccountKind::Tessel;
    std::uint32_t account_version = 1;                 // Tessel only
    std::uint32_t index = 0;                           // Tessel only
    std::optional<vantor_aa::bytes20> implementation;  // EIP-7702 only; none: the library's default

    // The calls: one from --to/--value/--data, or the --calls file's.
    std::vector<vantor_aa::call> calls;
    bool paymaster = false;
    GasSource gas = GasSource::Vantor;
    bool wait = false;
    std::uint32_t timeout_ms = 60000;

    std::uint32_t bump_percent = 0;  // replace's least fee rise; 0: the library's 10

    vantor_aa::bytes32 hash{};  // receipt's and verify's HASH
    std::vector<vantor_aa::bytes32> hashes;  // status's HASH...

    // verify's ADDRESS and SIGNATURE (at least one byte).
    vantor_aa::bytes20 address{};
    std::vector<std::uint8_t> signature;
};

// Reads argv; throws UsageError.
Options parseCommandLine(int argc, const char* const* argv);

// The usage text: of one command, or of all ("" or an unknown name).
std::string usage(const std::string& command);

}  // namespace cli
