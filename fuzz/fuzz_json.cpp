// Fuzz target: the JSON reader and writer.
//
// Parses the input; a value that parses must write, its text must parse again
// and write to the same text, and a deep copy must write to the same text
// too. With an injected allocation failure (see common.hpp) every step may
// fail, but only with OutOfMemory, and what succeeds must match the run
// without failures. Leaks are caught by LeakSanitizer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common.hpp"
#include "json/value.hpp"

namespace json = vantor::json;
using vantor::Failure;

namespace {

bool isReaderFailure(Failure f) noexcept {
    switch (f) {
        case Failure::OutOfMemory:
        case Failure::UnexpectedEndOfInput:
        case Failure::UnexpectedToken:
        case Failure::InvalidNumber:
        case Failure::InvalidString:
        case Failure::InvalidEscape:
        case Failure::InvalidUtf8:
        case Failure::TrailingCharacters:
        case Failure::DuplicateField:
        case Failure::NestingTooDeep:
            return true;
        default:
            return false;
    }
}

// One pass over `text` with `a`. `reference` is the text written by the pass
// without injected failures (empty when there is none yet). Under injection
// (`injected`) a step may fail with OutOfMemory and the pass stops there.
// Returns the written text (owned by `a`) or an empty view.
struct Pass {
    bool parsed = false;
    Failure parseFailure = Failure::OutOfMemory;
    std::string_view written;
};

Pass runPass(vantor::Allocator a, std::string_view text, bool injected, const Pass* reference) {
    Pass out;
    auto v = json::parse(a, text);
    if (!v) {
        FUZZ_CHECK(isReaderFailure(v.error()));
        if (reference != nullptr) {
            // Injected: either the failure the clean run saw or OutOfMemory.
            FUZZ_CHECK(v.error() == Failure::OutOfMemory ||
                       (!reference->parsed && v.error() == reference->parseFailure));
        }
        out.parseFailure = v.error();
        return out;
    }
    if (reference != nullptr) FUZZ_CHECK(reference->parsed);
    out.parsed = true;

    auto w1 = json::write(a, *v);
    if (!w1) {
        FUZZ_CHECK(injected && w1.error() == Failure::OutOfMemory);
        json::freeValue(a, *v);
        return out;
    }
    if (reference != nullptr) FUZZ_CHECK(*w1 == reference->written);

    // The written text reads back to a value that writes identically.
    auto v2 = json::parse(a, *w1);
    if (v2) {
        auto w2 = json::write(a, *v2);
        if (w2) {
            FUZZ_CHECK(*w2 == *w1);
            a.freeText(*w2);
        } else {
            FUZZ_CHECK(injected && w2.error() == Failure::OutOfMemory);
        }
        json::freeValue(a, *v2);
    } else {
        FUZZ_CHECK(injected && v2.error() == Failure::OutOfMemory);
    }

    // A deep copy is independent of the original and writes the same text.
    auto copy = json::deepCopy(a, *v);
    json::freeValue(a, *v);
    if (copy) {
        auto w3 = json::write(a, *copy);
        if (w3) {
            FUZZ_CHECK(*w3 == *w1);
            a.freeText(*w3);
        } else {
            FUZZ_CHECK(injected && w3.error() == Failure::OutOfMemory);
        }
        json::freeValue(a, *copy);
    } else {
        FUZZ_CHECK(injected && copy.error() == Failure::OutOfMemory);
    }
    out.written = *w1;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Input in = fuzz::splitInput(data, size);
    const vantor::Allocator heap = vantor::cHeap();

    const Pass clean = runPass(heap, in.text(), false, nullptr);
    if (in.failFrom != 0) {
        Pass injected;
        {
            const fuzz::FaultInjection armed(in.failFrom);
            injected = runPass(heap, in.text(), true, &clean);
        }
        heap.freeText(injected.written);
    }
    heap.freeText(clean.written);
    return 0;
}
