// Wall time of whole sends through a proxy that adds a round-trip time, with
// and without connection reuse, over the public C interface only.
//
//   vantor_latency_bench --proxy-port P --counts-file F --server-port H
//                        [--rtt-ms 50] [--sends 20] [--paymaster off|on|both]
//                        [--eip7702 on|off] [--json FILE]
//
// P is the proxy (bench/latency/proxy.py) in front of the test server's HTTPS
// listener and F its counters file; H is the test server's plain HTTP port,
// asked for the number of JSON-RPC requests it answered (GET /counts).
#include <vantor_aa.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Times whole sends for each row of account kind, paymaster and connection reuse, and sets the
// times beside the requests, connections and handshakes they took. main runs measure once per row
// and prints the results as a table and, if asked, as JSON. measure builds a fresh context, signer
// and account, and reads the outside counters before the warm-up, after it and after the timed
// sends, so a row's figures are differences. Rows must run one after another, because the
// connection counters are not kept per row. A failed library call ends the process with status 1.
struct Options {
    int proxyPort = 0;
    int serverPort = 0;
    std::string countsFile;
    // Used only to work out the bound and the RTTs column. It sets no delay, so it has to match
    // the round-trip time the proxy adds.
    double rttMs = 50;
    int sends = 20;
    std::string paymaster = "both";
    bool eip7702 = true;
    std::string json;
};

constexpr uint32_t kConnectTimeoutMs = 10000;
constexpr uint32_t kRequestTimeoutMs = 30000;

struct Counts {
    unsigned long connections = 0, handshakes = 0, requests = 0;
    // The later snapshot goes on the left: the fields are unsigned, so the reverse order would
    // wrap to huge values.
    Counts operator-(const Counts& o) const {
        return {connections - o.connections, handshakes - o.handshakes, requests - o.requests};
    }
};

[[noreturn]] void die(const char* what, const char* detail = "") {
    std::fprintf(stderr, "latency_bench: %s%s\n", what, detail);
    std::exit(1);
}

// The requests the test server counted under key (GET /counts?key=K on its
// plain HTTP listener).
unsigned long serverRequests(int port, const std::string& key) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) die("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("cannot reach the test server");
    // "Connection: close" matters here: the read loop below stops only when the server ends the
    // stream or recv fails.
    const std::string request = "GET /counts?key=" + key + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) die("send failed");
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
    close(fd);
    const size_t at = reply.find("\"requests\":");
    if (at == std::string::npos) die("unexpected /counts reply: ", reply.c_str());
    // 11 is the length of "requests": with its quotes and colon. For {"requests":42} the match is
    // at 1, so parsing starts at 12 and yields 42.
    return std::strtoul(reply.c_str() + at + 11, nullptr, 10);
}

// Joins two sources: connections and handshakes come from the proxy's file and cover all traffic,
// while requests are counted under key alone. The query goes straight to the server's port, so
// taking a snapshot adds no connection at the proxy.
Counts snapshot(const Options& o, const std::string& key) {
    Counts c;
    FILE* f = std::fopen(o.countsFile.c_str(), "r");
    if (f == nullptr || std::fscanf(f, "connections %lu handshakes %lu", &c.connections, &c.handshakes) != 2)
        die("cannot read the proxy's counters in ", o.countsFile.c_str());
    std::fclose(f);
    c.requests = serverRequests(o.serverPort, key);
    return c;
}

// The account a row sends from: a Tessel account, or an EIP-7702 account
// whose address the server reports undelegated (every send reads the
// transaction nonce and signs an authorization) or delegated.
enum class Account { Tessel, Eip7702First, Eip7702Delegated };

// The names go unescaped into the URL's count key and the JSON file, so they must stay plain. The
// two longest fill the table's 10-character column.
const char* accountName(Account a) {
    return a == Account::Tessel ? "tessel" : a == Account::Eip7702First ? "7702-first" : "7702-deleg";
}

// The per-send figures and the median and mean leave out the warm-up send, whose time is firstMs.
struct Result {
    Account account = Account::Tessel;
    bool paymaster = false, reuse = false;
    double firstMs = 0, medianMs = 0, meanMs = 0;
    double connectionsPerSend = 0, handshakesPerSend = 0, callsPerSend = 0;
    unsigned long connectionsTotal = 0, handshakesTotal = 0;  // warm-up included
};

// Exits without releasing handles, so a row is either complete or absent and no failed send enters
// the averages.
void check(aa_status st, const char* what) {
    if (st != AA_OK) {
        std::fprintf(stderr, "latency_bench: %s: %s: %s\n", what, aa_status_name(st), aa_get_last_error());
        std::exit(1);
    }
}

