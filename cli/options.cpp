/*
 * Turns the argument vector into Options, driven by two tables: kOptions describes the options,
 * and kCommands says which of them, and which positional arguments, a command takes.
 * parseCommandLine walks the arguments once, handing options to apply and the rest to
 * applyPositional, which check and store one value each. Rules between options wait for
 * checkComplete, since options may come in any order. A fault throws UsageError. usage prints its
 * lists from the same tables, so a new row appears in the help as well.
 */
#include "options.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "calls.hpp"
#include "values.hpp"

namespace cli {

namespace {

// One bit per option, so the options a command accepts and the options seen so far each fit in one
// unsigned. The values must stay distinct single bits, because the tests on them are plain ANDs.
enum Opt : unsigned {
    kJson = 1u << 0,
    kRpcUrl = 1u << 1,
    kProject = 1u << 2,
    kChain = 1u << 3,
    kKeyFile = 1u << 4,
    kKeyEnv = 1u << 5,
    kAccountVersion = 1u << 6,
    kIndex = 1u << 7,
    kTo = 1u << 8,
    kValue = 1u << 9,
    kData = 1u << 10,
    kCalls = 1u << 11,
    kPaymaster = 1u << 12,
    kGas = 1u << 13,
    kWait = 1u << 14,
    kTimeoutMs = 1u << 15,
    kAccountKind = 1u << 16,
    kImplementation = 1u << 17,
    kBump = 1u << 18,
};

// Groups for the masks in kCommands. checkComplete tests one member to stand for a whole group:
// kRpcUrl for the endpoint, kKeyFile for the key and kCalls for the call options. A command should
// therefore take a group whole, as accepting kRpcUrl also makes --chain required.
constexpr unsigned kEndpoint = kRpcUrl | kProject | kChain;
constexpr unsigned kAccount = kKeyFile | kKeyEnv | kAccountKind | kAccountVersion | kIndex | kImplementation;
constexpr unsigned kCallOptions = kTo | kValue | kData | kCalls | kPaymaster | kGas;

// The name is stored without its dashes: findOption matches it in that form, and flagName puts
// them back for messages and help.
struct OptionSpec {
    std::string_view name;
    Opt id;
    std::string_view metavar;  // empty for a flag
    std::string_view help;
};

// The order of the rows is the order of the help's option list; lookup goes by name and does not
// depend on it. An empty metavar does more than change the help: it makes the parser refuse a
// value for that option.
constexpr std::array kOptions = {
    OptionSpec{"rpc-url", kRpcUrl, "URL", "the JSON-RPC endpoint"},
    OptionSpec{"project", kProject, "ID", "the hosted endpoint of this project (instead of --rpc-url)"},
    OptionSpec{"chain", kChain, "ID", "the chain id, decimal or 0x hex"},
    OptionSpec{"key-file", kKeyFile, "FILE", "file holding the owner key: 64 hex digits, \"0x\" optional"},
    OptionSpec{"key-env", kKeyEnv, "VAR", "environment variable holding the owner key (wiped once read)"},
    OptionSpec{"account", kAccountKind, "KIND",
               "\"tessel\" (default) or \"7702\": the key's own address as an EIP-7702 account"},
    OptionSpec{"account-version", kAccountVersion, "N", "Tessel account version: 0, 1 or 2 (default 1)"},
    OptionSpec{"index", kIndex, "I", "Tessel account index (default 0)"},
    OptionSpec{"implementation", kImplementation, "ADDR",
               "the EIP-7702 account's delegate (default Simple7702Account)"},
    OptionSpec{"to", kTo, "ADDR", "the call's target address"},
    OptionSpec{"value", kValue, "WEI", "the call's value in wei, decimal or 0x hex (default 0)"},
    OptionSpec{"data", kData, "HEX", "the call's data, 0x hex (default none)"},
    OptionSpec{"calls", kCalls, "FILE", "JSON array of calls {\"to\", \"value\", \"data\"} (instead of --to)"},
    OptionSpec{"paymaster", kPaymaster, "", "have the endpoint's paymaster service sponsor the operation"},
    OptionSpec{"gas", kGas, "SOURCE", "fee source: \"vantor\" (the endpoint's gas price, default) or \"node\""},
    OptionSpec{"bump", kBump, "PCT", "raise both fees by at least PCT percent (default 10)"},
    OptionSpec{"wait", kWait, "", "wait for the receipt and print it too"},
    OptionSpec{"timeout-ms", kTimeoutMs, "T", "how long to wait for the receipt (default 60000)"},
    OptionSpec{"json", kJson, "", "print one JSON object on standard output"},
};

struct CommandSpec {
    std::string_view name;
    Command id;
    // Any option outside this mask is refused for the command, and the help lists only those
    // inside it. With 0, as for help, the "Options:" heading is left out too.
    unsigned options;
    std::string_view positionals;  // metavars of the positional arguments in order, space-separated
    std::string_view synopsis;
    std::string_view summary;
    std::string_view details = {};  // more of the command's help, after the summary
};

// The positionals text is read by code, not only printed: positionalNames splits it, and
// applyPositional compares the names by spelling, so renaming "HASH" here needs the same change
// there. The synopsis is only printed and has to be kept in step by hand.
constexpr std::array kCommands = {
    CommandSpec{"address", Command::Address, kJson | kAccount, "", "KEY [ACCOUNT] [--json]",
                "the account's address (no network)"},
    CommandSpec{"send", Command::Send, kJson | kEndpoint | kAccount | kCallOptions | kWait | kTimeoutMs, "",
                "ENDPOINT CHAIN KEY [ACCOUNT] (--to ADDR [--value WEI] [--data HEX] | --calls FILE)\n"
                "        [--paymaster] [--gas SOURCE] [--wait [--timeout-ms T]] [--json]",
                "send calls from the account as one user operation; prints its hash"},
    CommandSpec{"prepare", Command::Prepare, kJson | kEndpoint | kAccount | kCallOptions, "",
                "ENDPOINT CHAIN KEY [ACCOUNT] (--to ADDR [--value WEI] [--data HEX] | --calls FILE)\n"
                "        [--paymaster] [--gas SOURCE] [--json]",
                "every step of a send but signing and submitting; prints the hash and the operation"},
    CommandSpec{"replace", Command::Replace, kJson | kEndpoint | kAccount | kCallOptions | kBump | kWait | kTimeoutMs,
                "",
                "ENDPOINT CHAIN KEY [ACCOUNT] (--to ADDR [--value WEI] [--data HEX] | --calls FILE)\n"
                "        [--paymaster] [--gas SOURCE] [--bump PCT] [--wait [--timeout-ms T]] [--json]",
                "replace the account's waiting operation with these calls at higher fees; prints the new hash",
                "The operation is prepared as send does, for the account's next nonce: while an operation\n"
                "sent before waits, that is its nonce. Both fees are then raised by at least PCT percent\n"
                "(default 10) and to at least the fee source's current values, and the operation is\n"
                "sponsored again (with --paymaster), signed and submitted: the bundler drops the operation\n"
                "it replaces. Give the same calls to resend an operation at higher fees, others (a call\n"
                "of no value to the account itself, say) to cancel it.\n"},
    CommandSpec{"receipt", Command::Receipt, kJson | kEndpoint | kTimeoutMs, "HASH",
                "HASH ENDPOINT CHAIN [--timeout-ms T] [--json]", "wait for a user operation's receipt and print it"},
    CommandSpec{"status", Command::Status, kJson | kEndpoint, "HASH...", "HASH... ENDPOINT CHAIN [--json]",
                "where user operations stand: unknown, pending or included",
                "Prints one line a HASH, in order: the hash and \"unknown\" (the bundler does not know it\n"
                "and there is no receipt), \"pending\" (the bundler holds it) or \"included\" (a receipt\n"
                "exists).\n"},
    CommandSpec{"gas-price", Command::GasPrice, kJson | kEndpoint | kGas, "", "ENDPOINT CHAIN [--gas SOURCE] [--json]",
                "the fees a send would offer, in wei"},
    CommandSpec{"nonce", Command::Nonce, kJson | kEndpoint | kAccount, "", "ENDPOINT CHAIN KEY [ACCOUNT] [--json]",
                "the account's EntryPoint nonce"},
    CommandSpec{"deployed", Command::Deployed, kJson | kEndpoint | kAccount, "",
                "ENDPOINT CHAIN KEY [ACCOUNT] [--json]",
                "whether the account has code on chain (an EIP-7702 account: its delegation)"},
    CommandSpec{"verify", Command::Verify, kJson | kEndpoint, "ADDRESS HASH SIGNATURE",
                "ADDRESS HASH SIGNATURE ENDPOINT CHAIN [--json]",
                "whether a signature of a hash is valid for an address; exit status 100 when not",
                "ADDRESS is 0x and 40 hex digits, HASH (the signed digest) 0x and 64, SIGNATURE 0x and\n"
                "an even number of hex digits, at least one byte. The endpoint's node answers for any\n"
                "signer: a plain key (65 bytes r || s || v), an address with code (ERC-1271), or an\n"
                "account not deployed yet whose signature is wrapped with its factory call (ERC-6492).\n"
                "Prints \"valid\" (exit status 0) or \"not valid\" (exit status 100).\n"},
    CommandSpec{"version", Command::Version, kJson, "", "[--json]", "the tool's and the library's versions"},
    CommandSpec{"help", Command::Help, 0, "COMMAND", "[COMMAND]", "this text, or a command's"},
};

// Gives a pointer into the static table, valid for the whole run, or null for an unknown name.
const CommandSpec* findCommand(std::string_view name) {
    auto it = std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandSpec& c) { return c.name == name; });
    return it == kCommands.end() ? nullptr : &*it;
}

