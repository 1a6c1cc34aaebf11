#include "calls.hpp"

#include <fstream>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "options.hpp"
#include "values.hpp"

namespace cli {

namespace {

// Large enough for any batch an EntryPoint would take.
constexpr std::size_t kMaxFileSize = 16 << 20;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("--calls " + path + ": cannot open the file");
    std::string text;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxFileSize) throw UsageError("--calls " + path + ": larger than 16 MiB");
    }
    if (in.bad()) throw UsageError("--calls " + path + ": cannot read the file");
    return text;
}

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
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError()) {
        throw UsageError("--calls " + path + ": not valid JSON at offset " + std::to_string(doc.GetErrorOffset()) +
                         ": " + rapidjson::GetParseError_En(doc.GetParseError()));
    }
    if (!doc.IsArray() || doc.Empty()) throw UsageError("--calls " + path + ": expected a non-empty JSON array of calls");
    std::vector<vantor_aa::call> calls;
    calls.reserve(doc.Size());
    for (rapidjson::SizeType i = 0; i < doc.Size(); ++i)
        calls.push_back(readCall(doc[i], "--calls " + path + ": entry " + std::to_string(i + 1)));
    return calls;
}

}  // namespace cli
