// Heap fault-injection sweeps: run an operation with the k-th heap allocation
// (and every later one) failing, for k = 1, 2, ... until a run reaches no
// injected failure, and collect what each failing run reported.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "c_api/last_error.hpp"
#include "utils/alloc.hpp"
#include "vantor_aa.h"

namespace test {

// The outcome of one operation run under an allocation failure.
struct Reported {
    aa_status status;
    std::string message;
    friend auto operator<=>(const Reported&, const Reported&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Reported& o) {
    return os << "(" << o.status << ", \"" << o.message << "\")";
}

// The failing runs in order of k. The run that reaches no injected failure
// must succeed. Before each run the message is set to "earlier", so a failure
// that records none shows up as "earlier".
inline std::vector<Reported> sweepAllocations(const std::function<aa_status()>& op) {
    std::vector<Reported> failures;
    for (std::uint64_t k = 1; k < 100000; ++k) {
        vantor::capi::setLastError({"earlier"});
        vantor::failHeapAllocationsFrom(k);
        const aa_status st = op();
        const bool reached = vantor::heapAllocationCount() >= k;
        vantor::failHeapAllocationsFrom(0);
        if (!reached) {
            EXPECT_EQ(st, AA_OK) << "without an injected failure, k=" << k << ": " << aa_get_last_error();
            return failures;
        }
        EXPECT_NE(st, AA_OK) << "k=" << k;
        failures.push_back({st, aa_get_last_error()});
    }
    ADD_FAILURE() << "never succeeded";
    return failures;
}

// The distinct failures of a sweep.
inline std::set<Reported> sweepAllocationFailures(const std::function<aa_status()>& op) {
    const std::vector<Reported> all = sweepAllocations(op);
    return std::set<Reported>(all.begin(), all.end());
}

// Every outcome of a sweep is one the operation documents, and each of
// `reached` occurs among them.
inline void expectDocumented(const std::set<Reported>& failures, const std::set<Reported>& documented,
                             const std::vector<Reported>& reached) {
    for (const Reported& f : failures) EXPECT_TRUE(documented.count(f)) << f;
    for (const Reported& must : reached) EXPECT_TRUE(failures.count(must)) << must;
}

// Runs a call whose failure prints the JSON-RPC warning line, keeping the
// line out of the test's output.
template <class F>
aa_status quietly(F&& f) {
    testing::internal::CaptureStderr();
    const aa_status st = f();
    testing::internal::GetCapturedStderr();
    return st;
}

}  // namespace test
