// Helpers shared by the fuzz targets: the allocation-failure selector at the
// front of an input, an allocator that bypasses fault injection for the
// targets' own bookkeeping, and a check that reports and aborts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "utils/alloc.hpp"

namespace fuzz {

// Where failed checks are reported. The rpc_reply target points the C
// library's `stderr` at /dev/null to silence the library's warning lines, so
// this keeps the stream the process started with.
inline std::FILE*& reportStream() noexcept {
    static std::FILE* stream = stderr;
    return stream;
}

[[noreturn]] inline void checkFailed(const char* file, int line, const char* what) noexcept {
    std::fprintf(reportStream(), "fuzz check failed at %s:%d: %s\n", file, line, what);
    std::fflush(reportStream());
    std::abort();
}

#define FUZZ_CHECK(cond)                                                   \
    do {                                                                   \
        if (!(cond)) ::fuzz::checkFailed(__FILE__, __LINE__, #cond);       \
    } while (0)

// An input split into the allocation to fail and the payload.
//
// A first byte below 0x80 selects no failure and stays part of the payload,
// so plain text seeds work as they are. A first byte from 0x80 to 0xbf fails
// allocation k = byte - 0x7f (1..64) and every later one; from 0xc0 to 0xff it
// takes the next byte too and fails k = 65 + ((byte - 0xc0) << 8 | next)
// (65..16448). The selector bytes are not part of the payload.
struct Input {
    std::uint64_t failFrom = 0;  // 0: no injected failure
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    std::string_view text() const noexcept { return {reinterpret_cast<const char*>(data), size}; }
};

inline Input splitInput(const std::uint8_t* data, std::size_t size) noexcept {
    if (size == 0 || data[0] < 0x80) return Input{0, data, size};
    if (data[0] < 0xc0) return Input{static_cast<std::uint64_t>(data[0] - 0x7f), data + 1, size - 1};
    const std::uint64_t high = static_cast<std::uint64_t>(data[0] - 0xc0) << 8;
    if (size < 2) return Input{65 + high, data + 1, 0};
    return Input{65 + (high | data[1]), data + 2, size - 2};
}

// Arms the library's heap fault injection for a scope (k = 0 arms nothing)
// and turns it off at the end of the scope.
class FaultInjection {
public:
    explicit FaultInjection(std::uint64_t k) noexcept { vantor::failHeapAllocationsFrom(k); }
    ~FaultInjection() { vantor::failHeapAllocationsFrom(0); }
    FaultInjection(const FaultInjection&) = delete;
    FaultInjection& operator=(const FaultInjection&) = delete;
};

// malloc/realloc/free without the library's fault injection, for values the
// targets build themselves (reference parses, request checks) while an
// injected failure is armed.
inline vantor::Allocator plainHeap() noexcept {
    static constexpr vantor::Allocator::VTable vt{
        [](void*, std::size_t size, std::size_t) noexcept -> void* { return std::malloc(size); },
        [](void*, void* ptr, std::size_t, std::size_t new_size, std::size_t) noexcept -> void* {
            return std::realloc(ptr, new_size);
        },
        [](void*, void* ptr, std::size_t) noexcept { std::free(ptr); },
    };
    return vantor::Allocator{nullptr, &vt};
}

}  // namespace fuzz