const OptionSpec* findOption(std::string_view name) {
    auto it = std::find_if(kOptions.begin(), kOptions.end(), [&](const OptionSpec& o) { return o.name == name; });
    return it == kOptions.end() ? nullptr : &*it;
}

// An argument quoted back in a message, unless it could be something secret
// typed in the wrong place (a key is 64 digits).
std::string echo(std::string_view arg) {
    // Digits are left out on purpose, so a short piece of a key that contains one is not shown
    // either: "sned" is quoted back, "0x12" is not.
    const bool plain = arg.size() <= 32 && std::all_of(arg.begin(), arg.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
                       });
    // The leading space and the quotes are part of the result, so callers append it as it is, and
    // a withheld argument leaves no gap or empty quotes in the message.
    return plain ? " '" + std::string(arg) + "'" : std::string();
}

std::string flagName(const OptionSpec& o) { return "--" + std::string(o.name); }

// Names the option and the form expected, but not the value received, which could be a secret
// given to the wrong option.
[[noreturn]] void malformed(const OptionSpec& o, std::string_view expected) {
    throw UsageError(flagName(o) + ": expected " + std::string(expected));
}

// Stores one option's value in `out`, checked.
void apply(const OptionSpec& o, std::string_view value, Options& out) {
    // Returns a number or throws, so the cases below can assign the result directly. Where a case
    // casts to 32 bits, the max it passes keeps the value within that range and the cast drops
    // nothing.
    auto number = [&](std::uint64_t max, std::string_view expected) {
        auto n = parseUnsigned(value, max);
        if (!n) malformed(o, expected);
        return *n;
    };
    auto nonEmpty = [&] {
        if (value.empty()) malformed(o, "a value");
        return std::string(value);
    };
    switch (o.id) {
    case kJson: out.json = true; break;
    case kPaymaster: out.paymaster = true; break;
    case kWait: out.wait = true; break;
    case kRpcUrl: out.rpc_url = nonEmpty(); break;
    case kProject: out.project = nonEmpty(); break;
    case kKeyFile: out.key.file = nonEmpty(); break;
    case kKeyEnv: out.key.env = nonEmpty(); break;
    case kChain:
        out.chain = number(UINT64_MAX, "a chain id above 0, decimal or 0x hex");
        // number checks only the upper limit, so zero needs its own test, with the same message.
        if (out.chain == 0) malformed(o, "a chain id above 0, decimal or 0x hex");
        break;
    case kAccountVersion:
        out.account_version = static_cast<std::uint32_t>(number(UINT32_MAX, "an account version (0, 1 or 2)"));
        break;
    case kIndex: out.index = static_cast<std::uint32_t>(number(UINT32_MAX, "an index below 2^32")); break;
    case kBump:
        out.bump_percent = static_cast<std::uint32_t>(number(AA_REPLACE_MAX_BUMP_PERCENT, "a percentage, 0 to 1000"));
        break;
    case kAccountKind:
        if (value == "tessel") out.account_kind = AccountKind::Tessel;
        else if (value == "7702") out.account_kind = AccountKind::Eip7702;
        else malformed(o, "\"tessel\" or \"7702\"");
        break;
    case kImplementation: {
        auto implementation = parseFixedHex<20>(value);
        if (!implementation) malformed(o, "an address (0x and 40 hex digits)");
        out.implementation = *implementation;
        break;
    }
    case kTimeoutMs:
        out.timeout_ms = static_cast<std::uint32_t>(number(UINT32_MAX, "milliseconds, 1 to 2^32 - 1"));
        if (out.timeout_ms == 0) malformed(o, "milliseconds, 1 to 2^32 - 1");
        break;
    case kGas:
        if (value == "vantor") out.gas = GasSource::Vantor;
        else if (value == "node") out.gas = GasSource::Node;
        else malformed(o, "\"vantor\" or \"node\"");
        break;
    case kTo: {
        auto to = parseFixedHex<20>(value);
        if (!to) malformed(o, "an address (0x and 40 hex digits)");
        // --to, --value and --data describe one call between them. resize(1) creates it for
        // whichever comes first and leaves it as it is for the others, so their order does not
        // matter: "--value 5 --to ADDR" makes a call with value 5 and then fills in its target.
        out.calls.resize(1);
        out.calls[0].target = *to;
        break;
    }
    case kValue: {
        auto wei = parseU256(value);
        if (!wei) malformed(o, "wei below 2^256, decimal or 0x hex");
        out.calls.resize(1);
        out.calls[0].value = *wei;
        break;
    }
    case kData: {
        auto data = parseHexBytes(value);
        if (!data) malformed(o, "0x and an even number of hex digits");
        out.calls.resize(1);
        out.calls[0].data = std::move(*data);
        break;
    }
    // The file is read here, during the walk, so a bad file is reported before any rule between
    // options. The assignment replaces a call made by an earlier --to; checkComplete refuses that
    // mix whichever came first.
    case kCalls: out.calls = readCallsFile(nonEmpty()); break;
    }
}