Result measure(const Options& o, Account kind, bool paymaster, bool reuse) {
    // Gives each row its own request counter, such as latency-tessel-pm-reuse or
    // latency-7702-first-fresh. The same key must be in the URL and in the snapshots, or the
    // differences would not count this row's requests.
    const std::string key = std::string("latency-") + accountName(kind) + "-" + (paymaster ? "pm-" : "") +
                            (reuse ? "reuse" : "fresh");
    std::string url = "https://localhost:" + std::to_string(o.proxyPort) + "/bundler?count=" + key;
    // The delegation designator of Simple7702Account.
    if (kind == Account::Eip7702Delegated) url += "&code=0xef0100e6cae83bde06e4c305530e199d7217f42808555b";

    aa_context* ctx = nullptr;
    check(aa_context_create("", "", url.c_str(), 137, &ctx), "aa_context_create");
    check(aa_context_set_gas_middleware(ctx, aa_gas_vantor), "aa_context_set_gas_middleware");
    if (paymaster) check(aa_context_set_paymaster_middleware(ctx, aa_paymaster_vantor), "set paymaster");
    aa_http_options http{};
    http.struct_size = sizeof http;
    http.connect_timeout_ms = kConnectTimeoutMs;
    http.request_timeout_ms = kRequestTimeoutMs;
    http.reuse_connections = reuse ? 1 : 0;
    check(aa_context_set_http_options(ctx, &http), "aa_context_set_http_options");

    uint8_t key32[32];
    // Bytes 1 to 32, the same key in every row, so rows do not differ by signer.
    for (int i = 0; i < 32; ++i) key32[i] = static_cast<uint8_t>(i + 1);
    aa_signer* signer = nullptr;
    check(aa_signer_local(key32, &signer), "aa_signer_local");
    aa_account* account = nullptr;
    if (kind == Account::Tessel) {
        check(aa_account_create(ctx, signer, 1, 0, &account), "aa_account_create");
    } else {
        check(aa_account_create_7702(ctx, signer, nullptr, &account), "aa_account_create_7702");
    }

    aa_call call{};
    std::memset(call.target, 0x11, sizeof call.target);
    call.value[31] = 1;
    uint8_t hash[32];
    // Times one blocking call from start to return, on a clock that changes to the system time do
    // not move. Snapshots are taken outside it and so never add to a measured time.
    const auto send = [&] {
        const auto start = std::chrono::steady_clock::now();
        check(aa_send_userop(account, &call, 1, hash), "aa_send_userop");
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };

    Result r;
    r.account = kind;
    r.paymaster = paymaster;
    r.reuse = reuse;
    const Counts before = snapshot(o, key);
    // The context is new here, so this send bears the cost of first connections. It is kept out of
    // ms; otherwise the reuse rows would mix a cold send with warm ones.
    r.firstMs = send();
    const Counts warm = snapshot(o, key);
    std::vector<double> ms;
    for (int i = 0; i < o.sends; ++i) ms.push_back(send());
    // Read before the handles are destroyed, so teardown cannot change the counts.
    const Counts after = snapshot(o, key);

    aa_account_destroy(account);
    aa_signer_destroy(signer);
    aa_context_destroy(ctx);

    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    // With 20 sends this averages ms[9] and ms[10]; with 5 it takes ms[2]. parse refuses fewer
    // than one send, which keeps these indexes and the divisions by n valid.
    r.medianMs = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    for (double v : ms) r.meanMs += v / static_cast<double>(n);
    const Counts d = after - warm;
    r.connectionsPerSend = static_cast<double>(d.connections) / static_cast<double>(n);
    r.handshakesPerSend = static_cast<double>(d.handshakes) / static_cast<double>(n);
    r.callsPerSend = static_cast<double>(d.requests) / static_cast<double>(n);
    // Measured from before the warm-up: if each of 1 + 20 sends opened one connection, the total
    // is 21 while connectionsPerSend is 1.
    r.connectionsTotal = (after - before).connections;
    r.handshakesTotal = (after - before).handshakes;
    return r;
}

