#include "output.hpp"

#include <unistd.h>

#include <cstdio>

#include "values.hpp"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace cli {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

constexpr char kHexDigits[] = "0123456789abcdef";

// Length of the control character at text[i], 0 when there is none: a C0
// control (below 0x20), DEL, or a C1 control (U+0080..U+009F, in UTF-8 0xC2
// 0x80..0x9F). A terminal acts on these instead of showing them.
std::size_t controlAt(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return 1;
    if (c == 0xc2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9f) return 2;
    }
    return 0;
}

// `text` with each control character replaced by `prefix` and its code point
// as two lowercase hex digits.
std::string escapeControls(std::string_view text, std::string_view prefix) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = controlAt(text, i);
        if (n == 0) {
            out.push_back(text[i++]);
            continue;
        }
        const auto code = static_cast<unsigned char>(text[i + n - 1]);
        out.append(prefix);
        out.push_back(kHexDigits[code >> 4]);
        out.push_back(kHexDigits[code & 15]);
        i += n;
    }
    return out;
}

// A text from a server, or one that may quote a server, for a line on
// standard error: control characters as \xNN.
std::string forStderr(std::string_view text) { return escapeControls(text, "\\x"); }

// A line of standard output. Its JSON texts (receipts, operations, the --json
// object) hold servers' strings, and JSON lets DEL and C1 controls stand raw
// in a string: they are written as \u00NN, which keeps the JSON value the
// same. A control below 0x20 may stand in JSON only as white space between
// tokens, which the compact texts printed here never have.
void writeLine(std::string_view line) {
    const std::string safe = escapeControls(line, "\\u00");
    std::fwrite(safe.data(), 1, safe.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Texts from the library are handed on as JSON where they are JSON; the RPC
// error's data is cut at 4096 bytes and may then no longer be. Read
// iteratively: a server's data nested thousands deep takes no stack.
bool isJson(std::string_view text) {
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> ignore;
    rapidjson::MemoryStream stream(text.data(), text.size());
    return !text.empty() && !reader.Parse<rapidjson::kParseIterativeFlag>(stream, ignore).IsError();
}

void writeString(Writer& w, std::string_view s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }

void writeRaw(Writer& w, std::string_view json) {
    w.RawValue(json.data(), json.size(), rapidjson::kObjectType);
}

const char* kindName(vantor_aa::revert_kind kind) {
    switch (kind) {
    case vantor_aa::revert_kind::none: return "none";
    case vantor_aa::revert_kind::error: return "error";
    case vantor_aa::revert_kind::panic: return "panic";
    case vantor_aa::revert_kind::custom: return "custom";
    case vantor_aa::revert_kind::entry_point: return "entryPoint";
    }
    return "unknown";
}

void writeRevert(Writer& w, const vantor_aa::revert& r) {
    w.StartObject();
    w.Key("kind");
    w.String(kindName(r.kind));
    w.Key("entryPointCode");
    writeString(w, r.entry_point_code);
    w.Key("message");
    writeString(w, r.message);
    w.Key("panicCode");
    w.Uint64(r.panic_code);
    w.Key("selector");
    writeString(w, toHex(r.selector));
    w.Key("innerKind");
    w.String(kindName(r.inner_kind));
    w.Key("innerMessage");
    writeString(w, r.inner_message);
    w.EndObject();
}

// The reason as one line: the message (the EntryPoint's code in front when
// the message lacks it).
std::string reasonLine(const vantor_aa::revert& r) {
    if (r.entry_point_code.empty() || r.message.rfind(r.entry_point_code, 0) == 0) return r.message;
    return r.message.empty() ? r.entry_point_code : r.entry_point_code + " " + r.message;
}

std::string errorJson(const vantor_aa::error& e) {
    rapidjson::StringBuffer buf;
    Writer w(buf);
    w.StartObject();
    w.Key("status");
    w.Int(e.status());
    w.Key("name");
    w.String(e.status_name());
    w.Key("message");
    w.String(e.what());
    w.Key("rpcError");
    if (const auto& rpc = e.rpc_error()) {
        w.StartObject();
        w.Key("method");
        writeString(w, rpc->method);
        w.Key("code");
        w.Int64(rpc->code);
        w.Key("httpStatus");
        w.Int(rpc->http_status);
        w.Key("message");
        writeString(w, rpc->message);
        w.Key("data");
        if (rpc->data.empty()) w.Null();
        else if (isJson(rpc->data)) writeRaw(w, rpc->data);
        else writeString(w, rpc->data);
        w.EndObject();
    } else {
        w.Null();
    }
    w.Key("revert");
    if (const auto& reason = e.revert()) writeRevert(w, *reason);
    else w.Null();
    w.EndObject();
    return {buf.GetString(), buf.GetSize()};
}

}  // namespace

Output::Output(bool json) : json_(json), tty_(isatty(STDERR_FILENO) == 1) {}

std::string Output::quote(std::string_view text) {
    rapidjson::StringBuffer buf;
    Writer w(buf);
    writeString(w, text);
    return {buf.GetString(), buf.GetSize()};
}

void Output::add(std::string_view key, std::string json_value, std::string_view text_line) {
    if (json_) {
        members_.emplace_back(key, std::move(json_value));
    } else if (!text_line.empty()) {
        writeLine(text_line);
    }
}

void Output::addLine(std::string_view text_line) {
    if (!json_) writeLine(text_line);
}

void Output::finish() {
    if (!json_) return;
    rapidjson::StringBuffer buf;
    Writer w(buf);
    w.StartObject();
    for (const auto& [key, value] : members_) {
        writeString(w, key);
        writeRaw(w, value);
    }
    w.EndObject();
    writeLine({buf.GetString(), buf.GetSize()});
}

int Output::fail(const vantor_aa::error& e) {
    endProgress();
    // The server's message and data may hold anything, and the library's
    // message may quote a server: none of them reaches the terminal raw.
    auto put = [](std::string_view text) {
        const std::string safe = forStderr(text);
        std::fwrite(safe.data(), 1, safe.size(), stderr);
    };
    std::fputs("vantor-aa: ", stderr);
    put(e.what());
    std::fprintf(stderr, " [%s]\n", e.status_name());
    if (const auto& rpc = e.rpc_error()) {
        std::fputs("vantor-aa: ", stderr);
        put(rpc->method);
        std::fprintf(stderr, " answered error %lld", static_cast<long long>(rpc->code));
        if (rpc->http_status != 0) std::fprintf(stderr, " (HTTP %d)", static_cast<int>(rpc->http_status));
        std::fputs(": ", stderr);
        put(rpc->message);
        std::fputc('\n', stderr);
        if (!rpc->data.empty()) {
            std::fputs("vantor-aa:   data: ", stderr);
            put(rpc->data);
            std::fputc('\n', stderr);
        }
    }
    if (const auto& reason = e.revert()) {
        std::fputs("vantor-aa: reason: ", stderr);
        put(reasonLine(*reason));
        std::fputc('\n', stderr);
        if (reason->inner_kind != vantor_aa::revert_kind::none) {
            std::fputs("vantor-aa:   inner reason: ", stderr);
            put(reason->inner_message);
            std::fputc('\n', stderr);
        }
    }
    if (json_) {
        members_.emplace_back("error", errorJson(e));
        finish();
    }
    return e.status();
}

void Output::progress(std::string_view what, double seconds) {
    std::fprintf(stderr, "%s%.*s... %.1f s%s", tty_ ? "\r" : "", static_cast<int>(what.size()), what.data(), seconds,
                 tty_ ? "" : "\n");
    std::fflush(stderr);
    progress_shown_ = true;
}

void Output::endProgress() {
    if (progress_shown_ && tty_) std::fputc('\n', stderr);
    progress_shown_ = false;
}

}  // namespace cli
