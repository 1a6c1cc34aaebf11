/*
 * Carries out a parsed command against the library and hands the results to Output. runCommand
 * picks one function per command. Those that need an account build a Session, which holds the
 * context, the signer and the account over them; gasPrice and verify make do with a context, and
 * version needs neither. Library errors pass through as exceptions, apart from the receipt
 * timeouts that waitForReceipt absorbs between its slices.
 */
#include "commands.hpp"

#include <algorithm>
#include <chrono>

#include "interrupt.hpp"
#include "key.hpp"
#include "values.hpp"

namespace cli {

namespace {

// Limits of every request: a dead endpoint fails instead of hanging.
constexpr std::uint32_t kConnectTimeoutMs = 10000;
constexpr std::uint32_t kRequestTimeoutMs = 30000;
// A receipt wait reports progress once per slice and polls within it.
constexpr std::uint32_t kWaitSliceMs = 1000;
constexpr std::uint32_t kPollIntervalMs = 500;

vantor_aa::context openContext(const Options& o) {
    vantor_aa::context ctx(o.chain, o.rpc_url, o.project);
    vantor_aa::http_options http;
    http.connect_timeout_ms = kConnectTimeoutMs;
    http.request_timeout_ms = kRequestTimeoutMs;
    http.reuse_connections = true;
    // Ties requests to the interrupt flag, so a signal can end one that is blocking.
    http.cancel = cancelRequested;
    ctx.set_http_options(http);
    ctx.set_gas_middleware(o.gas == GasSource::Node ? aa_gas_node : aa_gas_vantor);
    if (o.paymaster) ctx.set_paymaster_middleware(aa_paymaster_vantor);
    return ctx;
}

vantor_aa::account accountOf(const vantor_aa::context& ctx, const vantor_aa::signer& owner, const Options& o) {
    // This kind has no version or index to pass on; checkComplete has already refused those
    // options for it.
    if (o.account_kind == AccountKind::Eip7702) return vantor_aa::account::eip7702(ctx, owner, o.implementation);
    return vantor_aa::account(ctx, owner, o.account_version, o.index);
}

// An account with the context and signer it borrows, released in order.
struct Session {
    // The order of these members matters. They are built from the top, so ctx and owner exist when
    // account is made over them, and destroyed from the bottom, so account goes first.
    vantor_aa::context ctx;
    vantor_aa::signer owner;
    vantor_aa::account account;