// What the command needs besides well-formed options.
void checkComplete(const CommandSpec& cmd, unsigned seen, const std::vector<std::string_view>& names,
                   std::size_t given, const Options& out) {
    // Demands exactly one of two options: both bits set gives the "not both" message, neither
    // gives "missing".
    auto one = [&](unsigned a, unsigned b, std::string_view what) {
        if ((seen & a) && (seen & b)) throw UsageError("give " + std::string(what) + ", not both");
        if (!(seen & (a | b))) throw UsageError("missing " + std::string(what));
    };
    if (cmd.options & kRpcUrl) {
        one(kRpcUrl, kProject, "--rpc-url URL or --project ID");
        if (!(seen & kChain)) throw UsageError("missing --chain ID");
    }
    if (cmd.options & kKeyFile) one(kKeyFile, kKeyEnv, "--key-file FILE or --key-env VAR");
    // Has to wait until all arguments are read, since --index may come before --account. It tests
    // the resulting kind and not whether --account was given, because "--account tessel" means the
    // same as leaving it out.
    if (out.account_kind == AccountKind::Eip7702 && (seen & (kAccountVersion | kIndex)))
        throw UsageError("--account-version and --index are a Tessel account's, not --account 7702's");
    if ((seen & kImplementation) && out.account_kind != AccountKind::Eip7702)
        throw UsageError("--implementation needs --account 7702");
    if (cmd.options & kCalls) {
        if ((seen & kCalls) && (seen & (kTo | kValue | kData)))
            throw UsageError("--calls excludes --to, --value and --data");
        // --value or --data alone has already created a call in out.calls, one whose target nobody
        // gave. This keeps it from being sent.
        if ((seen & (kValue | kData)) && !(seen & kTo)) throw UsageError("--value and --data need --to");
        if (!(seen & (kTo | kCalls))) throw UsageError("missing --to ADDR or --calls FILE");
    }
    // The middle test exempts receipt, which takes --timeout-ms but has no --wait, as waiting is
    // all it does.
    if ((seen & kTimeoutMs) && (cmd.options & kWait) && !(seen & kWait))
        throw UsageError("--timeout-ms needs --wait");
    // given counts the names already filled, so names[given] is the first one missing: verify with
    // only an address has given at 1 and reports HASH. The argument of help is optional.
    if (cmd.id != Command::Help && given < names.size()) throw UsageError("missing " + std::string(names[given]));
}

