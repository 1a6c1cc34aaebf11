#include "output.hpp"

#include <unistd.h>

#include <cstdio>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace cli {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Texts from the library are handed on as JSON where they are JSON; the RPC
// error's data is cut at 4096 bytes and may then no longer be.
bool isJson(std::string_view text) {
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> ignore;
    rapidjson::MemoryStream stream(text.data(), text.size());
    return !text.empty() && !reader.Parse(stream, ignore).IsError();
}

void writeString(Writer& w, std::string_view s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }

void writeRaw(Writer& w, std::string_view json) {
    w.RawValue(json.data(), json.size(), rapidjson::kObjectType);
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
        std::fwrite(text_line.data(), 1, text_line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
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
    std::fwrite(buf.GetString(), 1, buf.GetSize(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int Output::fail(const vantor_aa::error& e) {
    endProgress();
    std::fprintf(stderr, "vantor-aa: %s [%s]\n", e.what(), e.status_name());
    if (const auto& rpc = e.rpc_error()) {
        std::fprintf(stderr, "vantor-aa: %s answered error %lld", rpc->method.c_str(), static_cast<long long>(rpc->code));
        if (rpc->http_status != 0) std::fprintf(stderr, " (HTTP %d)", static_cast<int>(rpc->http_status));
        std::fprintf(stderr, ": %s\n", rpc->message.c_str());
        if (!rpc->data.empty()) std::fprintf(stderr, "vantor-aa:   data: %s\n", rpc->data.c_str());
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
