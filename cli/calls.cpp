/*
 * Turns a JSON file of calls into the library's call values. readCallsFile loads the whole text,
 * parses it through a handler that forwards the reader's events to the document while counting
 * depth, and converts the array entries in order with readCall. A fault at any stage throws
 * UsageError and ends the read, so the caller gets the complete list or none.
 */
#include "calls.hpp"

#include <fstream>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "options.hpp"
#include "values.hpp"

namespace cli {

namespace {

// Large enough for any batch an EntryPoint would take.
constexpr std::size_t kMaxFileSize = 16 << 20;
// A file of calls is two levels deep (an array of objects); a few more let a
// misplaced array or object get its own message from readCall.
constexpr unsigned kMaxDepth = 8;

// Builds the document from the reader's events, refusing arrays and objects
// nested deeper than kMaxDepth: a file of 16 MiB of "[" is refused at its
// ninth byte instead of being read (or recursed into) whole.
class DepthLimit {
public:
    explicit DepthLimit(rapidjson::Document& doc) : doc_(doc) {}

    // Lets the caller tell a depth refusal from other failures: when a handler returns false, the
    // reader itself reports only that parsing was terminated.
    bool tooDeep() const { return too_deep_; }

    bool Null() { return doc_.Null(); }
    bool Bool(bool b) { return doc_.Bool(b); }
    bool Int(int i) { return doc_.Int(i); }
    bool Uint(unsigned u) { return doc_.Uint(u); }
    bool Int64(std::int64_t i) { return doc_.Int64(i); }
    bool Uint64(std::uint64_t u) { return doc_.Uint64(u); }
    bool Double(double d) { return doc_.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return doc_.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return doc_.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return doc_.Key(s, n, copy); }
    bool StartObject() { return enter() && doc_.StartObject(); }
    bool EndObject(rapidjson::SizeType n) {
        // Undoes the matching start, so siblings do not add up: "[[],[]]" never goes deeper than
        // 2.
        --depth_;
        return doc_.EndObject(n);
    }
    bool StartArray() { return enter() && doc_.StartArray(); }
    bool EndArray(rapidjson::SizeType n) {
        --depth_;
        return doc_.EndArray(n);
    }

private:
    bool enter() {
        // Tested before counting, so eight open containers are allowed and the ninth start finds
        // depth_ at 8. Returning false stops the reader, so no later start resets the flag.
        too_deep_ = depth_ == kMaxDepth;
        if (too_deep_) return false;
        ++depth_;
        return true;
    }

    rapidjson::Document& doc_;
    unsigned depth_ = 0;
    bool too_deep_ = false;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("--calls " + path + ": cannot open the file");
    std::string text;
    char chunk[65536];
    // The last chunk is usually short, which makes read fail although bytes arrived, so gcount
    // decides. A file of 70000 bytes gives 65536 and then 4464.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        // Checked after each chunk, so an endless source is given up at most one chunk past the
        // limit.
        if (text.size() > kMaxFileSize) throw UsageError("--calls " + path + ": larger than 16 MiB");
    }
    if (in.bad()) throw UsageError("--calls " + path + ": cannot read the file");
    return text;
}

// Members may come in any order. When one is repeated, the later value replaces the earlier.
vantor_aa::call readCall(const rapidjson::Value& entry, const std::string& where) {
    if (!entry.IsObject()) throw UsageError(where + ": not an object");
    vantor_aa::call call;
    bool has_to = false;
    for (const auto& member : entry.GetObject()) {
        const std::string name(member.name.GetString(), member.name.GetStringLength());
        const rapidjson::Value& v = member.value;
        const std::string_view text = v.IsString() ? std::string_view(v.GetString(), v.GetStringLength()) : "";
        if (name == "to") {
            auto to = v.IsString() ? parseFixedHex<20>(text) : std::nullopt;
            if (!to) throw UsageError(where + ": \"to\" must be an address (0x and 40 hex digits)");
            call.target = *to;
            has_to = true;
        } else if (name == "value") {
            auto value = v.IsString() ? parseU256(text) : std::nullopt;
            // A bare JSON number works only as an integer from 0 to 2^64 - 1. Larger amounts must
            // be strings, and 1e3 or 1.0 is refused because the parser makes it a double.
            if (!value && v.IsUint64()) value = vantor_aa::u256(v.GetUint64());
            if (!value)
                throw UsageError(where + ": \"value\" must be wei below 2^256, decimal or 0x hex");
            call.value = *value;
        } else if (name == "data") {
            auto data = v.IsString() ? parseHexBytes(text) : std::nullopt;
            if (!data) throw UsageError(where + ": \"data\" must be 0x and an even number of hex digits");
            call.data = std::move(*data);
        } else {
            throw UsageError(where + ": unknown member \"" + name + "\" (expected \"to\", \"value\", \"data\")");
        }
    }
    if (!has_to) throw UsageError(where + ": \"to\" is missing");
    return call;
}

}  // namespace

std::vector<vantor_aa::call> readCallsFile(const std::string& path) {
    const std::string text = readFile(path);
    rapidjson::Document doc;
    rapidjson::ParseResult parsed;
    bool too_deep = false;
    auto parse = [&](rapidjson::Document& d) {
        DepthLimit handler(d);
        rapidjson::Reader reader;
        rapidjson::MemoryStream stream(text.data(), text.size());
        // The iterative parser keeps its nesting state on its own heap stack, not on the call
        // stack.
        parsed = reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
        too_deep = handler.tooDeep();
        return !parsed.IsError();
    };
    // Populate takes over the parsed root only when parse returns true, so both error checks below
    // must come before doc is used.
    doc.Populate(parse);
    // A depth refusal also leaves parsed in error, so it has to be tested first or it would be
    // reported as invalid JSON.
    if (too_deep) {
        throw UsageError("--calls " + path + ": nested deeper than " + std::to_string(kMaxDepth) +
                         " levels at offset " + std::to_string(parsed.Offset()));
    }
    if (parsed.IsError()) {
        throw UsageError("--calls " + path + ": not valid JSON at offset " + std::to_string(parsed.Offset()) + ": " +
                         rapidjson::GetParseError_En(parsed.Code()));
    }
    if (!doc.IsArray() || doc.Empty()) throw UsageError("--calls " + path + ": expected a non-empty JSON array of calls");
    std::vector<vantor_aa::call> calls;
    calls.reserve(doc.Size());
    for (rapidjson::SizeType i = 0; i < doc.Size(); ++i)
        calls.push_back(readCall(doc[i], "--calls " + path + ": entry " + std::to_string(i + 1)));
    return calls;
}

}  // namespace cli