// The metavars of the command's positional arguments.
std::vector<std::string_view> positionalNames(const CommandSpec& cmd) {
    std::vector<std::string_view> names;
    // Splits at single spaces: "ADDRESS HASH SIGNATURE" gives three names, and an empty text gives
    // none because the loop does not start. The views point into the command table, not into a
    // temporary.
    for (std::string_view rest = cmd.positionals; !rest.empty();) {
        const auto space = rest.find(' ');
        // For the last name, space is npos and substr takes all that is left; rest then becomes
        // empty, which ends the loop.
        names.push_back(rest.substr(0, space));
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    return names;
}

// Stores the positional argument `name`, checked. A malformed value is
// never quoted back (a command name only through echo): a key typed in the
// wrong place must not reach the terminal.
void applyPositional(const CommandSpec& cmd, std::string_view name, std::string_view arg, Options& out) {
    if (cmd.id == Command::Help) {
        // Checked here because usage answers an unknown name with the general help, which would
        // hide a misspelt topic.
        if (findCommand(arg) == nullptr) throw UsageError("unknown command" + echo(arg));
        out.help_topic = arg;
    } else if (name == "HASH" || name == "HASH...") {
        auto hash = parseFixedHex<32>(arg);
        if (!hash) throw UsageError("HASH: expected 0x and 64 hex digits");
        // The plain name fills the single hash that receipt and verify use. The repeated one adds
        // to the list that status walks, keeping the order of the command line and any duplicates.
        if (name == "HASH") out.hash = *hash;
        else out.hashes.push_back(*hash);
    } else if (name == "ADDRESS") {
        auto address = parseFixedHex<20>(arg);
        if (!address) throw UsageError("ADDRESS: expected 0x and 40 hex digits");
        out.address = *address;
    } else if (name == "SIGNATURE") {
        auto signature = parseHexBytes(arg);
        if (!signature || signature->empty())
            throw UsageError("SIGNATURE: expected 0x and an even number of hex digits, at least one byte");
        out.signature = std::move(*signature);
    }
}

}  // namespace

