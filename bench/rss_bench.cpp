// Memory over many sends: runs aa_send_userop through the in-memory endpoint
// (one context, signer and account, as a long-running host keeps them) and
// prints the peak resident set size after 2,000 sends and after the last.
// A send keeps nothing once it returns, so the two figures must be close.
//
//   vantor_rss_bench [SENDS]      (default 100000)
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "bench_support.hpp"

namespace {

double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

}  // namespace

int main(int argc, char** argv) {
    const long sends = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    constexpr long kEarly = 2000;
    if (sends < kEarly) {
        std::fprintf(stderr, "usage: %s [SENDS >= %ld]\n", argv[0], kEarly);
        return 2;
    }
    bench::Host h;
    std::uint8_t hash[32];
    double early = 0;
    for (long i = 1; i <= sends; ++i) {
        if (aa_send_userop(h.account, &h.call, 1, hash) != AA_OK) {
            std::fprintf(stderr, "send %ld failed: %s\n", i, aa_get_last_error());
            return 1;
        }
        if (i == kEarly) early = peakRssMiB();
    }
    const double last = peakRssMiB();
    std::printf("peak RSS after %ld sends: %.1f MiB\n", kEarly, early);
    std::printf("peak RSS after %ld sends: %.1f MiB\n", sends, last);
    std::printf("growth: %.1f MiB (%.3f KiB per send)\n", last - early,
                (last - early) * 1024.0 / static_cast<double>(sends - kEarly));
    return 0;
}
