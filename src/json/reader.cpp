// JSON text to Value, on top of RapidJSON's SAX reader.
//
// Every byte goes through the caller's Allocator and no allocation failure can
// crash: the text is copied into one block and parsed in situ, numbers are
// reported as text, and the reader runs in its recursive mode. Under exactly
// those flags RapidJSON 1.1.0 never touches its internal stack (see
// NoStackAllocator), so its own allocator is never asked for memory.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

// RapidJSON's SSE2 scans of white space and of plain string runs (x86-64
// always has SSE2). They read whole aligned 16-byte blocks up to the one
// holding the byte they stop at, so the text's copy is aligned and padded
// to the end of its last block (see kAlign).
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include "json/internal.hpp"
#include "json/value.hpp"

namespace vantor::json {

namespace {

using detail::NumberForm;

constexpr unsigned kParseFlags =
    rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;
// For a text of ASCII bytes only, which is valid UTF-8 as it stands: the
// reader's result is the same without checking every byte again.
constexpr unsigned kAsciiParseFlags = kParseFlags & ~rapidjson::kParseValidateEncodingFlag;

// The reader's stack only buffers strings and numbers copied out of a
// read-only stream, and holds the states of the iterative mode. With
// kParseInsituFlag, ParseString decodes into the text itself and ParseNumber
// picks NumberStream<..., false, false>, whose Push/Pop do nothing; without
// kParseIterativeFlag, Parse recurses instead of pushing states. The branches
// that would push are instantiated but dead for these flags, so this
// allocator is never called; it refuses rather than reaching for a heap that
// bypasses the caller's Allocator.
struct NoStackAllocator {
    [[maybe_unused]] static constexpr bool kNeedFree = false;
    void* Malloc(std::size_t) noexcept { return nullptr; }
    void* Realloc(void*, std::size_t, std::size_t) noexcept { return nullptr; }
    static void Free(void*) noexcept {}
};

using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, NoStackAllocator>;

// Bytes after the text. The first NUL ends the in-situ stream. UTF-8
// validation takes a lead byte's continuation bytes before looking at them,
// so a 4-byte lead as the text's last byte makes it read (and, in situ,
// write) three bytes past it: those must be ours.
constexpr std::size_t kPadding = 4;
// The copy starts on a 16-byte boundary and ends on one, past the padding,
// so the SSE2 scans' whole blocks stay inside it.
constexpr std::size_t kAlign = 16;

constexpr bool isNumberChar(char c) noexcept {
    return detail::isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The number token of the original text starting at `at`.
std::string_view numberRun(std::string_view text, std::size_t at) noexcept {
    std::size_t end = at;
    while (end < text.size() && isNumberChar(text[end])) ++end;
    return {text.data() + at, end - at};
}

bool isAscii(const char* p, std::size_t n) noexcept {
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        any |= word;
    }
    for (; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
    return (any & 0x8080808080808080ULL) == 0;
}

// The index of the quote that closes the string whose contents start at
// `at`, or `n` when it runs to the end. A quote is escaped exactly when an
// odd run of backslashes stands before it (each backslash escapes the byte
// after it, reading from the string's start).
std::size_t stringEnd(const char* buf, std::size_t at, std::size_t n) noexcept {
    std::size_t i = at;
    while (i < n) {
        const void* hit = std::memchr(buf + i, '"', n - i);
        if (hit == nullptr) return n;
        const auto quote = static_cast<std::size_t>(static_cast<const char*>(hit) - buf);
        std::size_t run = 0;
        while (quote - run > at && buf[quote - run - 1] == '\\') ++run;
        if (run % 2 == 0) return quote;
        i = quote + 1;
    }
    return n;
}

// RapidJSON checks numbers against double range even when it hands them over
// as text, so it rejects valid JSON such as 1e400 or a 400-digit integer. To
// keep those, every run of number characters outside strings that starts
// like a number is replaced by "0" padded with spaces; the reader then
// reports a RawNumber at the run's offset and the handler classifies the
// original run itself. This cannot change whether a text parses: where the
// reader accepts the "0", the handler sees the original run and rejects it
// unless it is a valid number, and where the reader rejects the "0" it would
// have rejected any number there too. Runs end at a character that is not a
// number character, and white space may follow any value.
void maskNumbers(char* buf, std::size_t n) noexcept {
    std::size_t i = 0;
    while (i < n) {
        const char c = buf[i];
        if (c == '"') {
            i = stringEnd(buf, i + 1, n) + 1;
        } else if (c == '-' || detail::isDigit(c)) {
            std::size_t end = i + 1;
            while (end < n && isNumberChar(buf[end])) ++end;
            buf[i] = '0';
            std::memset(buf + i + 1, ' ', end - i - 1);
            i = end;
        } else {
            ++i;
        }
    }
}

constexpr bool isHexDigit(char c) noexcept {
    return detail::isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the escape starting at `at` is cut off by the end of the text
// rather than malformed: everything up to the end still fits "\uXXXX" (and a
// second "\uXXXX" after a high surrogate).
bool escapeRunsOut(std::string_view text, std::size_t at) noexcept {
    std::size_t i = at;
    for (int unit = 0; unit < 2; ++unit) {
        if (i >= text.size()) return true;
        if (text[i++] != '\\') return false;
        if (i >= text.size()) return true;
        if (text[i++] != 'u') return false;
        unsigned code = 0;
        for (int k = 0; k < 4; ++k, ++i) {
            if (i >= text.size()) return true;
            const char h = text[i];
            if (!isHexDigit(h)) return false;
            code = code * 16 + static_cast<unsigned>(detail::isDigit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        if (code < 0xD800 || code > 0xDBFF) return false;
    }
    return false;
}

// The raw text has been validated as UTF-8 (or is ASCII), which excludes
// encoded surrogates, so one in the decoded string came from a "\uDCxx"
// escape without a preceding high surrogate; RapidJSON encodes such a lone
// low surrogate as if it were a character. A text without a backslash
// cannot hold one.
bool hasEncodedSurrogate(const char* s, std::size_t n) noexcept {
    const char* end = s + n;
    for (const char* p = s; p != end;) {
        const void* hit = std::memchr(p, 0xED, static_cast<std::size_t>(end - p));
        if (hit == nullptr) return false;
        p = static_cast<const char*>(hit) + 1;
        if (p != end && static_cast<unsigned char>(*p) >= 0xA0) return true;
    }
    return false;
}

Value numberValue(std::string_view run, NumberForm form, bool& copy_text) noexcept {
    copy_text = false;
    const char* first = run.data();
    const char* last = first + run.size();
    if (form == NumberForm::Integer) {
        std::int64_t i = 0;
        auto r = std::from_chars(first, last, i);
        if (r.ec == std::errc{} && r.ptr == last) return Value::fromInt(i);
    } else {
        double d = 0;
        auto r = std::from_chars(first, last, d, std::chars_format::general);
        if (r.ec == std::errc{} && r.ptr == last && std::isfinite(d)) return Value::fromFloat(d);
    }
    copy_text = true;
    return Value{};
}

// Builds the tree from the reader's events. Values are collected on a flat
// stack of members (array items and the root have an empty key); a container
// occupies the slot just below its first item until it closes, when its items
// move into a table of exactly their number. On any failure everything on the
// stack is released by the destructor.
class TreeBuilder {
public:
    TreeBuilder(Allocator a, std::string_view text, const char* buf) noexcept
        : a_(a), text_(text), buf_(buf), escapes_(std::memchr(text.data(), '\\', text.size()) != nullptr) {}
    ~TreeBuilder() {
        for (std::size_t i = 0; i < len_; ++i) {
            a_.freeText(stack_[i].key);
            freeValue(a_, stack_[i].value);
        }
        a_.freeArray(stack_, cap_);
    }
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    Failure reason() const noexcept { return reason_; }

    // The root after a successful parse; the builder no longer owns it.
    Value take() noexcept {
        Value root = stack_[0].value;
        len_ = 0;
        return root;
    }

    bool Null() noexcept { return put(Value{}); }
    bool Bool(bool b) noexcept { return put(Value::fromBool(b)); }

    // kParseNumbersAsStringsFlag routes every number to RawNumber.
    bool Int(int) noexcept { return stop(Failure::InvalidNumber); }
    bool Uint(unsigned) noexcept { return stop(Failure::InvalidNumber); }
    bool Int64(std::int64_t) noexcept { return stop(Failure::InvalidNumber); }
    bool Uint64(std::uint64_t) noexcept { return stop(Failure::InvalidNumber); }
    bool Double(double) noexcept { return stop(Failure::InvalidNumber); }

    bool RawNumber(const char* str, rapidjson::SizeType, bool) noexcept {
        const auto at = static_cast<std::size_t>(str - buf_);
        const std::string_view run = numberRun(text_, at);
        const NumberForm form = detail::classifyNumber(run);
        if (form == NumberForm::Incomplete && at + run.size() == text_.size()) {
            return stop(Failure::UnexpectedEndOfInput);
        }
        if (form != NumberForm::Integer && form != NumberForm::Real) return stop(Failure::InvalidNumber);
        bool copy_text = false;
        Value v = numberValue(run, form, copy_text);
        if (copy_text) {
            auto digits = a_.dupText(run);
            if (!digits) return stop(Failure::OutOfMemory);
            v = Value::borrowNumberText(*digits);
        }
        return put(v);
    }

    bool String(const char* str, rapidjson::SizeType len, bool) noexcept {
        if (escapes_ && hasEncodedSurrogate(str, len)) return stop(Failure::InvalidEscape);
        auto s = makeString(a_, {str, len});
        if (!s) return stop(Failure::OutOfMemory);
        return put(*s);
    }

    bool Key(const char* str, rapidjson::SizeType len, bool) noexcept {
        if (escapes_ && hasEncodedSurrogate(str, len)) return stop(Failure::InvalidEscape);
        auto key = a_.dupText({str, len});
        if (!key) return stop(Failure::OutOfMemory);
        if (!reserve()) {
            a_.freeText(*key);
            return stop(Failure::OutOfMemory);
        }
        stack_[len_].key = *key;
        stack_[len_].value = Value{};
        ++len_;
        key_pending_ = true;
        return true;
    }

    bool StartObject() noexcept { return open(); }
    bool StartArray() noexcept { return open(); }

    bool EndArray(rapidjson::SizeType) noexcept {
        const std::size_t start = frames_[--depth_];
        const std::size_t n = len_ - start;
        Value v;
        v.kind = Kind::Array;
        v.array.items = nullptr;
        v.array.len = n;
        if (n != 0) {
            v.array.items = a_.allocArray<Value>(n);
            if (v.array.items == nullptr) return stop(Failure::OutOfMemory);
            for (std::size_t i = 0; i < n; ++i) v.array.items[i] = stack_[start + i].value;
        }
        len_ = start;
        stack_[start - 1].value = v;
        return true;
    }

    bool EndObject(rapidjson::SizeType) noexcept {
        const std::size_t start = frames_[--depth_];
        const std::size_t n = len_ - start;
        Value v;
        v.kind = Kind::Object;
        v.object.items = nullptr;
        v.object.len = n;
        if (n != 0) {
            if (auto unique = checkUniqueKeys(stack_ + start, n); !unique) return stop(unique.error());
            v.object.items = a_.allocArray<Member>(n);
            if (v.object.items == nullptr) return stop(Failure::OutOfMemory);
            for (std::size_t i = 0; i < n; ++i) v.object.items[i] = stack_[start + i];
        }
        len_ = start;
        stack_[start - 1].value = v;
        return true;
    }

private:
    bool stop(Failure f) noexcept {
        reason_ = f;
        return false;
    }

    bool reserve() noexcept {
        if (len_ < cap_) return true;
        const std::size_t want = cap_ == 0 ? 16 : cap_ * 2;
        if (want > SIZE_MAX / sizeof(Member)) return false;
        void* p = a_.realloc(stack_, cap_ * sizeof(Member), want * sizeof(Member), alignof(Member));
        if (p == nullptr) return false;
        stack_ = static_cast<Member*>(p);
        cap_ = want;
        return true;
    }

    // Places a finished scalar: into the slot its key opened, or as a new
    // item. The builder owns `v` either way.
    bool put(Value v) noexcept {
        if (key_pending_) {
            stack_[len_ - 1].value = v;
            key_pending_ = false;
            return true;
        }
        if (!reserve()) {
            freeValue(a_, v);
            return stop(Failure::OutOfMemory);
        }
        stack_[len_].key = {};
        stack_[len_].value = v;
        ++len_;
        return true;
    }

    // Refusing here also bounds the reader's recursion, whatever the input.
    bool open() noexcept {
        if (depth_ == kMaxDepth) return stop(Failure::NestingTooDeep);
        if (key_pending_) {
            key_pending_ = false;
        } else {
            if (!reserve()) return stop(Failure::OutOfMemory);
            stack_[len_].key = {};
            stack_[len_].value = Value{};
            ++len_;
        }
        frames_[depth_++] = len_;
        return true;
    }

    // A hostile reply may hold a very large object, so beyond a handful of
    // members the keys are sorted through an index rather than compared
    // pairwise.
    Status checkUniqueKeys(const Member* m, std::size_t n) noexcept {
        constexpr std::size_t kPairwiseLimit = 8;
        if (n <= kPairwiseLimit) {
            for (std::size_t i = 1; i < n; ++i) {
                for (std::size_t j = 0; j < i; ++j) {
                    if (m[i].key == m[j].key) return fail(Failure::DuplicateField);
                }
            }
            return {};
        }
        auto* order = a_.allocArray<std::size_t>(n);
        if (order == nullptr) return fail(Failure::OutOfMemory);
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
        std::sort(order, order + n, [m](std::size_t x, std::size_t y) { return m[x].key < m[y].key; });
        bool duplicate = false;
        for (std::size_t i = 1; i < n && !duplicate; ++i) duplicate = m[order[i]].key == m[order[i - 1]].key;
        a_.freeArray(order, n);
        if (duplicate) return fail(Failure::DuplicateField);
        return {};
    }

    Allocator a_;
    std::string_view text_;  // the caller's text: number runs are read from it
    const char* buf_;        // the in-situ copy the reader works on
    bool escapes_;           // whether the text has a backslash at all
    Member* stack_ = nullptr;
    std::size_t len_ = 0;
    std::size_t cap_ = 0;
    bool key_pending_ = false;
    std::size_t depth_ = 0;
    std::size_t frames_[kMaxDepth];  // stack index of each open container's first item
    Failure reason_ = Failure::UnexpectedToken;
};

Failure readerFailure(rapidjson::ParseErrorCode code, std::size_t at, std::string_view text,
                      const TreeBuilder& tree) noexcept {
    const bool at_end = at >= text.size();
    switch (code) {
        case rapidjson::kParseErrorTermination:
            return tree.reason();
        case rapidjson::kParseErrorDocumentEmpty:
        case rapidjson::kParseErrorStringMissQuotationMark:
            return Failure::UnexpectedEndOfInput;
        case rapidjson::kParseErrorDocumentRootNotSingular:
            return Failure::TrailingCharacters;
        case rapidjson::kParseErrorStringEscapeInvalid:
            // Also reported for a raw control character in a string.
            if (!at_end && text[at] != '\\') return Failure::InvalidString;
            [[fallthrough]];
        case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
        case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
            return escapeRunsOut(text, at) ? Failure::UnexpectedEndOfInput : Failure::InvalidEscape;
        case rapidjson::kParseErrorStringInvalidEncoding:
            return Failure::InvalidUtf8;
        case rapidjson::kParseErrorNumberTooBig:
        case rapidjson::kParseErrorNumberMissFraction:
        case rapidjson::kParseErrorNumberMissExponent:
            return at_end ? Failure::UnexpectedEndOfInput : Failure::InvalidNumber;
        default:
            return at_end ? Failure::UnexpectedEndOfInput : Failure::UnexpectedToken;
    }
}

}  // namespace

Result<Value> parse(Allocator a, std::string_view text) noexcept {
    if (text.empty()) return fail(Failure::UnexpectedEndOfInput);
    // The in-situ stream ends at the first NUL, which would hide whatever
    // follows it; no JSON text contains one.
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) return fail(Failure::UnexpectedToken);
    // The reader counts string lengths in 32 bits.
    if (text.size() >= std::numeric_limits<rapidjson::SizeType>::max()) return fail(Failure::OutOfMemory);

    const std::size_t size = (text.size() + kPadding + kAlign - 1) / kAlign * kAlign;
    auto* buf = static_cast<char*>(a.alloc(size, kAlign));
    if (buf == nullptr) return fail(Failure::OutOfMemory);
    std::memcpy(buf, text.data(), text.size());
    std::memset(buf + text.size(), 0, size - text.size());
    maskNumbers(buf, text.size());

    Result<Value> out = fail(Failure::UnexpectedToken);
    {
        TreeBuilder tree(a, text, buf);
        NoStackAllocator no_stack;
        Reader reader(&no_stack, 0);
        rapidjson::InsituStringStream in(buf);
        const rapidjson::ParseResult r = isAscii(text.data(), text.size())
                                             ? reader.Parse<kAsciiParseFlags>(in, tree)
                                             : reader.Parse<kParseFlags>(in, tree);
        if (r.IsError()) {
            out = fail(readerFailure(r.Code(), r.Offset(), text, tree));
        } else {
            out = tree.take();
        }
    }
    a.free(buf, size);
    return out;
}

}  // namespace vantor::json