Options parseCommandLine(int argc, const char* const* argv) {
    Options out;
    if (argc < 2) throw UsageError("no command given");
    const std::string_view first = argv[1];
    // Returns Options as constructed, so the result relies on the command and topic that a new
    // Options starts with.
    if (first == "--help" || first == "-h") return out;
    if (first == "--version") {
        out.command = Command::Version;
        return out;
    }
    const CommandSpec* cmd = findCommand(first);
    if (cmd == nullptr) throw UsageError("unknown command" + echo(first));
    out.command = cmd->id;

    unsigned seen = 0;
    const std::vector<std::string_view> names = positionalNames(*cmd);
    std::size_t given = 0;  // positional arguments read
    bool repeated = false;  // the repeated last one read at least once
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Returns at once and skips checkComplete, so "send --help" works without an endpoint or a
        // key. Arguments before it have been processed already, and a fault in one of them is
        // reported instead of the help.
        if (arg == "--help" || arg == "-h") {
            out.command = Command::Help;
            out.help_topic = cmd->name;
            return out;
        }
        if (arg.starts_with("--")) {
            const auto eq = arg.find('=');
            // The name runs from behind the dashes to the "=" or the end. In "--index=3" the "="
            // is at position 7, so substr(2, 5) gives "index".
            const std::string_view name = arg.substr(2, eq == std::string_view::npos ? arg.npos : eq - 2);
            const OptionSpec* o = findOption(name);
            // Likely guesses at a key option get an answer that points to the right ones. Whatever
            // value came with them is not repeated.
            if (o == nullptr && (name == "key" || name == "private-key"))
                throw UsageError("the key is never taken on the command line: use --key-file FILE or --key-env VAR");
            // Only the part before "=" is offered to echo, so a value attached to a mistyped
            // option stays out of the message.
            if (o == nullptr) throw UsageError("unknown option" + echo(arg.substr(0, eq)));
            if (!(cmd->options & o->id))
                throw UsageError(flagName(*o) + " does not apply to " + std::string(cmd->name));
            // A repeated option is an error, even with the same value, so no value silently
            // overrides an earlier one.
            if (seen & o->id) throw UsageError(flagName(*o) + " given twice");
            seen |= o->id;
            std::string_view value;
            if (o->metavar.empty()) {
                if (eq != std::string_view::npos) throw UsageError(flagName(*o) + " takes no value");
            } else if (eq != std::string_view::npos) {
                // The "=" form takes any text, even an empty one or one that starts with dashes.
                // The separate form below refuses a next argument starting with "--", so a
                // forgotten value does not swallow the following option.
                value = arg.substr(eq + 1);
            } else if (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--")) {
                // Advancing i consumes the value; otherwise the next round would take it for a
                // positional argument.
                value = argv[++i];
            } else {
                throw UsageError(flagName(*o) + " needs a value: " + std::string(o->metavar));
            }
            apply(*o, value, out);
        } else if (arg.starts_with("-") && arg.size() > 1) {
            // No single-dash option but -h exists. A lone "-" is not caught here and goes on as a
            // positional argument.
            throw UsageError("unknown option" + echo(arg));
        } else if (given < names.size()) {
            // A last name ending in "..." takes every argument from there on.
            const std::string_view name = names[given];
            applyPositional(*cmd, name, arg, out);
            // Staying on a repeated name stores every later positional argument under it as well.
            // After "status" with two hashes, given is still 0 and only repeated shows that
            // something was read.
            if (!name.ends_with("...")) ++given;
            else repeated = true;
        } else {
            const std::string takes = names.empty()
                                          ? " takes values through its options only"
                                          : " takes " + std::string(cmd->positionals) + ", other values through options";
            // Identifies the argument by position, counted from the one after the command (i of 2
            // is argument 1), and leaves its text out because it may be a key.
            throw UsageError("unexpected argument " + std::to_string(i - 1) + " (" + std::string(cmd->name) + takes +
                             "; a key only through --key-file or --key-env)");
        }
    }
    // Makes up for given standing still on a repeated name: "status" with one hash or more passes
    // 0 + 1 = 1, which meets its single name, while with none it passes 0 and HASH... is reported
    // missing.
    checkComplete(*cmd, seen, names, repeated ? given + 1 : given, out);
    return out;
}