    // accountOf must be given the members: the parameters c and s are already moved from at that
    // point.
    Session(vantor_aa::context c, vantor_aa::signer s, const Options& o)
        : ctx(std::move(c)), owner(std::move(s)), account(accountOf(ctx, owner, o)) {}
};

// Returning the temporary directly builds the Session in the caller's variable, so ctx and owner
// are not moved after account was made over them.
Session ownAccount(const Options& o) { return Session(openContext(o), signerFor(o.key), o); }

// Waits for the receipt in slices, showing the time spent after each.
std::string waitForReceipt(const vantor_aa::account& account, const vantor_aa::bytes32& hash, std::uint32_t timeout_ms,
                           Output& out) {
    using Clock = std::chrono::steady_clock;
    // A steady clock, so a change of the system time neither shortens nor stretches the wait.
    const auto start = Clock::now();
    for (;;) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // Tested before the time limit, so when both apply the result is a cancellation.
        if (interrupted()) throw vantor_aa::error(AA_ERR_CANCELLED, "interrupted while waiting for the receipt");
        if (elapsed >= timeout_ms) {
            throw vantor_aa::error(AA_ERR_RECEIPT_TIMEOUT,
                                   "no receipt within " + std::to_string(timeout_ms) + " ms");
        }
        // The last slice is cut to the time left, which is at least 1 ms here because elapsed is
        // below the limit. A timeout of 2500 ms gives slices of about 1000, 1000 and 500 ms. The
        // poll interval is cut in the same way, so it never exceeds its slice.
        const auto slice = static_cast<std::uint32_t>(std::min<long long>(timeout_ms - elapsed, kWaitSliceMs));
        try {
            std::string receipt = account.wait_for_receipt(hash, slice, std::min(slice, kPollIntervalMs));
            out.endProgress();
            return receipt;
        } catch (const vantor_aa::error& e) {
            // A slice that runs out only means there is no receipt yet, so the loop goes on. Any
            // other status, a cancellation included, ends the wait.
            if (e.status() != AA_ERR_RECEIPT_TIMEOUT) throw;
        }
        out.progress("waiting for receipt", std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void version(Output& out) {
    out.add("tool", Output::quote(VANTOR_AA_TOOL_VERSION), "vantor-aa " VANTOR_AA_TOOL_VERSION);
    out.add("library", Output::quote(aa_version()), std::string("library ") + aa_version());
}

void address(const Options& o, Output& out) {
    // Deriving the address makes no request: no endpoint, any chain.
    const Session s(vantor_aa::context(1), signerFor(o.key), o);
    out.addString("address", toHex(s.account.address()));
}

void send(const Options& o, Output& out) {
    const Session s = ownAccount(o);
    const vantor_aa::bytes32 hash = s.account.send(o.calls);
    // Added before the wait, so the hash is already in the output if the wait times out or is
    // interrupted.
    out.addString("userOpHash", toHex(hash));
    if (!o.wait) return;
    const std::string receipt = waitForReceipt(s.account, hash, o.timeout_ms, out);
    out.add("receipt", receipt, receipt);
}

void prepare(const Options& o, Output& out) {
    const Session s = ownAccount(o);
    const vantor_aa::user_operation op = s.account.prepare(o.calls);
    out.addString("userOpHash", toHex(op.hash(s.account)));
    const std::string json = op.to_json();
    // The operation is JSON already and goes in as an object, without Output::quote.
    out.add("userOperation", json, json);
}

void replace(const Options& o, Output& out) {
    const Session s = ownAccount(o);
    // Prepared for the account's next nonce: the waiting operation's.
    vantor_aa::user_operation op = s.account.prepare(o.calls);
    // The hash to report and wait for is the one replace returns: the fees are part of what is
    // hashed, so raising them changes it.
    const vantor_aa::bytes32 hash = op.replace(s.account, o.bump_percent);
    out.addString("userOpHash", toHex(hash));
    if (!o.wait) return;
    const std::string receipt = waitForReceipt(s.account, hash, o.timeout_ms, out);
    out.add("receipt", receipt, receipt);
}

const char* statusName(vantor_aa::operation_status status) {
    switch (status) {
    case vantor_aa::operation_status::pending: return "pending";
    case vantor_aa::operation_status::included: return "included";
    // Leaves the switch for the return below, which also answers for a value outside the
    // enumeration.
    case vantor_aa::operation_status::unknown: break;
    }
    return "unknown";
}

void status(const Options& o, Output& out) {
    // The requests need an account handle for its context only: any owner does.
    const Session s(openContext(o), vantor_aa::signer::generate(), o);
    // Every status known before a failure stays in the JSON object.
    std::string statuses;
    auto report = [&] { out.add("statuses", "[" + statuses + "]", ""); };
    try {
        for (const vantor_aa::bytes32& hash : o.hashes) {
            const std::string text = toHex(hash);
            // The request comes before statuses is touched, so a failure leaves only complete
            // entries. If the third hash fails, the array still holds the first two.
            const char* name = statusName(s.account.status(hash));
            if (!statuses.empty()) statuses += ",";
            statuses += "{\"userOpHash\":" + Output::quote(text) + ",\"status\":" + Output::quote(name) + "}";
            out.addLine(text + " " + name);
        }
    } catch (...) {
        report();
        throw;
    }
    report();
}

void receipt(const Options& o, Output& out) {
    // Polling needs an account handle for its context only: any owner does.
    const Session s(openContext(o), vantor_aa::signer::generate(), o);
    out.add("userOpHash", Output::quote(toHex(o.hash)), "");
    const std::string receipt = waitForReceipt(s.account, o.hash, o.timeout_ms, out);
    out.add("receipt", receipt, receipt);
}

void gasPrice(const Options& o, Output& out) {
    vantor_aa::context ctx = openContext(o);
    aa_gas_price price{};
    // Calls the gas function directly instead of through a prepared operation, with the same
    // choice of source as openContext makes.
    vantor_aa::check_rpc(o.gas == GasSource::Node ? aa_gas_node(ctx.get(), &price) : aa_gas_vantor(ctx.get(), &price));
    auto field = [&](const char* key, std::uint64_t wei) {
        const vantor_aa::bytes32 value = vantor_aa::u256(wei);
        // The JSON value is the quantity form in quotes; the plain text shows the same amount in
        // decimal.
        out.add(key, Output::quote(toQuantity(value)), std::string(key) + " " + toDecimal(value));
    };
    field("maxFeePerGas", price.max_fee_per_gas);
    field("maxPriorityFeePerGas", price.max_priority_fee_per_gas);
}

void nonce(const Options& o, Output& out) {
    const Session s = ownAccount(o);
    const vantor_aa::bytes32 n = s.account.nonce();
    out.add("nonce", Output::quote(toQuantity(n)), toDecimal(n));
}

void deployed(const Options& o, Output& out) {
    const Session s = ownAccount(o);
    const char* text = s.account.is_deployed() ? "true" : "false";
    out.add("deployed", text, text);
}

int verify(const Options& o, Output& out) {
    const vantor_aa::context ctx = openContext(o);
    const bool valid = ctx.verify_signature(o.address, o.hash, o.signature);
    out.add("valid", valid ? "true" : "false", valid ? "valid" : "not valid");
    return valid ? 0 : kNotValidStatus;
}

}  // namespace

int runCommand(const Options& o, Output& out) {
    switch (o.command) {
    case Command::Help: break;
    case Command::Version: version(out); break;
    case Command::Address: address(o, out); break;
    case Command::Send: send(o, out); break;
    case Command::Prepare: prepare(o, out); break;
    case Command::Replace: replace(o, out); break;
    case Command::Receipt: receipt(o, out); break;
    case Command::Status: status(o, out); break;
    case Command::GasPrice: gasPrice(o, out); break;
    case Command::Nonce: nonce(o, out); break;
    case Command::Deployed: deployed(o, out); break;
    // The one command that chooses its own status. The others either return, giving 0, or throw.
    case Command::Verify: return verify(o, out);
    }
    return 0;
}

}  // namespace cli