Options parse(int argc, char** argv) {
    Options o;
    // Options come in pairs, so each round consumes two arguments. Whatever follows a name is
    // taken as its value, even if it starts with dashes, and a repeated option overrides the
    // earlier one.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) die("missing value after ", a.c_str());
        const char* v = argv[++i];
        if (a == "--proxy-port") o.proxyPort = std::atoi(v);
        else if (a == "--server-port") o.serverPort = std::atoi(v);
        else if (a == "--counts-file") o.countsFile = v;
        else if (a == "--rtt-ms") o.rttMs = std::atof(v);
        else if (a == "--sends") o.sends = std::atoi(v);
        else if (a == "--paymaster") o.paymaster = v;
        else if (a == "--eip7702") o.eip7702 = std::string(v) != "off";
        else if (a == "--json") o.json = v;
        else die("unknown option ", a.c_str());
    }
    // Runs after the loop, so options may come in any order. Ports left out stay 0 and are
    // refused, as is text such as "abc", which atoi turns into 0.
    if (o.proxyPort <= 0 || o.serverPort <= 0 || o.countsFile.empty() || o.sends <= 0 ||
        (o.paymaster != "off" && o.paymaster != "on" && o.paymaster != "both"))
        die("usage: vantor_latency_bench --proxy-port P --counts-file F --server-port H [--rtt-ms 50] "
            "[--sends 20] [--paymaster off|on|both] [--eip7702 on|off] [--json FILE]");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    std::vector<Result> results;
    for (const bool pm : {false, true}) {
        // "both" keeps both passes, giving four Tessel rows; "on" or "off" leaves two.
        if ((pm && o.paymaster == "off") || (!pm && o.paymaster == "on")) continue;
        for (const bool reuse : {false, true}) results.push_back(measure(o, Account::Tessel, pm, reuse));
    }
    // Adds four rows without a paymaster, whatever --paymaster says, so a default run has eight
    // rows.
    if (o.eip7702) {
        for (const Account kind : {Account::Eip7702First, Account::Eip7702Delegated})
            for (const bool reuse : {false, true}) results.push_back(measure(o, kind, false, reuse));
    }

    std::printf("RTT %.0f ms; %d sends per row after one warm-up send; connect/request timeouts %u/%u ms\n\n",
                o.rttMs, o.sends, kConnectTimeoutMs, kRequestTimeoutMs);
    std::printf("%-10s %-9s %-6s %5s %9s %9s %10s %8s %7s %9s %9s %11s\n", "account", "paymaster", "reuse", "calls", "bound ms",
                "first ms", "median ms", "mean ms", "RTTs", "TCP/send", "TLS/send", "TCP/TLS all");
    for (const Result& r : results) {
        // Four calls per send at 50 ms give (4 + 2) x 50 = 300 ms. The JSON output repeats this
        // formula, so change both together.
        const double bound = (r.callsPerSend + 2) * o.rttMs;
        // The dash stays when the RTT is 0, which avoids dividing by zero; a 300 ms median at 50
        // ms prints 6.00.
        char rtts[16] = "-";
        if (o.rttMs > 0) std::snprintf(rtts, sizeof rtts, "%.2f", r.medianMs / o.rttMs);
        std::printf("%-10s %-9s %-6s %5.1f %9.0f %9.1f %10.1f %8.1f %7s %9.2f %9.2f %5lu/%-5lu\n",
                    accountName(r.account), r.paymaster ? "yes" : "no",
                    r.reuse ? "on" : "off", r.callsPerSend, bound, r.firstMs, r.medianMs, r.meanMs, rtts,
                    r.connectionsPerSend, r.handshakesPerSend, r.connectionsTotal, r.handshakesTotal);
    }
    std::printf("\ncalls: JSON-RPC requests per send; bound: (calls + 2) x RTT; RTTs: median / RTT;\n"
                "TCP/send, TLS/send: connections and TLS handshakes per send after the warm-up;\n"
                "TCP/TLS all: totals over the context's life, warm-up included\n");

    if (!o.json.empty()) {
        FILE* f = std::fopen(o.json.c_str(), "w");
        if (f == nullptr) die("cannot write ", o.json.c_str());
        std::fprintf(f, "{\"rtt_ms\":%g,\"sends\":%d,\"connect_timeout_ms\":%u,\"request_timeout_ms\":%u,\"results\":[",
                     o.rttMs, o.sends, kConnectTimeoutMs, kRequestTimeoutMs);
        // The comma is written before every entry except the first, so the array has no trailing
        // one.
        for (size_t i = 0; i < results.size(); ++i) {
            const Result& r = results[i];
            std::fprintf(f,
                         "%s\n{\"account\":\"%s\",\"paymaster\":%s,\"reuse_connections\":%s,\"calls_per_send\":%g,\"bound_ms\":%g,"
                         "\"first_send_ms\":%.3f,\"median_ms\":%.3f,\"mean_ms\":%.3f,\"tcp_connections_per_send\":%g,"
                         "\"tls_handshakes_per_send\":%g,\"tcp_connections_total\":%lu,\"tls_handshakes_total\":%lu}",
                         i ? "," : "", accountName(r.account), r.paymaster ? "true" : "false", r.reuse ? "true" : "false", r.callsPerSend,
                         (r.callsPerSend + 2) * o.rttMs, r.firstMs, r.medianMs, r.meanMs, r.connectionsPerSend,
                         r.handshakesPerSend, r.connectionsTotal, r.handshakesTotal);
        }
        std::fprintf(f, "\n]}\n");
        std::fclose(f);
    }
    return 0;
}