std::string usage(const std::string& command) {
    static constexpr std::string_view kCommon =
        "ENDPOINT is --rpc-url URL or --project ID; CHAIN is --chain ID; KEY, the owner key, is\n"
        "--key-file FILE or --key-env VAR holding 64 hex digits (\"0x\" optional) and is never\n"
        "given on the command line. ACCOUNT is [--account-version N] [--index I] for a Tessel\n"
        "account (EntryPoint v0.7; the default), or --account 7702 [--implementation ADDR] for\n"
        "the key's own address delegating its code through EIP-7702 (EntryPoint v0.8; its first\n"
        "send carries the delegation). Options follow the command in any order, as --name VALUE\n"
        "or --name=VALUE.\n"
        "\n"
        "Exit status: 0 on success; the library's status (aa_status) on failure, e.g. 13 for\n"
        "AA_ERR_RPC, 25 when interrupted; 64 for a malformed command line; 100 when verify finds\n"
        "the signature not valid.\n";
    std::string out;
    // An empty or unknown name finds no command and falls through to the general help below.
    if (const CommandSpec* cmd = findCommand(command)) {
        out += "Usage: vantor-aa " + std::string(cmd->name) + " " + std::string(cmd->synopsis) + "\n\n";
        std::string summary(cmd->summary);
        // Summaries are stored in lower case for the command list, but here one opens a sentence.
        // The cast matters because toupper is undefined for negative char values.
        summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
        out += summary + ".\n";
        if (!cmd->details.empty()) out += "\n" + std::string(cmd->details);
        if (cmd->options != 0) out += "\nOptions:\n";
        for (const OptionSpec& o : kOptions) {
            if (!(cmd->options & o.id)) continue;
            std::string head = "  " + flagName(o) + (o.metavar.empty() ? "" : " " + std::string(o.metavar));
            // Pads so that the help texts line up at column 26, with at least two spaces after a
            // longer head: "  --json" grows from 8 characters to 26, while one of 25 would become
            // 27.
            head.resize(std::max<std::size_t>(head.size() + 2, 26), ' ');
            out += head + std::string(o.help) + "\n";
        }
        return out + "\n" + std::string(kCommon);
    }
    out += "Usage: vantor-aa COMMAND [OPTIONS]\n\nCommands:\n";
    for (const CommandSpec& c : kCommands) {
        std::string head = "  " + std::string(c.name);
        // A fixed width, unlike in the option list: resize would cut off a longer head. The
        // longest name now, "gas-price", takes 11 of the 14 with its indent, so a name of 12
        // characters would touch its summary and a longer one would lose its end.
        head.resize(14, ' ');
        out += head + std::string(c.summary) + "\n";
    }
    out += "\nvantor-aa help COMMAND (or vantor-aa COMMAND --help) tells a command's options.\n\n";
    return out + std::string(kCommon);
}

}  // namespace cli
